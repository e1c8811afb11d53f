'use strict';
// The playback status and the newest playback frame: snapshots of the
// session, its rates and progress, and frames drawn by the playback rule.
const test = require('node:test');
const assert = require('node:assert/strict');
const { addon, harness } = require('./support/harness');
const { scriptedFile, drawFrame, eventsIn, frameBytes } = require('./support/playback');

test.beforeEach(() => harness.reset());

const INITIAL_STATUS = {
  loaded: false, playing: false, paused: false, finished: false,
  currentTimestampUs: 0, startTimestampUs: 0, endTimestampUs: 0, durationUs: 0, progress: 0,
  speed: 1, accumulationUs: 33333, effectiveAccumulationUs: 33333, eventsMeps: 0, bandwidthMbps: 0,
};

test('without a file the status is the initial one and there is no frame', () => {
  assert.deepEqual(Object.entries(addon.getPlaybackStatus()), Object.entries(INITIAL_STATUS));
  assert.equal(addon.getLatestPlaybackFrame(), null);
  // A reset after a file was open looks the same.
  addon.openPlayback(scriptedFile('once.raw', { width: 5, height: 3 }, [[0, 1, 1, 1]]));
  addon.setPlaybackSpeed(7);
  addon.shutdown();
  assert.deepEqual(addon.getPlaybackStatus(), INITIAL_STATUS);
  assert.equal(addon.getLatestPlaybackFrame(), null);
});

test('after opening, the status shows the first window, its rates and the frame size, in order', () => {
  // 33333 events in the first window, drawn during the default frame period
  // of 33333 µs: one event per microsecond.
  const events = Array.from({ length: 33333 }, (_, t) => [1000 + t, t % 640, (t >> 7) % 480, t & 1]);
  addon.openPlayback(scriptedFile('rates.raw', { width: 640, height: 480, start: 1000, end: 201000 }, events));
  assert.deepEqual(Object.entries(addon.getPlaybackStatus()), Object.entries({
    loaded: true, playing: false, paused: false, finished: false,
    currentTimestampUs: 34333, startTimestampUs: 1000, endTimestampUs: 201000, durationUs: 200000,
    progress: 33333 / 200000, speed: 1, accumulationUs: 33333, effectiveAccumulationUs: 33333,
    eventsMeps: 1, bandwidthMbps: 3.814697265625, frameWidth: 640, frameHeight: 480,
  }));
});

test('progress runs to exactly 1 at the end and stays 0 for a file without a duration', () => {
  const cases = [
    { script: { start: 5000000, end: 9000000 }, seek: 9000000, progress: 1 },
    { script: { start: 5000000, end: 9000000 }, seek: 7000000, progress: (7033333 - 5000000) / 4000000 },
    { script: { start: 700, end: 700 }, seek: 700, progress: 0 },
    { script: { start: 0, end: 0 }, seek: 0, progress: 0 },
  ];
  for (const c of cases) {
    addon.openPlayback(scriptedFile('progress.raw', c.script));
    addon.setPlaybackState('pause', c.seek);
    assert.equal(addon.getPlaybackStatus().progress, c.progress, JSON.stringify(c));
  }
});

test('a frame is handed out only when newer than the sequence given as a number', () => {
  addon.openPlayback(scriptedFile('sequence.raw', { start: 0, end: 1000000 }));
  addon.stepPlaybackFrame(1);  // sequence 2
  const cases = [[[], 2], [[0], 2], [[1], 2], [[1.9], 2], [[2], null], [[2.5], null], [[1e30], null],
    [[Infinity], null], [[-1], 2], [[NaN], 2], [['5'], 2], [[null], 2], [[{}], 2]];
  for (const [args, sequence] of cases) {
    const frame = addon.getLatestPlaybackFrame(...args);
    assert.equal(frame === null ? null : frame.sequence, sequence, `getLatestPlaybackFrame(${args.map(String)})`);
  }
  const frame = addon.getLatestPlaybackFrame();
  assert.deepEqual(Object.keys(frame), ['width', 'height', 'sequence', 'timestampUs', 'format', 'buffer']);
  assert.equal(frame.format, 'luma8-polarity');
  // Every frame is a fresh copy the caller owns.
  new Uint8Array(frame.buffer).fill(9);
  assert.notEqual(frameBytes(addon.getLatestPlaybackFrame())[0], 9);
});

test('frames equal the same windows drawn independently, counting events outside the frame', () => {
  const width = 6;
  const height = 4;
  const events = [];
  for (let t = 0; t < 200000; t += 997) {
    const i = t / 997;
    // Some land outside the frame; several hit the same pixel; polarity 7
    // counts as on.
    events.push([t, (i * 5) % 8, (i * 3) % 5, [0, 1, 7][i % 3]]);
  }
  addon.openPlayback(scriptedFile('pixels.raw', { width, height, start: 0, end: 200000 }, events));
  // The first frame, then windows that seeks show.
  const windows = [[0, 33333, null], [33333, 33333, 33333], [66666, 5000, 5000], [150000, 50000, 50000]];
  for (const [from, length, seekWindow] of windows) {
    if (seekWindow !== null) {
      addon.setPlaybackAccumulation(seekWindow);
      addon.setPlaybackState('pause', from);
    }
    const inWindow = eventsIn(events, from, length);
    assert.deepEqual(frameBytes(addon.getLatestPlaybackFrame()), drawFrame(inWindow, width, height), `window at ${from}`);
    assert.ok(inWindow.some(([, x, y]) => x >= width || y >= height), 'the window has events outside');
    // Renders on the JavaScript thread count one default frame period.
    assert.equal(Math.round(addon.getPlaybackStatus().eventsMeps * 33333), inWindow.length, `events at ${from}`);
  }
});
