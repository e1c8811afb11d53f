'use strict';
// The module's state belongs to the process: every worker_threads
// environment that loads the addon gets its own function objects, drives the
// same records, and registers a cleanup hook that tears everything down when
// its environment goes.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('path');
const { Worker } = require('node:worker_threads');
const { addon, harness } = require('./support/harness');

function runInWorker(source) {
  return new Promise((resolve, reject) => {
    const worker = new Worker(source, {
      eval: true,
      workerData: { root: path.join(__dirname, '..') },
    });
    let message;
    worker.on('message', (value) => { message = value; });
    worker.on('error', reject);
    worker.on('exit', (code) => (code === 0 ? resolve(message) : reject(new Error(`worker exited with ${code}`))));
  });
}

test.beforeEach(() => harness.reset());

test('a second environment gets the same twenty functions and its teardown leaves the process running', async () => {
  const names = await runInWorker(`
    const { parentPort, workerData } = require('node:worker_threads');
    const addon = require(workerData.root);
    parentPort.postMessage(Object.keys(addon).filter((name) => typeof addon[name] === 'function'));
  `);
  assert.deepEqual(names, Object.keys(addon));
  // The worker's cleanup hook ran at its exit; the main environment's
  // functions keep working.
  assert.equal(addon.getLatestFrame(), null);
  assert.equal(addon.shutdown(), undefined);
});
