'use strict';
// Playback of an HDF5 file in DSEC's layout (blosc with zstd, t in
// microseconds less t_offset), written by the test codec through libhdf5:
// the description, the first frame, the timeline, a seek and steps.
const test = require('node:test');
const assert = require('node:assert/strict');
const { addon, harness } = require('./support/harness');
const { writeHdf5 } = require('./support/event_files');
const { drawFrame, eventsIn, frameBytes } = require('./support/playback');

test.beforeEach(() => harness.reset());

const WIDTH = 64;
const HEIGHT = 48;
const START = 5000017;

// About 1 s: more than the 16 slices from which the timeline is built on
// several threads, each with an HDF5 reader of its own.
function recording() {
  const events = [];
  for (let i = 0; i < 9000; ++i) events.push([START + Math.floor(i * 112.5), (i * 7) % WIDTH, (i * 13) % HEIGHT, i % 4 === 0 ? 0 : 1]);
  return events;
}

test('HDF5 (DSEC layout, blosc-zstd): the file opens, indexes, seeks and steps exactly', () => {
  const events = recording();
  const end = events.at(-1)[0] + 1;
  const file = harness.tempFile('events.h5');
  // Chunks of 1000 rows: the count is no multiple of them.
  writeHdf5(file, { width: WIDTH, height: HEIGHT, events, layout: 'dsec', filter: 'blosc-zstd', chunkRows: 1000, timeOffset: 4000000 });
  assert.deepEqual(addon.openPlayback(file), {
    eventFilePath: file, width: WIDTH, height: HEIGHT, startTimestampUs: START, endTimestampUs: end, eventCount: events.length,
  });
  const first = addon.getLatestPlaybackFrame();
  assert.equal(first.timestampUs, START + 33333);
  assert.deepEqual(frameBytes(first), drawFrame(eventsIn(events, START, 33333), WIDTH, HEIGHT));

  const timeline = addon.getPlaybackTimeline();
  assert.equal(timeline.some((e) => e.hasTrigger), false);
  timeline.forEach((e, k) => assert.equal(e.timestampUs, Math.min(START + 33333 * (k + 1), end)));
  timeline.forEach((e, k) => assert.equal(e.eventCount, eventsIn(events, START + 33333 * k, 33333).length, `slice ${k}`));

  const at = START + 100001;
  const shows = (from) => {
    const frame = addon.getLatestPlaybackFrame();
    assert.deepEqual(frameBytes(frame), drawFrame(eventsIn(events, from, 33333), WIDTH, HEIGHT), `window from ${from}`);
  };
  assert.equal(addon.setPlaybackState('pause', at), true);
  assert.equal(addon.getPlaybackStatus().currentTimestampUs, at + 33333);
  shows(at);
  assert.equal(addon.stepPlaybackFrame(1), true);
  shows(at + 33333);
  assert.equal(addon.stepPlaybackFrame(-1), true);
  shows(at + 33333);
});

test('HDF5: a file whose filter is not available is refused, leaving no file open', () => {
  const file = harness.tempFile('unavailable.h5');
  writeHdf5(file, { width: WIDTH, height: HEIGHT, events: recording(), filter: 'unavailable', chunkRows: 500 });
  assert.throws(() => addon.openPlayback(file), { message: `failed to open playback file: ${file}` });
  assert.equal(addon.getPlaybackStatus().loaded, false);
});
