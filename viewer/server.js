'use strict';
const path = require('path');
// The viewer's entry: `node viewer/server.js [--port N] [--recordings DIR] [--files DIR]...`
// (what `npm start` runs once the addon is built). Configures the default simulated camera,
// makes the sample recording on first start, and serves the page on
// 127.0.0.1.
const { configureDefaultCamera } = require('./lib/addon');
const { createViewerServer, DEFAULT_CACHE_DIR } = require('./lib/viewer_server');
const { prepareSampleRecording } = require('./lib/sample_recording');
const { findCommandLineTools } = require('./lib/command_line_tools');

const DEFAULT_PORT = 8080;
const USAGE = 'usage: npm start -- [--port N] [--recordings DIR] [--files DIR]...';

// Accepts `--port N`, `--recordings DIR`, `--files DIR` (as often as
// wanted: folders the file browser shows beside the recordings) and their
// `--name=value` forms; returns { port, recordingsDir?, fileFolders? } (the
// folders made absolute) or throws with a usage line.
function parseArguments(argv, cwd = process.cwd()) {
  const options = { port: DEFAULT_PORT };
  for (let i = 0; i < argv.length; i += 1) {
    const argument = argv[i];
    const [name, inline] = argument.startsWith('--') && argument.includes('=')
      ? [argument.slice(0, argument.indexOf('=')), argument.slice(argument.indexOf('=') + 1)]
      : [argument, undefined];
    if (name !== '--port' && name !== '--recordings' && name !== '--files') throw new Error(`unknown argument: ${argument} (${USAGE})`);
    const value = inline !== undefined ? inline : argv[++i];
    if (name === '--port') {
      const port = Number(value);
      if (value === undefined || value === '' || !Number.isInteger(port) || port < 0 || port > 65535) throw new Error(`invalid port: ${value} (0 to 65535)`);
      options.port = port;
    } else {
      if (value === undefined || value === '' || value.includes('\0')) throw new Error(`${name} needs a folder (${USAGE})`);
      if (name === '--recordings') options.recordingsDir = path.resolve(cwd, value);
      else options.fileFolders = [...(options.fileFolders || []), path.resolve(cwd, value)];
    }
  }
  return options;
}

async function main(argv) {
  const { port, recordingsDir = path.join(DEFAULT_CACHE_DIR, 'recordings'), fileFolders = [] } = parseArguments(argv);
  configureDefaultCamera();
  let samplePath = null;
  try {
    samplePath = await prepareSampleRecording({ cacheDir: DEFAULT_CACHE_DIR, log: (line) => console.log(line) });
  } catch (error) {
    console.warn(`no sample recording: ${error.message}`);
  }
  // quorvel-info and quorvel-convert, built beside the addon: the refusals'
  // reasons, "About this file", "Save the marked range as…" and the pixel
  // inspector's events.
  const tools = findCommandLineTools();
  if (!tools) console.warn('the command-line tools are not built: no file facts, range saving or pixel events');
  const pixelEvents = tools ? (question) => tools.pixelEvents(question) : null;
  const server = createViewerServer({ port, host: '127.0.0.1', samplePath, cacheDir: DEFAULT_CACHE_DIR, recordingsDir, fileFolders, tools, pixelEvents });
  server.on('error', (error) => {
    console.error(error.code === 'EADDRINUSE' ? `port ${port} is in use; try npm start -- --port ${port + 1}` : error.message);
    process.exit(1);
  });
  server.on('listening', () => {
    console.log(`Quorvel viewer: open http://127.0.0.1:${server.address().port}/`);
    if (samplePath) console.log(`sample recording: ${samplePath}`);
    console.log(`recordings are saved in ${recordingsDir}`);
    for (const folder of fileFolders) console.log(`the file browser also shows ${folder}`);
  });
  const stop = () => {
    server.closeAllConnections();
    server.close(() => process.exit(0));
    setTimeout(() => process.exit(0), 3000).unref();
  };
  process.once('SIGINT', stop);
  process.once('SIGTERM', stop);
}

module.exports = { createViewerServer, parseArguments, main };

if (require.main === module) {
  main(process.argv.slice(2)).catch((error) => {
    console.error(error.message);
    process.exit(1);
  });
}
