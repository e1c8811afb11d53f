'use strict';
// Playback commands fired while the worker renders: play, pause and stop
// with seeks, steps, speed and window changes, status, frame and timeline
// queries, opening another file, and shutdown, on real files of two sizes
// and on a scripted reader whose reads are slow (so the worker holds the
// playback mutex for long while JavaScript waits for it).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { Worker } = require('node:worker_threads');
const { addon, harness } = require('../support/harness');
const { writeSyntheticEvt3 } = require('../support/synthetic_recording');
const { stressSeconds, actionPicker, checkFrame, busyWait, report } = require('./stress_support');
const { playbackActions, runActions, newCounts } = require('./stress_actions');

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-stress-playback-'));
test.after(() => {
  addon.shutdown();
  fs.rmSync(dir, { recursive: true, force: true });
});

function playbackFiles() {
  const files = [path.join(dir, 'dense.raw'), path.join(dir, 'small.raw')];
  writeSyntheticEvt3(files[0], { width: 640, height: 480, durationUs: 10000000, eventsPerMs: 200, seed: 1 });
  writeSyntheticEvt3(files[1], { width: 128, height: 96, durationUs: 3000000, eventsPerMs: 20, startUs: 5000000, seed: 2 });
  const scripted = harness.tempFile('slow.raw');
  const events = [];
  for (let t = 0; t < 2000000; t += 50) events.push([t, (t / 50) % 64, (t / 3200) % 48, (t / 50) % 2]);
  harness.addReader(scripted, { width: 64, height: 48, start: 0, end: 2000000, count: events.length, readRangeDelayMs: 3 }, events);
  return [...files, scripted];
}

// After the stress the module still plays a file to frames that advance.
function expectPlayingAfterwards(file) {
  addon.shutdown();
  addon.openPlayback(file);
  addon.setPlaybackState('play');
  let first = null;
  let later = null;
  const patience = Date.now() + 60000;
  while (!later && Date.now() < patience) {
    const frame = addon.getLatestPlaybackFrame(first ? first.sequence : 0);
    if (frame && !first) first = frame;
    else if (frame) later = frame;
  }
  assert.ok(later, 'frames advance after the stress');
  checkFrame(later, first.sequence, 'frame after the stress');
  assert.ok(later.timestampUs > first.timestampUs);
  addon.shutdown();
}

test('playback commands, queries and reopening while the worker renders', () => {
  harness.reset();
  const files = playbackFiles();
  const counts = newCounts(3);
  addon.openPlayback(files[0]);
  addon.setPlaybackState('play');
  const playback = playbackActions(addon, { files, strict: true, random: counts.random, counts });
  // The file is open before the first action: tell the actions so.
  playback.actions.find(([, action]) => action.name === 'openPlayback')[1]();
  runActions(addon, { seconds: stressSeconds(), seed: 3, parts: [playback], counts });
  expectPlayingAfterwards(files[0]);
  report('playback', counts);
});

test('shutdown while the worker renders, over and over', () => {
  harness.reset();
  const files = playbackFiles();
  const { random } = actionPicker(4, [[1, null]]);
  let cycles = 0;
  const deadline = Date.now() + (stressSeconds() * 1000) / 2;
  while (Date.now() < deadline) {
    addon.openPlayback(files[cycles % files.length]);
    addon.setPlaybackSpeed([1, 10, 100][cycles % 3]);
    addon.setPlaybackState('play');
    busyWait(random() % 40);
    addon.getLatestPlaybackFrame(0);
    addon.shutdown();
    assert.equal(addon.getPlaybackStatus().loaded, false);
    cycles += 1;
  }
  report('playback shutdown', { cycles });
  assert.ok(cycles > 0);
});

test('commands and queries while every read is slow: none of the non-rendering ones waits for a read', () => {
  harness.reset();
  const file = harness.tempFile('slower.raw');
  const events = [];
  for (let t = 0; t < 4000000; t += 200) events.push([t, (t / 200) % 32, (t / 6400) % 24, (t / 200) % 2]);
  harness.addReader(file, { width: 32, height: 24, start: 0, end: 4000000, count: events.length, readRangeDelayMs: 150 }, events);
  addon.openPlayback(file);
  addon.setPlaybackState('play');
  // Calls that never read: each returns however long the worker's reads take.
  const quick = [
    () => addon.getPlaybackStatus(),
    () => addon.getLatestPlaybackFrame(0),
    () => addon.getPlaybackTimeline(),
    () => addon.setPlaybackSpeed([0.5, 1, 3][cycles % 3]),
    () => addon.setPlaybackAccumulation([1000, 33333][cycles % 2]),
    () => addon.setPlaybackState('pause'),
    () => addon.setPlaybackState('play'),
  ];
  // Calls that render: they wait a little for the reader, then leave their
  // frame to the thread that reads.
  const rendering = [
    () => addon.stepPlaybackFrame(cycles % 2 ? 1 : -1),
    () => addon.setPlaybackState('play', (cycles * 37000) % 4000000),
    () => addon.setPlaybackState('stop'),
  ];
  const { random } = actionPicker(5, [[1, null]]);
  let cycles = 0;
  let slowestQuickMs = 0;
  let lastSequence = 0;
  const deadline = Date.now() + (stressSeconds() * 1000) / 2;
  while (Date.now() < deadline) {
    const started = process.hrtime.bigint();
    quick[random() % quick.length]();
    slowestQuickMs = Math.max(slowestQuickMs, Number(process.hrtime.bigint() - started) / 1e6);
    if (random() % 4 === 0) rendering[random() % rendering.length]();
    const frame = addon.getLatestPlaybackFrame(lastSequence);
    if (frame) {
      checkFrame(frame, lastSequence, 'frame while reads are slow');
      lastSequence = frame.sequence;
    }
    busyWait(random() % 20);
    cycles += 1;
  }
  addon.shutdown();
  report('playback slow reader', { cycles, slowestQuickMs: slowestQuickMs.toFixed(1) });
  // A read takes 150 ms (more under a sanitizer); the bound is far from
  // both, and from the seconds that a call waited when it had to wait for
  // the worker's reads.
  assert.ok(slowestQuickMs < 2000, `a call that never reads took ${slowestQuickMs} ms`);
});

test('shutdown while another environment opens a file, over and over', async () => {
  harness.reset();
  const file = harness.tempFile('slow-open.raw');
  harness.addReader(file, { width: 16, height: 8, start: 0, end: 3000000, readNextDelayMs: 1 });
  const seconds = stressSeconds() / 2;
  const worker = new Worker(`
    const { parentPort, workerData } = require('node:worker_threads');
    const addon = require(workerData.root);
    const counts = { opened: 0, cancelled: 0 };
    const deadline = Date.now() + workerData.seconds * 1000;
    while (Date.now() < deadline) {
      try {
        addon.openPlayback(workerData.file);
        addon.setPlaybackState('play');
        counts.opened += 1;
      } catch (error) {
        if (error.message === 'openPlayback was cancelled: ' + workerData.file) counts.cancelled += 1;
        else if (error.message !== 'no playback file is open') throw error;
      }
    }
    parentPort.postMessage(counts);
  `, { eval: true, workerData: { root: path.join(__dirname, '..', '..'), file, seconds } });
  const counts = new Promise((resolve, reject) => {
    worker.on('message', resolve);
    worker.on('error', reject);
  });
  const exited = new Promise((resolve) => worker.once('exit', resolve));
  const { random } = actionPicker(6, [[1, null]]);
  let shutdowns = 0;
  let done = false;
  counts.then(() => { done = true; }, () => { done = true; });
  while (!done) {
    busyWait(random() % 30);
    addon.shutdown();
    shutdowns += 1;
    const status = addon.getPlaybackStatus();
    assert.ok(status.loaded === false || status.endTimestampUs === 3000000);
    await new Promise((resolve) => setImmediate(resolve));
  }
  const result = await counts;
  report('shutdown during open', { shutdowns, ...result });
  assert.ok(result.opened + result.cancelled > 0);
  // The worker's environment is torn down after its message, and that
  // teardown asks an open in progress to give up, as any teardown does:
  // the open that follows must not race it.
  await exited;
  expectPlayingAfterwards(file);
});
