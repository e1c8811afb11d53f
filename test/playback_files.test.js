'use strict';
// Playback of real event files of every format the driver reads, written by
// the test codec (text, EVT 2.0, EVT 3.0, DAT) and by the driver's EVT 3.0
// writer: what the file holds is what the frames show.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');
const { addon, harness } = require('./support/harness');
const { writeText, writeEvt2, writeEvt3, writeDat } = require('./support/event_files');
const { drawFrame, eventsIn, frameBytes, collectFrames, waitForState, playOnHeldClock } = require('./support/playback');

test.beforeEach(() => harness.reset());

const WIDTH = 64;
const HEIGHT = 48;
const START = 1000000;
const binaryDir = process.env.QUORVEL_NATIVE_BINARY_DIR || path.join(__dirname, '..', 'build', 'Release');

// About 300 ms of single events all over the frame, several at the same
// pixel in one window, and triggers of both edges.
function singleEvents() {
  const events = [];
  for (let i = 0; i < 8000; ++i) events.push([START + i * 37, (i * 7) % WIDTH, (i * 11) % HEIGHT, i % 3 === 0 ? 0 : 1]);
  return events;
}
// Runs along rows at one time, which the writer stores as vectors.
function rowRuns() {
  const events = [];
  for (let i = 0; i < 3000; ++i) {
    const t = START + i * 100;
    const y = (i * 13) % HEIGHT;
    const x0 = (i * 5) % 40;
    for (let k = 0; k < 1 + (i % 20); ++k) events.push([t, x0 + k, y, i % 2]);
  }
  return events;
}
const TRIGGERS = [[1050000, 3, 1], [1060000, 4, 0], [1100000, 12, 1]];

// The driver's writer, checked by the test codec's decoder before the file
// is played: so this case is not our writer read by our reader alone.
function writeWithDriver(file, { width, height, events, triggers }) {
  const packed = `${file}.events`;
  fs.writeFileSync(packed, Buffer.from(harness.packEvents(events)));
  execFileSync(path.join(binaryDir, 'write_evt3_file'),
    [file, String(width), String(height), packed, ...triggers.map((t) => t.join(':'))]);
  const decoded = harness.decodeEventFile('evt3', fs.readFileSync(file));
  assert.deepEqual(decoded.events, events, 'the file holds the events, read by another decoder');
  assert.deepEqual(decoded.triggers, triggers, 'and the triggers');
}

const FORMATS = [
  { name: 'text', write: writeText, events: singleEvents, triggers: false },
  { name: 'EVT 2.0', write: writeEvt2, events: singleEvents, triggers: true },
  { name: 'EVT 3.0 by the test codec', write: writeEvt3, events: singleEvents, triggers: true },
  { name: 'DAT', write: writeDat, events: singleEvents, triggers: false },
  { name: 'EVT 3.0 by the writer', write: writeWithDriver, events: rowRuns, triggers: true },
];

function writeFile(format, index) {
  const events = format.events();
  const file = harness.tempFile(`recording-${index}.data`);
  format.write(file, { width: WIDTH, height: HEIGHT, events, triggers: format.triggers ? TRIGGERS : [] });
  return { file, events, end: events.at(-1)[0] + 1 };
}

for (const [index, format] of FORMATS.entries()) {
  test(`${format.name}: the file opens with its index, and the first frame shows its first window`, () => {
    const { file, events, end } = writeFile(format, index);
    assert.deepEqual(addon.openPlayback(file), {
      eventFilePath: file, width: WIDTH, height: HEIGHT, startTimestampUs: START, endTimestampUs: end, eventCount: events.length,
    });
    const frame = addon.getLatestPlaybackFrame();
    assert.deepEqual(frameBytes(frame), drawFrame(eventsIn(events, START, 33333), WIDTH, HEIGHT));
    assert.equal(frame.timestampUs, START + 33333);

    const timeline = addon.getPlaybackTimeline();
    const slices = timeline.filter((e) => !e.hasTrigger);
    assert.equal(slices.reduce((sum, e) => sum + e.eventCount, 0), events.length);
    slices.forEach((e, k) => assert.equal(e.timestampUs, Math.min(START + 33333 * (k + 1), end)));
    const triggers = timeline.filter((e) => e.hasTrigger).map((e) => [e.timestampUs, e.triggerId]);
    assert.deepEqual(triggers, format.triggers ? [[1050000, 3], [1100000, 12]] : []);
  });

  test(`${format.name}: playing at speed 1 shows every window in turn and ends Finished`, async () => {
    const { file, events, end } = writeFile(format, index);
    addon.openPlayback(file);
    harness.holdClock();
    const startedMs = harness.clockNowMs();
    addon.setPlaybackState('play');
    const played = await playOnHeldClock(() => addon.getPlaybackStatus().finished);
    // One frame per 33333 µs of file after the first: paced at 30 a second.
    const workerFrames = Math.ceil((end - START - 33333) / 33333);
    assert.equal(addon.getLatestPlaybackFrame().sequence, 1 + workerFrames);
    assert.equal(played.length, workerFrames);
    played.forEach(({ atMs }, i) => assert.ok(Math.abs(atMs - startedMs - i * 33.333) < 1e-6, `frame ${i} at ${atMs - startedMs} ms`));
    for (const { frame } of played) {
      const full = frame.timestampUs !== end;
      const from = full ? frame.timestampUs - 33333 : START + 33333 * workerFrames;
      if (full) assert.equal((frame.timestampUs - START) % 33333, 0);
      assert.deepEqual(frameBytes(frame), drawFrame(eventsIn(events, from, full ? 33333 : end - from), WIDTH, HEIGHT),
        `frame at ${frame.timestampUs}`);
    }
    const status = addon.getPlaybackStatus();
    assert.deepEqual([status.finished, status.progress, status.currentTimestampUs], [true, 1, end]);
  });
}

test('a second file opened while the first plays starts afresh from its own first frame', async () => {
  const first = writeFile(FORMATS[0], 10);
  const second = writeFile(FORMATS[4], 11);
  addon.openPlayback(first.file);
  addon.setPlaybackState('play');
  await collectFrames(() => addon.getLatestPlaybackFrame(3) !== null);
  addon.openPlayback(second.file);
  const frame = addon.getLatestPlaybackFrame();
  assert.equal(frame.sequence, 1);
  assert.deepEqual(frameBytes(frame), drawFrame(eventsIn(second.events, START, 33333), WIDTH, HEIGHT));
  assert.equal(addon.getPlaybackStatus().playing, false);
  addon.setPlaybackState('play');
  await waitForState('finished');
  assert.equal(addon.getLatestPlaybackFrame().timestampUs, second.end);
});

// Valid files that lose events easily, written by the test codec: bursts
// after pauses of a quiet scene (the six-hour file steps its TIME_HIGH by
// keep-alive words), one time low relied upon across TIME_HIGHs, and lines
// or records out of time order. Every event counts, every timeline slice
// holds its own, and the frame at each burst shows it.
const MINUTE = 60e6;
function bursts(pauses, size = 11) {
  const events = [];
  let t = START;
  pauses.concat([0]).forEach((pause, b) => {
    for (let i = 0; i < size; i += 1) events.push([t + i * 97, (b * 7 + i) % WIDTH, (b * 3 + i * 5) % HEIGHT, i & 1]);
    t += pause;
  });
  return events;
}
function scattered(byPixel) {
  let state = byPixel ? 5 : 6;
  const random = (n) => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state % n;
  };
  const events = Array.from({ length: 2000 }, () => [START + random(MINUTE), random(WIDTH), random(HEIGHT), random(2)]);
  if (byPixel) events.sort((a, b) => a[2] - b[2] || a[1] - b[1]);
  return events;
}
const LONG_PAUSES = [70000, 2e6, 40e6, 10 * MINUTE];
const EXACT_FILES = [
  ['EVT 3.0 after long pauses', 'evt3', bursts(LONG_PAUSES), {}],
  ['EVT 2.0 after long pauses', 'evt2', bursts(LONG_PAUSES), {}],
  ['DAT after long pauses', 'dat', bursts(LONG_PAUSES), {}],
  ['text after long pauses', 'text', bursts(LONG_PAUSES), {}],
  ['EVT 3.0 over six hours', 'evt3', bursts(Array(6).fill(60 * MINUTE), 5), {}],
  ['EVT 3.0 with one time low across TIME_HIGHs', 'evt3',
    Array.from({ length: 40 }, (_, k) => [START - (START % 4096) + k * 4096 + 1000, k % WIDTH, 2, k & 1]),
    { timeLowAfterTimeHigh: false, keepAliveUnits: 1 }],
  ['text sorted by pixel', 'text', scattered(true), {}],
  ['DAT out of time order', 'dat', scattered(false), {}],
];

for (const [name, format, events, options] of EXACT_FILES) {
  test(`${name}: every event at its own time, in every slice of the timeline and in the frame of its burst`, () => {
    const file = harness.tempFile(`exact-${format}.data`);
    fs.writeFileSync(file, harness.encodeEventFile(format, { width: WIDTH, height: HEIGHT, events, ...options }));
    // In time order, file order among equal times, as the reader gives them.
    const sorted = events.map((e, i) => [e, i]).sort((a, b) => a[0][0] - b[0][0] || a[1] - b[1]).map(([e]) => e);
    const start = sorted[0][0];
    const end = sorted.at(-1)[0] + 1;
    const opened = addon.openPlayback(file);
    assert.deepEqual([opened.startTimestampUs, opened.endTimestampUs, opened.eventCount], [start, end, events.length]);

    const slices = addon.getPlaybackTimeline().filter((e) => !e.hasTrigger);
    const sliceUs = Math.max(33333, Math.ceil((end - start) / 2 ** 18));
    let from = start;
    for (const slice of slices) {
      assert.equal(slice.timestampUs, Math.min(from + sliceUs, end));
      assert.equal(slice.eventCount, eventsIn(sorted, from, slice.timestampUs - from).length, `slice at ${from}`);
      from = slice.timestampUs;
    }
    assert.equal(from, end);

    for (const at of new Set(sorted.map(([t]) => t - (t % 1000)))) {
      addon.setPlaybackState('pause', Math.max(at, start));
      const frameStart = Math.max(at, start);
      assert.deepEqual(frameBytes(addon.getLatestPlaybackFrame()),
        drawFrame(eventsIn(sorted, frameStart, Math.min(33333, end - frameStart)), WIDTH, HEIGHT), `frame at ${frameStart}`);
    }
  });
}
