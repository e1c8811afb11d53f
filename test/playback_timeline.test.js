'use strict';
// The timeline index: one sequential pass over the file in slices of at most
// 33333 µs, each slice preceded by the polarity-1 triggers met while reading it.
const test = require('node:test');
const assert = require('node:assert/strict');
const { addon, harness } = require('./support/harness');
const { scriptedFile, readerCalls } = require('./support/playback');

test.beforeEach(() => harness.reset());

const slice = (timestampUs, eventCount) => ({ timestampUs, eventCount, hasTrigger: false, triggerId: 0, triggerPolarity: 0 });
const trigger = (timestampUs, triggerId) => ({ timestampUs, eventCount: 0, hasTrigger: true, triggerId, triggerPolarity: 1 });

test('the index lists slices and polarity-1 triggers in file order', () => {
  const cases = [
    {
      name: 'slices step by 33333 from the start; the last one is short',
      script: { start: 5000000, end: 5100000 },
      events: [[5000000, 0, 0, 1], [5033332, 1, 0, 0], [5033333, 2, 0, 1], [5099999, 3, 1, 1]],
      timeline: [slice(5033333, 2), slice(5066666, 1), slice(5099999, 0), slice(5100000, 1)],
    },
    {
      name: 'a trigger comes before the slice in which it was read; polarity 0 is dropped',
      script: { start: 0, end: 100000, triggers: [[40000, 3, 1], [45000, 4, 0], [66666, 5, 1], [70000, 6, 2]] },
      events: [],
      timeline: [slice(33333, 0), trigger(40000, 3), slice(66666, 0), trigger(66666, 5), slice(99999, 0), slice(100000, 0)],
    },
    {
      name: 'trigger ids are signed 8-bit values',
      script: { start: 0, end: 10, triggers: [[1, 200, 1], [2, 127, 1], [3, 128, 1], [4, 255, 1]] },
      events: [],
      timeline: [trigger(1, -56), trigger(2, 127), trigger(3, -128), trigger(4, -1), slice(10, 0)],
    },
    {
      name: 'a reader that makes no progress ends the scan after one slice',
      script: { start: 0, end: 100000, advance: 'stuck' },
      events: [[10, 0, 0, 1]],
      timeline: [slice(0, 0)],
    },
    {
      name: 'a reader at its end right after the seek gives an empty index',
      script: { start: 700, end: 700 },
      events: [],
      timeline: [],
    },
  ];
  for (const c of cases) {
    const file = scriptedFile('timeline.raw', c.script, c.events);
    addon.openPlayback(file);
    assert.deepEqual(addon.getPlaybackTimeline(), c.timeline, c.name);
  }
});

test('the build reads sequentially, unregisters its callback and rewinds before the first frame', () => {
  const file = scriptedFile('calls.raw', { start: 100, end: 40000, triggers: [[200, 1, 1]] });
  addon.openPlayback(file);
  const calls = readerCalls(file);
  const from = calls.indexOf('addTriggerCallback');
  assert.deepEqual(calls.slice(from), [
    'addTriggerCallback', 'seek 100', 'atEnd', 'readNext 33333', 'atEnd', 'readNext 6567', 'atEnd',
    'removeTriggerCallback 1', 'seek 100', 'readRange 100 33333',
  ]);
});

test('entries carry their properties in order, and there is no index without a file', () => {
  assert.deepEqual(addon.getPlaybackTimeline(), []);
  const file = scriptedFile('order.raw', { start: 0, end: 5, triggers: [[1, 9, 1]] });
  addon.openPlayback(file);
  for (const entry of addon.getPlaybackTimeline()) {
    assert.deepEqual(Object.keys(entry), ['timestampUs', 'eventCount', 'hasTrigger', 'triggerId', 'triggerPolarity']);
  }
  addon.shutdown();
  assert.deepEqual(addon.getPlaybackTimeline(), []);
});

test('what a script did to the prototypes and globals does not change the timeline', () => {
  const file = scriptedFile('hostile.raw', { start: 0, end: 100000, triggers: [[40000, 200, 1]] }, [[10, 0, 0, 1]]);
  addon.openPlayback(file);
  const expected = addon.getPlaybackTimeline();
  assert.equal(expected.length, 5);
  const typedArray = Object.getPrototypeOf(Float64Array.prototype);
  const saved = Object.getOwnPropertyDescriptor(typedArray, 'length');
  const savedArray = globalThis.Array;
  try {
    Object.defineProperty(typedArray, 'length', { get() { return 1; }, configurable: true });
    Object.defineProperty(Object.prototype, 'eventCount', { set() { throw new Error('setter'); }, configurable: true });
    globalThis.Array = function Broken() { throw new Error('Array'); };
    assert.deepEqual(addon.getPlaybackTimeline(), expected);
  } finally {
    Object.defineProperty(typedArray, 'length', saved);
    delete Object.prototype.eventCount;
    globalThis.Array = savedArray;
  }
});
