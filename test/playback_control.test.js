'use strict';
// The four playback commands: play, pause and stop with seeking, frame
// steps, speed and window, with their clamps and what each one renders.
const test = require('node:test');
const assert = require('node:assert/strict');
const { addon, harness } = require('./support/harness');
const { scriptedFile, readerCalls, readSpans, waitForState, frameBytes } = require('./support/playback');
const { sleep } = require('./support/waiting');

test.beforeEach(() => harness.reset());

const lastRead = (file) => readerCalls(file).filter((c) => c.startsWith('readRange')).at(-1);
const reads = (file) => readerCalls(file).filter((c) => c.startsWith('readRange'));
const flags = () => {
  const s = addon.getPlaybackStatus();
  return { playing: s.playing, paused: s.paused, finished: s.finished };
};

test('commands and steps need an open file; the setters do not', () => {
  for (const call of [() => addon.setPlaybackState('play'), () => addon.setPlaybackState('pause', 5),
    () => addon.setPlaybackState('stop'), () => addon.setPlaybackState('bogus'), () => addon.stepPlaybackFrame(1),
    () => addon.stepPlaybackFrame(-1)]) {
    assert.throws(call, { message: 'no playback file is open' });
  }
  assert.equal(addon.setPlaybackSpeed(2), true);
  assert.equal(addon.setPlaybackAccumulation(500), true);
  assert.equal(addon.getPlaybackStatus().speed, 2);
  // Opening a file sets both back.
  addon.openPlayback(scriptedFile('reset.raw', {}));
  assert.deepEqual([addon.getPlaybackStatus().speed, addon.getPlaybackStatus().accumulationUs], [1, 33333]);
});

test('a position below the first timestamp is an offset, any other is absolute, and both are clamped', () => {
  const cases = [
    [1000, 5001000, 5034333],
    [6000000, 6000000, 6033333],
    [9500000, null, 9000000],  // nothing left to read: an empty frame at the end
    [1e30, null, 9000000],     // saturates instead of wrapping
    [-5, 5000000, 5033333],
    [NaN, 5000000, 5033333],
    [8990000, 8990000, 9000000],
  ];
  for (const [position, readFrom, current] of cases) {
    harness.reset();
    const file = scriptedFile('seek.raw', { start: 5000000, end: 9000000 });
    addon.openPlayback(file);
    harness.clearCalls();
    assert.equal(addon.setPlaybackState('pause', position), true);
    const expectedRead = readFrom === null ? undefined : `readRange ${readFrom} ${Math.min(33333, 9000000 - readFrom)}`;
    assert.equal(lastRead(file), expectedRead, `seek to ${position}`);
    const status = addon.getPlaybackStatus();
    assert.equal(status.currentTimestampUs, current, `seek to ${position}`);
    assert.equal(status.paused, true);
    assert.equal(addon.getLatestPlaybackFrame().sequence, 2);
  }
});

test('a position that is not a number is ignored', () => {
  const file = scriptedFile('noseek.raw', { start: 5000000, end: 9000000 });
  addon.openPlayback(file);
  harness.clearCalls();
  for (const position of ['6000000', null, undefined, {}]) addon.setPlaybackState('pause', position);
  assert.equal(lastRead(file), undefined);
  assert.equal(addon.getLatestPlaybackFrame().sequence, 1);
});

test('an unsupported command fails with the command as given, after its seek', () => {
  const file = scriptedFile('unsupported.raw', { start: 5000000, end: 9000000 });
  addon.openPlayback(file);
  for (const [command, message] of [['Play', 'Play'], ['PAUSE', 'PAUSE'], [' stop', ' stop'], ['', ''], [42, '']]) {
    assert.throws(() => addon.setPlaybackState(command, 6000000), { message: `unsupported playback state: ${message}` });
  }
  assert.equal(addon.getPlaybackStatus().currentTimestampUs, 6033333);
  assert.deepEqual(flags(), { playing: false, paused: false, finished: false });
});

test('stop shows the first window again and leaves the worker waiting', async () => {
  const file = scriptedFile('stop.raw', { start: 0, end: 100000000 });
  addon.openPlayback(file);
  addon.setPlaybackState('play', 5000000);
  assert.equal(addon.setPlaybackState('stop'), true);
  const status = addon.getPlaybackStatus();
  assert.deepEqual([status.loaded, status.playing, status.paused, status.finished], [true, false, false, false]);
  assert.equal(status.currentTimestampUs, 33333);
  assert.equal(lastRead(file), 'readRange 0 33333');
  const sequence = addon.getLatestPlaybackFrame().sequence;
  await sleep(120);
  assert.equal(addon.getLatestPlaybackFrame(sequence), null);
});

test('play on a finished file restarts at the start, ignoring a position; pause then play does not', async () => {
  const file = scriptedFile('restart.raw', { start: 0, end: 100000 });
  addon.openPlayback(file);
  addon.setPlaybackState('play');
  await waitForState('finished');
  harness.clearCalls();
  addon.setPlaybackState('play', 50000);
  // (The window may have adapted to the last, one-microsecond slice.)
  assert.deepEqual(reads(file).slice(0, 2).map((c) => c.split(' ')[1]), ['50000', '0']);
  await waitForState('finished');
  assert.equal(addon.getPlaybackStatus().progress, 1);

  addon.setPlaybackState('pause');
  const sequence = addon.getLatestPlaybackFrame().sequence;
  harness.clearCalls();
  addon.setPlaybackState('play');
  await waitForState('finished');
  assert.equal(addon.getLatestPlaybackFrame(sequence), null);
  assert.deepEqual(reads(file), []);
});

test('forward steps show the window at the cursor; the last one within a window of the end is refused', () => {
  const events = [[10, 0, 0, 1], [40000, 1, 0, 0], [70000, 2, 0, 1], [99999, 3, 1, 0]];
  const file = scriptedFile('steps.raw', { start: 0, end: 100000 }, events);
  addon.openPlayback(file);
  const steps = [
    // [direction, result, readRange, timestamp]
    [1, true, 'readRange 33333 33333', 66666],
    [0, true, 'readRange 66666 33333', 99999],
    [1, false, null, 99999],
    [-1, true, 'readRange 66666 33333', 66666],
    [NaN, true, 'readRange 33333 33333', 33333],
    [-1, true, 'readRange 0 33333', 0],
    [-7, true, 'readRange 0 33333', 0],
    ['x', true, 'readRange 0 33333', 33333],
  ];
  for (const [direction, result, read, timestamp] of steps) {
    harness.clearCalls();
    const before = addon.getLatestPlaybackFrame();
    assert.equal(addon.stepPlaybackFrame(direction), result, `step ${direction}`);
    assert.equal(lastRead(file), read ?? undefined, `step ${direction}`);
    const frame = addon.getLatestPlaybackFrame();
    assert.equal(frame.timestampUs, timestamp, `step ${direction}`);
    assert.equal(frame.sequence, before.sequence + (result ? 1 : 0));
    assert.deepEqual(flags(), { playing: false, paused: true, finished: false });
  }
});

test('a backward step right after a forward one shows the same events with the earlier time', () => {
  const events = [[40000, 1, 0, 1], [50000, 2, 1, 0]];
  addon.openPlayback(scriptedFile('backforth.raw', { start: 0, end: 1000000 }, events));
  const forward = (addon.stepPlaybackFrame(1), addon.getLatestPlaybackFrame());
  const backward = (addon.stepPlaybackFrame(-1), addon.getLatestPlaybackFrame());
  assert.deepEqual(frameBytes(backward), frameBytes(forward));
  assert.deepEqual(Array.from(frameBytes(forward)), [0, 2, 0, 0, 0, 0, 1, 0]);
  assert.deepEqual([forward.timestampUs, backward.timestampUs], [66666, 33333]);
});

test('steps use the speed for the advance and the window for the read', () => {
  const file = scriptedFile('speedsteps.raw', { start: 0, end: 10000000 });
  addon.openPlayback(file);
  const cases = [
    // [speed, window, direction, readRange, timestamp]; the cursor starts at 33333
    [0.5, 33333, 1, 'readRange 33333 33333', 50000],
    [2, 1000, 1, 'readRange 50000 1000', 116666],
    [2, 1000, -1, 'readRange 50000 1000', 50000],
    [0.00001, 20, -1, 'readRange 49999 20', 49999],
    [100, 5000000, 1, 'readRange 49999 5000000', 3383299],
    [100, 5000000, -1, 'readRange 49999 5000000', 49999],
  ];
  for (const [speed, window, direction, read, timestamp] of cases) {
    addon.setPlaybackSpeed(speed);
    addon.setPlaybackAccumulation(window);
    harness.clearCalls();
    addon.stepPlaybackFrame(direction);
    assert.deepEqual(readSpans(file), [read], `speed ${speed} window ${window} step ${direction}`);
    assert.equal(addon.getLatestPlaybackFrame().timestampUs, timestamp);
  }
});

test('a long window is read in pieces of one frame period, each released before the next', () => {
  const file = scriptedFile('pieces.raw', { start: 0, end: 10000000 });
  addon.openPlayback(file);
  addon.setPlaybackAccumulation(100000);
  harness.clearCalls();
  addon.setPlaybackState('pause', 0);
  assert.deepEqual(reads(file), ['readRange 0 33333', 'readRange 33333 33333', 'readRange 66666 33333', 'readRange 99999 1']);
  assert.equal(addon.getPlaybackStatus().effectiveAccumulationUs, 100000);
});

test('speed and window are clamped as they are stored', () => {
  const speeds = [[0, 0.00001], [250, 100], [NaN, 100], ['fast', 0.00001], [-1, 0.00001], [Infinity, 100],
    [-Infinity, 0.00001], [2.5, 2.5], [100, 100], [0.00001, 0.00001]];
  for (const [value, stored] of speeds) {
    assert.equal(addon.setPlaybackSpeed(value), true);
    assert.equal(addon.getPlaybackStatus().speed, stored, `speed ${value}`);
  }
  const windows = [[0, 1], [7500000, 5000000], [12.9, 12], [-5, 1], [NaN, 1], [1e30, 5000000],
    [2 ** 64, 5000000], ['500', 1], [5000000, 5000000], [1, 1]];
  for (const [value, stored] of windows) {
    assert.equal(addon.setPlaybackAccumulation(value), true);
    assert.equal(addon.getPlaybackStatus().accumulationUs, stored, `window ${value}`);
  }
});
