'use strict';
// The driver's command-line tools, run as child processes: quorvel-info for
// what a file holds and why a file is refused, quorvel-convert for saving a
// range of the loaded file in another format and for the events of one
// pixel (a 1 × 1 region written as CSV). They run beside the server's event
// loop, never in it, and each run ends when its AbortSignal fires.
//
//   const tools = findCommandLineTools();   // null when they are not built
//   await tools.info(file, { signal })      // quorvel-info --json's object
//   await tools.opening(file, { signal })   // the same with --opening-only
//   await tools.convert({ input, output, format, fromUs, toUs }, { signal })
//   await tools.pixelEvents({ file, x, y, fromUs, toUs, signal })
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFile } = require('child_process');

// What the tools print is small, but a CSV of a pixel over five seconds of
// a hot pixel is not nothing.
const MAX_OUTPUT_BYTES = 64 * 1024 * 1024;
const MAX_EVENTS_LISTED = 1000;

class ToolError extends Error {}

// The folder the addon is loaded from (index.js): the tools are built into
// the same one.
function binaryFolder() {
  return process.env.QUORVEL_NATIVE_BINARY_DIR || path.join(__dirname, '..', '..', 'build', 'Release');
}

function programIn(folder, name) {
  return path.join(folder, process.platform === 'win32' ? `${name}.exe` : name);
}

function runProgram(file, args, signal) {
  return new Promise((resolve, reject) => {
    execFile(file, args, { encoding: 'utf8', maxBuffer: MAX_OUTPUT_BYTES, signal, windowsHide: true }, (error, stdout, stderr) => {
      if (error && error.name === 'AbortError') {
        reject(error);
        return;
      }
      if (error && typeof error.code !== 'number') {
        reject(new ToolError(`${path.basename(file)} could not run: ${error.message}`));
        return;
      }
      resolve({ status: error ? error.code : 0, stdout, stderr });
    });
  });
}

// The first line a tool wrote on standard error, without its name.
function toolMessage(stderr) {
  const line = stderr.split('\n').find((text) => text.trim() !== '') || '';
  return line.replace(/^quorvel-[a-z]+: /, '');
}

// The events of a CSV that quorvel-convert wrote: "t,x,y,p" lines after
// its two head lines.
function readPixelCsv(text) {
  const answer = { count: 0, on: 0, off: 0, firstUs: null, lastUs: null, events: [] };
  for (const line of text.split('\n')) {
    if (line === '' || line.startsWith('#') || line.startsWith('t,')) continue;
    const [t, , , p] = line.split(',').map(Number);
    answer.count += 1;
    if (p) answer.on += 1;
    else answer.off += 1;
    if (answer.firstUs === null) answer.firstUs = t;
    answer.lastUs = t;
    if (answer.events.length < MAX_EVENTS_LISTED) answer.events.push([t, p]);
  }
  return answer;
}

class CommandLineTools {
  constructor(folder) {
    this.infoProgram = programIn(folder, 'quorvel-info');
    this.convertProgram = programIn(folder, 'quorvel-convert');
  }

  // quorvel-info --json's object for `file` (read: false with the refusal
  // when no reader takes it).
  async info(file, { signal, openingOnly = false } = {}) {
    const options = openingOnly ? ['--json', '--opening-only'] : ['--json'];
    const { status, stdout, stderr } = await runProgram(this.infoProgram, [...options, '--', file], signal);
    const line = stdout.split('\n').find((text) => text.startsWith('{'));
    if (!line || status > 1) throw new ToolError(`quorvel-info failed: ${toolMessage(stderr) || `exit status ${status}`}`);
    return JSON.parse(line);
  }

  // What opening `file` tells, as the addon would open it (read: false
  // with the refusal when no reader takes it): no pass over its events, so
  // a large file costs its opening pass only.
  opening(file, { signal } = {}) {
    return this.info(file, { signal, openingOnly: true });
  }

  // Writes [fromUs, toUs] of `input` (the file's own times, both ends
  // included) into the new file `output` as `format` (quorvel-convert's
  // --format names); never over an existing file. Resolves with what it
  // printed; rejects with its reason.
  async convert({ input, output, format, fromUs, toUs, region = null }, { signal } = {}) {
    const args = ['--format', format];
    if (fromUs !== undefined) args.push('--from', `@${fromUs}`);
    if (toUs !== undefined) args.push('--to', `@${toUs + 1}`);
    if (region) args.push('--roi', `${region.x},${region.y},${region.width},${region.height}`);
    const { status, stdout, stderr } = await runProgram(this.convertProgram, [...args, '--', input, output], signal);
    if (status !== 0) throw new ToolError(toolMessage(stderr) || `quorvel-convert ended with status ${status}`);
    return { summary: stdout.trim() };
  }

  // The events of pixel (x, y) in [fromUs, toUs] (pixel_events.js): the
  // pixel as a 1 × 1 region, written as CSV into a folder of our own and
  // read back.
  async pixelEvents({ file, x, y, fromUs, toUs, signal }) {
    const folder = await fs.promises.mkdtemp(path.join(os.tmpdir(), 'quorvel-pixel-'));
    try {
      const output = path.join(folder, 'pixel.csv');
      await this.convert({ input: file, output, format: 'csv', fromUs, toUs, region: { x, y, width: 1, height: 1 } }, { signal });
      return readPixelCsv(await fs.promises.readFile(output, 'utf8'));
    } finally {
      await fs.promises.rm(folder, { recursive: true, force: true });
    }
  }
}

// The tools beside the addon, or null when they are not there.
function findCommandLineTools(folder = binaryFolder()) {
  const tools = new CommandLineTools(folder);
  return fs.existsSync(tools.infoProgram) && fs.existsSync(tools.convertProgram) ? tools : null;
}

module.exports = { CommandLineTools, findCommandLineTools, ToolError, readPixelCsv };
