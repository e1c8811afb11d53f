'use strict';
// A race against a recording's start, as an attacker or a careless tool
// would run it: while startRecording(file) is asked again and again, a
// worker thread keeps renaming links (to a file outside, and dangling) and
// plain files over `file`. Whatever the timing, the driver must never write
// through a link: the file outside keeps its bytes, the dangling link's
// target never comes to be.
//
//   node test/support/link_race.js --starts 100 --streaming
//
// Runs in a process of its own (the driver says on standard error why it
// refused each start, and each recording whose file the path no longer
// names at its end); prints one JSON line: { starts, started, refused,
// damaged, swaps, seconds }.
const fs = require('fs');
const os = require('os');
const path = require('path');
const { Worker, isMainThread, workerData } = require('worker_threads');

// flags[0]: 1 once the loop runs; flags[1]: 1 to stop it.
function swapLoop({ dir, file, outside, dangling, flags }) {
  const state = new Int32Array(flags);
  let swaps = 0;
  Atomics.store(state, 0, 1);
  Atomics.notify(state, 0);
  for (let i = 0; Atomics.load(state, 1) === 0; i += 1) {
    const temporary = path.join(dir, `swap-${i % 2}`);
    try {
      fs.rmSync(temporary, { force: true });
      if (i % 3 === 0) fs.writeFileSync(temporary, '');
      else fs.symlinkSync(i % 3 === 1 ? outside : dangling, temporary);
      fs.renameSync(temporary, file);
      swaps += 1;
    } catch {
      // A rename racing our own next one; the loop goes on.
    }
  }
  return swaps;
}

// Each recording runs `holdMs` before it is stopped, so that swaps fall
// during recordings too, not only on their starts.
async function race({ starts, streaming, serial, holdMs = 5 }) {
  const addon = require(path.join(__dirname, '..', '..'));
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-link-race-'));
  const file = path.join(dir, 'take.raw');
  const outside = path.join(dir, 'outside.raw');
  const dangling = path.join(dir, 'dangling-target.raw');
  fs.writeFileSync(outside, 'precious');
  const flags = new SharedArrayBuffer(8);
  const state = new Int32Array(flags);
  const worker = new Worker(__filename, { workerData: { dir, file, outside, dangling, flags } });
  const swapped = new Promise((resolve, reject) => {
    worker.on('message', resolve);
    worker.on('error', reject);
  });
  const result = { starts, started: 0, refused: 0, damaged: 0, swaps: 0, seconds: 0 };
  const began = process.hrtime.bigint();
  try {
    addon.openCamera(serial);
    if (streaming) addon.startLive();
    while (Atomics.load(state, 0) === 0) Atomics.wait(state, 0, 0, 100);
    for (let i = 0; i < starts; i += 1) {
      if (addon.startRecording(file)) result.started += 1;
      else result.refused += 1;
      Atomics.wait(state, 1, 0, holdMs);
      addon.stopRecording();
      if (!streaming) addon.stopLive();
      const damaged = fs.readFileSync(outside, 'utf8') !== 'precious' || fs.existsSync(dangling);
      if (damaged) {
        result.damaged += 1;
        fs.writeFileSync(outside, 'precious');
        fs.rmSync(dangling, { force: true });
      }
    }
  } finally {
    Atomics.store(state, 1, 1);
    result.swaps = await swapped;
    result.seconds = Number(process.hrtime.bigint() - began) / 1e9;
    addon.shutdown();
    fs.rmSync(dir, { recursive: true, force: true });
  }
  return result;
}

if (!isMainThread) {
  require('worker_threads').parentPort.postMessage(swapLoop(workerData));
} else if (require.main === module) {
  const args = process.argv.slice(2);
  const starts = Number(args[args.indexOf('--starts') + 1]) || 100;
  const streaming = args.includes('--streaming');
  if (!process.env.QUORVEL_CAMERAS) {
    process.env.QUORVEL_CAMERAS = JSON.stringify([{ type: 'simulated', serial: 'QV-RACE', width: 320, height: 240, eventRate: 2000000, seed: 5 }]);
  }
  race({ starts, streaming, serial: JSON.parse(process.env.QUORVEL_CAMERAS)[0].serial }).then(
    (result) => console.log(JSON.stringify(result)),
    (error) => {
      console.error(error.stack || error.message);
      process.exit(1);
    },
  );
}

module.exports = { race };
