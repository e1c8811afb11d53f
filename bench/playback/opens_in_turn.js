'use strict';
// Run by waits.js in a process of its own: <environments> worker
// environments open the same small EVT 3.0 file in a loop for <seconds>.
// Prints RESULT {counts: [{opened, cancelled}, ...], fileMiB, threads}.
//   node bench/playback/opens_in_turn.js <environments> <seconds>
const fs = require('fs');
const os = require('os');
const path = require('path');
const { Worker } = require('node:worker_threads');
const { writeSyntheticEvt3 } = require(path.join(__dirname, '..', '..', 'test', 'support', 'synthetic_recording'));

const [environments, seconds] = process.argv.slice(2).map(Number);
const root = path.join(__dirname, '..', '..');
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-bench-opens-'));
const file = path.join(dir, 'small.raw');
writeSyntheticEvt3(file, { width: 320, height: 240, durationUs: 2000000, eventsPerMs: 200, seed: 3 });

const source = `
  const { parentPort, workerData } = require('node:worker_threads');
  const addon = require(workerData.root);
  const counts = { opened: 0, cancelled: 0 };
  const deadline = Date.now() + workerData.seconds * 1000;
  while (Date.now() < deadline) {
    try {
      addon.openPlayback(workerData.file);
      counts.opened += 1;
    } catch (error) {
      if (!error.message.startsWith('openPlayback was cancelled: ')) throw error;
      counts.cancelled += 1;
    }
  }
  parentPort.postMessage(counts);
  parentPort.once('message', () => process.exit(0));
`;
const workers = Array.from({ length: environments }, () => new Worker(source, { eval: true, workerData: { root, file, seconds } }));
Promise.all(workers.map((worker) => new Promise((resolve, reject) => {
  worker.once('message', resolve);
  worker.on('error', reject);
}))).then((counts) => {
  // Each stays until all are counted: a teardown closes playback too.
  for (const worker of workers) worker.postMessage('go');
  console.log('RESULT ' + JSON.stringify({ counts, fileMiB: fs.statSync(file).size / 1048576,
    threads: process.env.QUORVEL_OPEN_THREADS || os.cpus().length }));
  fs.rmSync(dir, { recursive: true, force: true });
});
