'use strict';
// Opening hard files for playback: how long openPlayback takes (target:
// 200 ms for any 100 kB file, 1 s for a 7 MB text export), the peak memory
// of the process, and how large the timeline grows (at most 2^18 entries,
// 4 MiB). The files:
// - random bytes behind a valid header of each format (BAD_FILES_SEEDS each);
// - 100 kB crafted files: every event after the longest pause its format
//   steps in one word, the same with each TIME_HIGH repeated (what an older
//   reader needed to believe a jump), and times in no order at all;
// - a 7 MB text export sorted by pixel (400 000 events over a minute), which
//   must also play at 30 frames per second.
// All are written by the test codec. Each opens in a process of its own,
// killed after BAD_FILES_LIMIT_SECONDS (default 60). BAD_FILES_DIR keeps
// the files in that folder (to measure another build on the same files).
//   node bench/bad_files/run.js
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');
const { harness } = require('../../test/support/harness');
const { makeRandom, randomBytesBehindHeader, formats } = require('../../test/support/synthetic_recording');

const limitSeconds = Number(process.env.BAD_FILES_LIMIT_SECONDS || 60);
const seeds = Number(process.env.BAD_FILES_SEEDS || 10);
const size = 100 * 1000;
const keptDir = process.env.BAD_FILES_DIR;
if (keptDir) fs.mkdirSync(keptDir, { recursive: true });
const dir = keptDir || fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-bad-files-'));
const WIDTH = 640;
const HEIGHT = 480;

// `count` events `stepUs` apart at random pixels.
function apart(count, stepUs, seed) {
  const random = makeRandom(seed);
  return Array.from({ length: count }, (_, i) => [i * stepUs, random() % WIDTH, random() % HEIGHT, random() & 1]);
}

// 100 kB files of valid events that are as costly as 100 kB can be.
const crafted = {
  'evt3 longest steps': () => harness.encodeEventFile('evt3', { width: WIDTH, height: HEIGHT, events: apart(size / 8, 2047 * 4096, 1) }),
  'evt3 repeated steps': () => harness.encodeEventFile('evt3', {
    width: WIDTH, height: HEIGHT, events: apart(size / 12, 2047 * 4096, 1), timeHighCopies: 3,
  }),
  'evt2 longest steps': () => harness.encodeEventFile('evt2', { width: WIDTH, height: HEIGHT, events: apart(size / 8, (2 ** 27 - 1) * 64, 2) }),
  'evt2 repeated steps': () => harness.encodeEventFile('evt2', {
    width: WIDTH, height: HEIGHT, events: apart(size / 16, (2 ** 27 - 1) * 64, 2), timeHighCopies: 3,
  }),
  'evt21 longest steps': () => harness.encodeEventFile('evt21', { width: WIDTH, height: HEIGHT, events: apart(size / 16, (2 ** 27 - 1) * 64, 8) }),
  // 16-byte events stored uncompressed, 16 to a packet; times are 64-bit.
  'aedat4 hours apart': () => harness.encodeEventFile('aedat4', {
    width: WIDTH, height: HEIGHT, events: apart(size / 20, 3.6e9, 9), compression: 'none', packetEvents: 16,
  }),
  'aedat4 in no order': () => {
    const random = makeRandom(10);
    const events = apart(size / 20, 1, 10).map(([, x, y, p]) => [random() * 2 ** 20 + (random() % 2 ** 20), x, y, p]);
    return harness.encodeEventFile('aedat4', { width: WIDTH, height: HEIGHT, events, compression: 'none', packetEvents: 16 });
  },
  'dat in no order': () => {
    const random = makeRandom(3);
    const events = apart(size / 8, 1, 3).map(([, x, y, p]) => [random(), x, y, p]);
    return harness.encodeEventFile('dat', { width: WIDTH, height: HEIGHT, events });
  },
  'dat a minute apart': () => harness.encodeEventFile('dat', { width: WIDTH, height: HEIGHT, events: apart(size / 8, 4e6, 4) }),
  'text in no order': () => {
    const random = makeRandom(5);
    const events = apart(size / 24, 1, 5).map(([, x, y, p]) => [random() * 4096 + (random() % 4096), x, y, p]);
    return harness.encodeEventFile('text', { width: WIDTH, height: HEIGHT, events });
  },
  'text a minute apart': () => harness.encodeEventFile('text', { width: WIDTH, height: HEIGHT, events: apart(size / 16, 60e6, 6) }),
};

// A text export of 400 000 events over a minute, sorted by pixel.
function pixelSortedExport() {
  const random = makeRandom(7);
  const events = Array.from({ length: 400000 }, () => [random() % 60e6, random() % WIDTH, random() % HEIGHT, random() & 1]);
  events.sort((a, b) => a[2] - b[2] || a[1] - b[1] || a[0] - b[0]);
  return harness.encodeEventFile('text', { width: WIDTH, height: HEIGHT, events });
}

function openInChild(file, extra = []) {
  const child = spawnSync(process.execPath, [path.join(__dirname, 'open_one.js'), file, ...extra], {
    env: process.env,
    encoding: 'utf8',
    timeout: limitSeconds * 1000,
    killSignal: 'SIGKILL',
  });
  if (child.error && child.error.code === 'ETIMEDOUT') return { timedOut: true };
  if (child.status !== 0) return { failed: child.stderr.trim().split('\n').pop() };
  return JSON.parse(child.stdout.trim().split('\n').pop());
}

const max = (values) => Math.max(...values);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
let missed = false;
const mark = (ok) => {
  if (!ok) missed = true;
  return ok ? 'ok  ' : 'MISS';
};

console.log(`random bytes behind a valid header: ${seeds} files of ${size / 1000} kB per format`);
for (const format of formats) {
  const results = [];
  for (let seed = 1; seed <= seeds; seed += 1) {
    const file = path.join(dir, `random-${format}-${seed}`);
    fs.writeFileSync(file, randomBytesBehindHeader(format, size, seed));
    results.push(openInChild(file));
  }
  const broken = results.filter((r) => r.timedOut || r.failed);
  const done = results.filter((r) => r.openMs !== undefined);
  const times = done.map((r) => r.openMs);
  const ok = broken.length === 0 && max(times) < 200 && max(done.map((r) => r.sliceEntries)) <= 2 ** 18;
  console.log(`  ${mark(ok)} ${format.padEnd(6)} ${done.filter((r) => !r.error).length} opened, ${done.filter((r) => r.error).length} refused, ` +
    `${broken.length} hung or crashed; open median ${median(times).toFixed(1)} ms, max ${max(times).toFixed(1)} ms; ` +
    `peak RSS max ${max(done.map((r) => r.peakAfterOpenMiB)).toFixed(0)} MiB after open; ` +
    `timeline at most ${max(done.map((r) => r.sliceEntries))} slices and ${max(done.map((r) => r.entries - r.sliceEntries))} triggers, ` +
    `listed in at most ${max(done.map((r) => r.timelineMs)).toFixed(0)} ms`);
}

console.log(`crafted: ${size / 1000} kB of valid events, as costly as that can be (limit ${limitSeconds} s)`);
for (const [name, make] of Object.entries(crafted)) {
  const file = path.join(dir, `crafted-${name.replace(/ /g, '-')}`);
  fs.writeFileSync(file, make());
  const r = openInChild(file);
  if (r.timedOut || r.failed || r.error) {
    mark(false);
    console.log(`  MISS ${name.padEnd(20)} ${r.timedOut ? `did not open within ${limitSeconds} s` : `failed: ${r.failed || r.error}`}`);
    continue;
  }
  console.log(`  ${mark(r.openMs < 200 && r.sliceEntries <= 2 ** 18)} ${name.padEnd(20)} ${r.events} events over ${(r.spanUs / 3.6e9).toFixed(1)} h: open ${r.openMs.toFixed(1)} ms, ` +
    `peak RSS ${r.peakAfterOpenMiB.toFixed(0)} MiB after open; timeline ${r.entries} entries listed in ${r.timelineMs.toFixed(0)} ms`);
}

console.log('a text export sorted by pixel: 400 000 events over a minute');
{
  const file = path.join(dir, 'by-pixel.csv');
  fs.writeFileSync(file, pixelSortedExport());
  const bytes = fs.statSync(file).size;
  const r = openInChild(file, ['--play', '3']);
  if (r.timedOut || r.failed || r.error) {
    mark(false);
    console.log(`  MISS ${r.timedOut ? `did not open within ${limitSeconds} s` : `failed: ${r.failed || r.error}`}`);
  } else {
    console.log(`  ${mark(r.openMs < 1000)} ${(bytes / 1e6).toFixed(1)} MB, ${r.events} events: open ${r.openMs.toFixed(0)} ms, ` +
      `peak RSS ${r.peakAfterOpenMiB.toFixed(0)} MiB after open (${r.rssBeforeMiB.toFixed(0)} MiB before)`);
    console.log(`  ${mark(r.framesPerSecond >= 29 && r.slowestStepMs < 33)} plays at ${r.framesPerSecond.toFixed(1)} frames per second; ` +
      `slowest of 60 frame steps ${r.slowestStepMs.toFixed(2)} ms`);
  }
}
if (!keptDir) fs.rmSync(dir, { recursive: true, force: true });
if (missed) process.exitCode = 1;
