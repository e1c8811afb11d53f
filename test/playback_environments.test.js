'use strict';
// Playback belongs to the process: environments of worker_threads drive the
// same session at the same time. Starting, stopping and joining the worker
// thread from several of them at once must neither crash (a second thread
// assigned over a running one ends the process) nor deadlock nor leave a
// session that claims to play with no thread behind it.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('path');
const { Worker } = require('node:worker_threads');
const { addon, harness } = require('./support/harness');
const { scriptedFile, waitForState } = require('./support/playback');
const { waitFor } = require('./support/waiting');

test.beforeEach(() => harness.reset());

// Runs a mix of playback calls; the only failures it accepts are those of a
// session that another environment has just shut down, and of an open that
// another environment's open or shutdown cut short.
const HAMMER = `
  const { parentPort, workerData } = require('node:worker_threads');
  const addon = require(workerData.root);
  const { files, rounds, seed } = workerData;
  let errors = 0;
  const tolerate = (call) => {
    try {
      call();
    } catch (error) {
      if (error.message !== 'no playback file is open' && !error.message.startsWith('openPlayback was cancelled: ')) throw error;
      errors += 1;
    }
  };
  for (let i = 0; i < rounds; ++i) {
    const k = (i + seed) % 7;
    if (k === 0) tolerate(() => addon.openPlayback(files[(i + seed) % files.length]));
    else if (k === 1 || k === 4) tolerate(() => addon.setPlaybackState('play'));
    else if (k === 2) tolerate(() => addon.stepPlaybackFrame(i % 2 ? 1 : -1));
    else if (k === 3) tolerate(() => addon.setPlaybackState(i % 2 ? 'pause' : 'stop', i * 1000));
    else if (k === 5) { addon.getPlaybackStatus(); addon.getLatestPlaybackFrame(); addon.getPlaybackTimeline(); }
    else if (i % 3 === 0) addon.shutdown();
    else addon.setPlaybackSpeed(1 + (i % 5));
  }
  parentPort.postMessage(errors);
`;

function runHammer(workerData) {
  return new Promise((resolve, reject) => {
    const worker = new Worker(HAMMER, { eval: true, workerData });
    let result;
    worker.on('message', (value) => { result = value; });
    worker.on('error', reject);
    worker.on('exit', (code) => (code === 0 ? resolve(result) : reject(new Error(`worker exited with ${code}`))));
  });
}

test('three environments open, play, step and shut down at once without a crash or a hang', async () => {
  const files = [
    scriptedFile('shared-a.raw', { start: 0, end: 300000 }, [[10, 1, 1, 1]]),
    scriptedFile('shared-b.raw', { width: 8, height: 8, start: 1000, end: 2000000 }),
  ];
  const root = path.join(__dirname, '..');
  const rounds = 400;
  const workers = [1, 2, 3].map((seed) => runHammer({ root, files, rounds, seed }));
  await Promise.all(workers);

  // A session left playing has a worker behind it that moves it on.
  const left = addon.getPlaybackStatus();
  if (left.playing) {
    const sequence = addon.getLatestPlaybackFrame().sequence;
    await waitFor(() => addon.getLatestPlaybackFrame(sequence) || addon.getPlaybackStatus().finished, 'the worker left playing');
  }

  // Whatever the interleaving left, the session works as usual afterwards.
  addon.openPlayback(files[0]);
  const status = addon.getPlaybackStatus();
  assert.deepEqual([status.loaded, status.playing, status.speed], [true, false, 1]);
  addon.setPlaybackState('play');
  await waitForState('finished');
  assert.equal(addon.getPlaybackStatus().progress, 1);
});

test('an environment that goes away while its file plays takes the worker with it', async () => {
  const file = scriptedFile('environment.raw', { start: 0, end: 100000000 });
  await new Promise((resolve, reject) => {
    const worker = new Worker(`
      const { parentPort, workerData } = require('node:worker_threads');
      const addon = require(workerData.root);
      addon.openPlayback(workerData.file);
      addon.setPlaybackState('play');
      parentPort.postMessage('playing');
    `, { eval: true, workerData: { root: path.join(__dirname, '..'), file } });
    worker.on('error', reject);
    worker.on('exit', resolve);
  });
  // Its cleanup hook stopped the worker and reset the shared session.
  assert.equal(addon.getPlaybackStatus().loaded, false);
  assert.equal(harness.calls(`reader ${file}`).at(-1), 'closed');
});

// Two environments seek and step a file whose every read takes 20 ms while
// the main one shuts the session down and opens it again in a loop: each
// command may find the file gone (or another one open) after any read, and
// the module must neither crash nor draw with a reader that has closed.
test('seeks and steps of two environments while the main one shuts down and reopens, over and over', async () => {
  const events = Array.from({ length: 4000 }, (_, i) => [i * 500, i % 16, i % 8, i % 2]);
  const file = scriptedFile('slow-commands.raw', { width: 16, height: 8, start: 0, end: 2000000, readRangeDelayMs: 20 }, events);
  const seconds = 2;
  const commander = `
    const { parentPort, workerData } = require('node:worker_threads');
    const addon = require(workerData.root);
    const deadline = Date.now() + workerData.seconds * 1000;
    const counts = { commands: 0, refused: 0 };
    for (let i = 0; Date.now() < deadline; ++i) {
      try {
        if (i % 3 === 0) addon.setPlaybackState('pause', (i * 70000) % 2000000);
        else addon.stepPlaybackFrame(i % 2 ? 1 : -1);
        counts.commands += 1;
      } catch (error) {
        if (error.message !== 'no playback file is open') throw error;
        counts.refused += 1;
      }
    }
    parentPort.postMessage(counts);
  `;
  const root = path.join(__dirname, '..');
  const run = () => new Promise((resolve, reject) => {
    const worker = new Worker(commander, { eval: true, workerData: { root, seconds } });
    let counts;
    worker.on('message', (value) => { counts = value; });
    worker.on('error', reject);
    worker.on('exit', (code) => (code === 0 ? resolve(counts) : reject(new Error(`worker exited with ${code}`))));
  });
  const commanders = Promise.all([run(), run()]);
  let done = false;
  commanders.then(() => { done = true; }, () => { done = true; });
  let cycles = 0;
  while (!done) {
    addon.shutdown();
    try {
      addon.openPlayback(file);
    } catch (error) {
      // The teardown of a commander's environment, as it ends, closes
      // playback too, and cuts an open short.
      if (error.message !== `openPlayback was cancelled: ${file}`) throw error;
    }
    cycles += 1;
    await new Promise((resolve) => setImmediate(resolve));
  }
  const counts = await commanders;
  assert.ok(cycles > 0 && counts.every((c) => c.commands + c.refused > 0), JSON.stringify({ cycles, counts }));
  // The session works as usual afterwards.
  addon.openPlayback(file);
  assert.equal(addon.stepPlaybackFrame(1), true);
  assert.equal(addon.getPlaybackStatus().loaded, true);
});
