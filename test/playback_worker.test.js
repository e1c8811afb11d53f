'use strict';
// The playback worker: pacing, the advance per frame, the last frame, the
// adaptive window, and what a failing reader does to it.
const test = require('node:test');
const assert = require('node:assert/strict');
const { addon, harness } = require('./support/harness');
const { scriptedFile, readerCalls, readSpans, waitForState, playOnHeldClock } = require('./support/playback');
const { waitFor, sleep } = require('./support/waiting');

test.beforeEach(() => harness.reset());

const reads = (file) => readerCalls(file).filter((c) => c.startsWith('readRange'));

test('at speed 1 frames step by 33333 µs, one per 33.333 ms of the clock, and the file ends Finished', async () => {
  const file = scriptedFile('speed1.raw', { start: 0, end: 500000 });
  addon.openPlayback(file);
  harness.clearCalls();
  harness.holdClock();
  const startedMs = harness.clockNowMs();
  addon.setPlaybackState('play');
  const played = await playOnHeldClock(() => addon.getPlaybackStatus().finished);

  const expected = [];
  for (let from = 33333; from < 500000; from += 33333) expected.push(`readRange ${from} ${Math.min(33333, 500000 - from)}`);
  assert.deepEqual(reads(file), expected);
  // 15 worker frames, the first at once and then one per 33.333 ms.
  const offsetsMs = played.map((p) => p.atMs - startedMs);
  assert.equal(offsetsMs.length, 15);
  offsetsMs.forEach((at, i) => assert.ok(Math.abs(at - i * 33.333) < 1e-6, `frame ${i} at ${at} ms`));
  const stamps = played.map((p) => p.frame.timestampUs);
  assert.ok(stamps.every((t, i) => i === 0 || t > stamps[i - 1]));
  assert.ok(stamps.every((t) => t % 33333 === 0 || t === 500000), stamps.join(' '));
  const last = addon.getLatestPlaybackFrame();
  assert.deepEqual([last.sequence, last.timestampUs], [16, 500000]);
  const status = addon.getPlaybackStatus();
  assert.deepEqual([status.playing, status.finished, status.progress, status.currentTimestampUs], [false, true, 1, 500000]);
  assert.equal(status.effectiveAccumulationUs, 5);
});

test('at speed 10 each frame draws one window of a ten-frame step; the last takes all that is left', async () => {
  const file = scriptedFile('speed10.raw', { start: 0, end: 2000000 });
  addon.openPlayback(file);
  addon.setPlaybackSpeed(10);
  harness.clearCalls();
  addon.setPlaybackState('play');
  await waitForState('finished');
  assert.deepEqual(readSpans(file), [
    'readRange 33333 33333', 'readRange 366663 33333', 'readRange 699993 33333', 'readRange 1033323 33333',
    'readRange 1366653 33333', 'readRange 1699983 300017',
  ]);
  assert.equal(addon.getPlaybackStatus().effectiveAccumulationUs, 300017);
  assert.equal(addon.getLatestPlaybackFrame().timestampUs, 2000000);
});

test('a finished worker stays alive but publishes nothing and keeps the cursor at the end', async () => {
  const file = scriptedFile('finished.raw', { start: 0, end: 70000 });
  addon.openPlayback(file);
  addon.setPlaybackState('play');
  await waitForState('finished');
  const sequence = addon.getLatestPlaybackFrame().sequence;
  harness.clearCalls();
  await sleep(120);
  assert.equal(addon.getLatestPlaybackFrame(sequence), null);
  assert.deepEqual(reads(file), []);
  assert.equal(addon.getPlaybackStatus().currentTimestampUs, 70000);
  // It still answers: a step back and play again runs to the end once more.
  addon.stepPlaybackFrame(-1);
  addon.setPlaybackState('play');
  await waitForState('finished');
  assert.ok(addon.getLatestPlaybackFrame().sequence > sequence + 1);
});

test('a file whose start and end are both 0 finishes at once without a frame', async () => {
  const file = scriptedFile('empty.raw', { start: 0, end: 0 });
  addon.openPlayback(file);
  assert.equal(addon.getLatestPlaybackFrame().sequence, 1);
  addon.setPlaybackState('play');
  await waitForState('finished');
  assert.equal(addon.getLatestPlaybackFrame(1), null);
  assert.deepEqual(reads(file), []);
  assert.equal(addon.getPlaybackStatus().progress, 0);
});

test('a slow render shrinks the window quickly, never above the request, and a new request resets it', async () => {
  // Every read takes 100 ms: a 33333 µs slice drawn in 100000 µs or a little
  // more moves the window from 33333 to at most 18889.
  const events = Array.from({ length: 2000 }, (_, i) => [i * 100, i % 4, i % 2, 1]);
  const file = scriptedFile('slow.raw', { start: 0, end: 10000000, readRangeDelayMs: 100 }, events);
  addon.openPlayback(file);
  harness.clearCalls();
  addon.setPlaybackState('play');
  await waitFor(() => reads(file).length >= 3, 'three slow frames');
  addon.setPlaybackState('pause');
  const [first, second] = reads(file).map((c) => c.split(' ').map(Number));
  assert.deepEqual(first.slice(1), [33333, 33333]);
  assert.equal(second[1], 66666);
  assert.ok(second[2] >= 12000 && second[2] <= 18889, `second window ${second[2]}`);
  const status = addon.getPlaybackStatus();
  assert.ok(status.effectiveAccumulationUs < 18889, `effective ${status.effectiveAccumulationUs}`);
  assert.equal(status.accumulationUs, 33333);
  // The rates use the measured period of at least 100000 µs.
  const windowEvents = Math.ceil(status.effectiveAccumulationUs / 100);
  assert.ok(status.eventsMeps <= windowEvents / 100000 + 1e-9, `eventsMeps ${status.eventsMeps}`);

  addon.setPlaybackAccumulation(33333);
  harness.clearCalls();
  addon.stepPlaybackFrame(1);
  // The worker may still be inside the read that the pause made stale; the
  // step's frame then follows that read.
  await waitFor(() => reads(file).length >= 1, "the step's read");
  assert.equal(reads(file)[0].split(' ')[2], '33333');
});

test('a reader that fails on the worker thread pauses playback, and the next commands work', async () => {
  const failing = scriptedFile('failing.raw', { start: 0, end: 10000000, throws: { readRange: 1 } });
  addon.openPlayback(failing);
  addon.setPlaybackState('play');
  await waitForState('paused');
  let status = addon.getPlaybackStatus();
  assert.deepEqual([status.loaded, status.playing, status.finished], [true, false, false]);
  assert.equal(addon.getLatestPlaybackFrame(1), null);
  assert.equal(addon.setPlaybackState('pause'), true);
  assert.equal(addon.setPlaybackSpeed(2), true);
  // Playing again fails again the same way, without ending anything.
  addon.setPlaybackState('play');
  await waitForState('paused');

  const good = scriptedFile('good.raw', { start: 0, end: 100000 });
  addon.openPlayback(good);
  assert.equal(readerCalls(failing).at(-1), 'closed');
  addon.setPlaybackState('play');
  await waitForState('finished');
  status = addon.getPlaybackStatus();
  assert.equal(status.progress, 1);
});

test('shutdown while playing ends the worker before the file is closed', async () => {
  const file = scriptedFile('shutdown.raw', { start: 0, end: 100000000 });
  addon.openPlayback(file);
  addon.setPlaybackState('play');
  await waitFor(() => reads(file).length >= 3, 'a few frames');
  // (The readers a timeline build on several threads used are closed by now.)
  const before = readerCalls(file).length;
  addon.shutdown();
  const calls = readerCalls(file);
  assert.equal(calls.at(-1), 'closed');
  assert.equal(calls.slice(before).filter((c) => c === 'closed').length, 1);
  await sleep(80);
  assert.deepEqual(readerCalls(file), calls);
  assert.equal(addon.getPlaybackStatus().loaded, false);
  assert.throws(() => addon.setPlaybackState('play'), { message: 'no playback file is open' });
});

test('shutdown ends a worker that waits for its next frame on a held clock, without the clock moving on', async () => {
  const file = scriptedFile('held-shutdown.raw', { start: 0, end: 100000000 });
  addon.openPlayback(file);
  harness.holdClock();
  addon.setPlaybackState('play');
  await waitFor(() => harness.waitingDelays() === 1, 'the worker to wait for its next frame');
  const heldMs = harness.clockNowMs();
  const before = Date.now();
  addon.shutdown();
  // Only a guard: a worker deaf to the stop would keep shutdown for the
  // clock's patience of 10 s.
  assert.ok(Date.now() - before < 5000, 'shutdown waited for the held clock');
  assert.equal(readerCalls(file).at(-1), 'closed');
  assert.equal(harness.clockNowMs(), heldMs);
  assert.equal(harness.waitingDelays(), 0);
});
