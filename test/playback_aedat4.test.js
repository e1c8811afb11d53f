'use strict';
// Playback of AEDAT 4 recordings (written by the test codec), whose times
// are absolute Unix microseconds (about 1.7e15): the description, the
// timeline, seeking and stepping stay exact at that size.
const test = require('node:test');
const assert = require('node:assert/strict');
const { addon, harness } = require('./support/harness');
const { writeAedat4 } = require('./support/event_files');
const { drawFrame, eventsIn, frameBytes } = require('./support/playback');

test.beforeEach(() => harness.reset());

const WIDTH = 80;
const HEIGHT = 60;
// 2023-11-14, in microseconds; odd, so that no step of 33333 lands on a
// round number by chance.
const START = 1700000123456789;

function recording() {
  const events = [];
  for (let i = 0; i < 6000; ++i) events.push([START + i * 41, (i * 7) % WIDTH, (i * 11) % HEIGHT, i % 3 === 0 ? 0 : 1]);
  return events;
}

for (const compression of ['lz4', 'zstd']) {
  test(`AEDAT 4 (${compression}): Unix-time files open, index, seek and step exactly`, () => {
    const events = recording();
    const end = events.at(-1)[0] + 1;
    // External rising edge (channel 0), generator rising and falling edges
    // (channel 1): the timeline lists the rising ones.
    const file = harness.tempFile(`recording-${compression}.aedat4`);
    const triggers = [[START + 50000, 0, 1], [START + 90000, 1, 1], [START + 95000, 1, 0]];
    writeAedat4(file, { width: WIDTH, height: HEIGHT, events, triggers, compression, packetEvents: 1000 });
    assert.deepEqual(addon.openPlayback(file), {
      eventFilePath: file, width: WIDTH, height: HEIGHT, startTimestampUs: START, endTimestampUs: end, eventCount: events.length,
    });
    const first = addon.getLatestPlaybackFrame();
    assert.equal(first.timestampUs, START + 33333);
    assert.deepEqual(frameBytes(first), drawFrame(eventsIn(events, START, 33333), WIDTH, HEIGHT));

    const timeline = addon.getPlaybackTimeline();
    const slices = timeline.filter((e) => !e.hasTrigger);
    slices.forEach((e, k) => assert.equal(e.timestampUs, Math.min(START + 33333 * (k + 1), end)));
    assert.equal(slices.reduce((sum, e) => sum + e.eventCount, 0), events.length);
    assert.deepEqual(timeline.filter((e) => e.hasTrigger).map((e) => [e.timestampUs, e.triggerId]),
      [[START + 50000, 0], [START + 90000, 1]]);

    // A seek to an absolute time one microsecond off a window shows the
    // window from there; a step forward shows the next, a step back the
    // same one again.
    const at = START + 100001;
    const shows = (from) => {
      const frame = addon.getLatestPlaybackFrame();
      assert.deepEqual(frameBytes(frame), drawFrame(eventsIn(events, from, 33333), WIDTH, HEIGHT), `window from ${from}`);
      return frame.timestampUs;
    };
    assert.equal(addon.setPlaybackState('pause', at), true);
    assert.equal(addon.getPlaybackStatus().currentTimestampUs, at + 33333);
    assert.equal(shows(at), at + 33333);
    assert.equal(addon.stepPlaybackFrame(1), true);
    assert.equal(addon.getPlaybackStatus().currentTimestampUs, at + 66666);
    assert.equal(shows(at + 33333), at + 66666);
    assert.equal(addon.stepPlaybackFrame(-1), true);
    assert.equal(addon.getPlaybackStatus().currentTimestampUs, at + 33333);
    assert.equal(shows(at + 33333), at + 33333);
  });
}
