'use strict';
// Run by waits.js in a process of its own: a worker environment opens
// <file>; after <delay ms> the main environment interrupts it by <how>
// ("shutdown", "terminate" or "exit") and the time until the interruption
// is over is measured. Prints RESULT {ms, outcome} (for "exit" the parent
// measures from the printed start).
//   node bench/playback/open_interrupt.js <file> <how> <delay ms>
const path = require('path');
const { Worker } = require('node:worker_threads');

const [file, how, delayText] = process.argv.slice(2);
const root = path.join(__dirname, '..', '..');
const addon = require(root);

const worker = new Worker(`
  const { parentPort, workerData } = require('node:worker_threads');
  const addon = require(workerData.root);
  parentPort.postMessage('opening');
  try {
    addon.openPlayback(workerData.file);
    parentPort.postMessage('opened');
  } catch (error) {
    parentPort.postMessage(error.message);
  }
  parentPort.once('message', () => process.exit(0));
`, { eval: true, workerData: { root, file } });

// How the open ended, once it has: when it ends before the interruption the
// figure is still printed, with that outcome, instead of waiting for a message
// that has already come.
let ended = null;
worker.on('message', (message) => {
  if (message !== 'opening') {
    ended = message;
    return;
  }
  // The worker's thread is inside openPlayback from about now on.
  setTimeout(async () => {
    const started = process.hrtime.bigint();
    const ms = () => Number(process.hrtime.bigint() - started) / 1e6;
    if (how === 'exit') {
      console.log(`EXITING ${Date.now()}`);
      process.exit(0);
    } else if (how === 'terminate') {
      await worker.terminate();
      console.log('RESULT ' + JSON.stringify({ ms: ms(), outcome: 'terminated' }));
    } else {
      addon.shutdown();
      const took = ms();
      const outcome = ended ?? (await new Promise((resolve) => worker.once('message', resolve)));
      console.log('RESULT ' + JSON.stringify({ ms: took, outcome }));
      worker.postMessage('go');
    }
  }, Number(delayText));
});
