'use strict';
// The timeline built on several threads (QUORVEL_OPEN_THREADS) is the one
// the single sequential pass builds: every slice entry, every trigger entry
// in its place, the same event count, on real files of every format whose
// triggers fall on the joins of the ranges, and through scripted readers
// that fail, refuse a second reader or move otherwise.
const test = require('node:test');
const assert = require('node:assert/strict');
const { addon, harness } = require('./support/harness');
const { writeText, writeEvt2, writeEvt3, writeEvt21, writeDat, writeAedat4 } = require('./support/event_files');
const { scriptedFile, readerCalls, spreadEvents } = require('./support/playback');

test.beforeEach(() => harness.reset());
test.after(() => {
  delete process.env.QUORVEL_OPEN_THREADS;
});

const WIDTH = 64;
const HEIGHT = 48;
const START = 1000000;
const SLICE = 33333;
const HOUR = 3600e6;
const THREADS = ['2', '3', '8'];

// Opens `file` with the timeline built on `threads` threads: the open's
// answer and the timeline, or the error the open failed with.
function openWith(threads, file) {
  process.env.QUORVEL_OPEN_THREADS = threads;
  try {
    const opened = addon.openPlayback(file);
    return { opened, timeline: addon.getPlaybackTimeline() };
  } catch (error) {
    return { error: error.message, loaded: addon.getPlaybackStatus().loaded };
  } finally {
    delete process.env.QUORVEL_OPEN_THREADS;
  }
}

// `count` events from `from` spread over `spanUs`, all over the frame.
const spread = (from, spanUs, count) => spreadEvents(from, spanUs, count, WIDTH, HEIGHT);

// Triggers of both edges on every slice boundary of 4 s and one microsecond
// either side: whatever ranges the build cuts, some fall on their joins.
function boundaryTriggers() {
  const triggers = [];
  for (let k = 1; k * SLICE < 4e6; ++k) {
    const at = START + k * SLICE;
    triggers.push([at - 1, k % 8, 1], [at, (k + 1) % 8, k % 2], [at + 1, 7, 1]);
  }
  return triggers;
}

// By pixel, not by time: the driver reads it through its sorted copy.
function byPixel(events) {
  return [...events].sort((a, b) => a[2] - b[2] || a[1] - b[1] || a[0] - b[0]);
}

const FILES = [
  { name: 'EVT 3.0, triggers on the slice boundaries', write: writeEvt3, events: spread(START, 4e6, 60000), triggers: boundaryTriggers() },
  { name: 'EVT 2.0, triggers on the slice boundaries', write: writeEvt2, events: spread(START, 4e6, 60000), triggers: boundaryTriggers() },
  { name: 'EVT 2.1, triggers on the slice boundaries', write: writeEvt21, events: spread(START, 4e6, 60000), triggers: boundaryTriggers() },
  { name: 'AEDAT 4, triggers on the slice boundaries', write: writeAedat4, events: spread(START, 4e6, 30000), triggers: boundaryTriggers() },
  { name: 'DAT', write: writeDat, events: spread(START, 3e6, 40000), triggers: [] },
  { name: 'text out of time order (its sorted copy)', write: writeText, events: byPixel(spread(START, 3e6, 20000)), triggers: [] },
  { name: 'EVT 3.0 shorter than one slice', write: writeEvt3, events: spread(START, 20000, 500), triggers: [[START + 100, 1, 1]] },
  // Hours of span with a few events: the slices widen past 33333 µs.
  { name: 'sparse EVT 3.0 over six hours', write: writeEvt3, events: spread(START, 6 * HOUR, 300), triggers: [[START + 3 * HOUR, 2, 1]] },
  { name: 'sparse text over a day', write: writeText, events: spread(START, 24 * HOUR, 200), triggers: [] },
  { name: 'sparse EVT 2.0, a burst in a quiet hour', write: writeEvt2, events: [...spread(START, 1000, 50), ...spread(START + HOUR, 2e6, 5000)], triggers: [[START + HOUR + 5 * SLICE, 4, 1]] },
];

test('real files: the timeline on several threads is the sequential one', () => {
  for (const [index, c] of FILES.entries()) {
    const file = harness.tempFile(`threads-${index}.data`);
    c.write(file, { width: WIDTH, height: HEIGHT, events: c.events, triggers: c.triggers });
    const sequential = openWith('1', file);
    assert.ok(sequential.opened, `${c.name}: ${sequential.error}`);
    // The sequential build itself, against what the file holds.
    const slices = sequential.timeline.filter((e) => !e.hasTrigger);
    assert.equal(slices.reduce((sum, e) => sum + e.eventCount, 0), c.events.length, c.name);
    assert.equal(sequential.opened.eventCount, c.events.length, c.name);
    // (The times only: each format maps its trigger channels to ids its own way.)
    const risingEdges = c.triggers.filter(([, , edge]) => edge === 1).map(([t]) => t);
    assert.deepEqual(sequential.timeline.filter((e) => e.hasTrigger).map((e) => e.timestampUs),
      risingEdges.sort((a, b) => a - b), c.name);
    for (const threads of THREADS) {
      assert.deepEqual(openWith(threads, file), sequential, `${c.name}, ${threads} threads`);
    }
  }
});

// A scripted file of `seconds` of events and boundary triggers.
function scripted(name, seconds, extra = {}) {
  const events = spread(START, seconds * 1e6, 2000).map(([t, x, y, p]) => [t, x % 4, y % 2, p]);
  const triggers = boundaryTriggers().filter(([t]) => t < START + seconds * 1e6);
  return scriptedFile(name, { start: START, end: START + seconds * 1e6, triggers, ...extra }, events);
}

const readNexts = (file) => readerCalls(file).filter((c) => c.startsWith('readNext')).sort();

test('each range is read by a reader of its own with the calls of the sequential build', () => {
  const file = scripted('ranges.raw', 3);
  const sequential = openWith('1', file);
  const sequentialReads = readNexts(file);
  harness.clearCalls();
  assert.deepEqual(openWith('4', file), sequential);
  const calls = readerCalls(file);
  // The session's reader and one for each of the three other threads.
  assert.equal(calls.filter((c) => c === 'createFileReader').length, 4);
  assert.deepEqual(readNexts(file), sequentialReads, 'the same reads, slice for slice');
  const seeks = calls.filter((c) => c.startsWith('seek ')).map((c) => Number(c.slice(5)));
  assert.ok(seeks.length > 4, 'the ranges begin at seeks');
  for (const at of seeks) assert.equal((at - START) % SLICE, 0, `seek ${at} is on a slice boundary`);
  assert.equal(calls.filter((c) => c.startsWith('addTriggerCallback')).length,
    calls.filter((c) => c.startsWith('removeTriggerCallback')).length, 'every callback is removed');
});

test('readers that fail, are refused or move otherwise give the sequential result or its error', () => {
  const cases = [
    { name: 'the driver refuses a second reader', script: { later: { createFails: true } } },
    { name: 'a second reader fails in its reads', script: { later: { throws: { readNext: 3 } } } },
    { name: 'a second reader fails to seek', script: { later: { throws: { seek: 0 } } } },
    { name: 'a second reader describes another file', script: { later: { end: START + 2e6 } } },
    { name: 'a second reader makes no progress', script: { later: { advance: 'stuck' } } },
    { name: 'the reader makes no progress', script: { advance: 'stuck' } },
    { name: 'every reader fails in its reads', script: { throws: { readNext: 20 } } },
    { name: 'every reader fails to seek', script: { throws: { seek: 0 } } },
  ];
  for (const c of cases) {
    const file = scripted(`faults-${cases.indexOf(c)}.raw`, 3, c.script);
    const sequential = openWith('1', file);
    assert.deepEqual(openWith('4', file), sequential, c.name);
    if (c.script.later && c.script.later.createFails) continue;
    const calls = readerCalls(file);
    assert.equal(calls.filter((e) => e === 'createFileReader').length - (sequential.opened ? 1 : 0),
      calls.filter((e) => e === 'closed').length, `${c.name}: every reader but the session's is closed`);
  }
});
