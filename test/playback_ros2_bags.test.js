'use strict';
// Playback of ROS 2 bags of EventPackets: the two real bags of
// ../shared/real shown, sought and stepped exactly (their facts are their
// rows of quorvel_driver/tests/real_recordings.json, which
// real_recordings.test.js holds the addon to), the libcaer one in time
// order across its rollover; and bags the test codec writes in both
// containers with evt3 and libcaer packets, played, stepped and sought
// exactly; a bag of packets no reader takes is refused and leaves nothing
// open.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { addon, harness } = require('./support/harness');
const { writeRos2Db3, writeRos2Mcap } = require('./support/event_files');
const { drawFrame, eventsIn, frameBytes } = require('./support/playback');
const { realRecordingsDir, realRecording } = require('./support/real_recordings');

test.beforeEach(() => harness.reset());

const realDir = realRecordingsDir();
const realBag = (name) => (realDir && fs.existsSync(path.join(realDir, name)) ? path.join(realDir, name) : null);
const skipWithout = (name) => (realBag(name) ? false : `no real recording ${name} in ../shared/real`);

function everyEvent(file) {
  const whole = harness.readEventFile(file);
  return harness.readEventFile(file, whole.startUs, whole.endUs - whole.startUs).events;
}

// The frame of the window before the one now shown equals the events
// drawn; returns the frame's time.
function showsWindow(events, from, width, height) {
  const frame = addon.getLatestPlaybackFrame();
  assert.deepEqual(frameBytes(frame), drawFrame(eventsIn(events, from, 33333), width, height), `window from ${from}`);
  return frame.timestampUs;
}

test('the real evt3 bag shows, seeks and steps to the frames of its events', { skip: skipWithout('ros2_evt3_triggers.db3') }, () => {
  const file = realBag('ros2_evt3_triggers.db3');
  const { width, height, firstUs } = realRecording('ros2_evt3_triggers.db3');
  addon.openPlayback(file);
  const events = everyEvent(file);
  showsWindow(events, firstUs, width, height);
  const at = 14800001;
  assert.equal(addon.setPlaybackState('pause', at), true);
  assert.equal(showsWindow(events, at, width, height), at + 33333);
  assert.equal(addon.stepPlaybackFrame(1), true);
  assert.equal(showsWindow(events, at + 33333, width, height), at + 66666);
});

test('the real libcaer bag: Unix times continuous across the rollover', { skip: skipWithout('ros2_libcaer_rollover.db3') }, () => {
  const file = realBag('ros2_libcaer_rollover.db3');
  const { width, height, firstUs } = realRecording('ros2_libcaer_rollover.db3');
  addon.openPlayback(file);
  const events = everyEvent(file);
  const steps = events.slice(1).map(([t], i) => t - events[i][0]);
  assert.ok(steps.every((s) => s >= 0 && s < 100000), 'in time order, no wrap counted twice');
  showsWindow(events, firstUs, width, height);
});

const WIDTH = 80;
const HEIGHT = 60;

// 9000 events over 0.5 s, a few at the same pixel in a window.
function recording(start) {
  const events = [];
  for (let i = 0; i < 9000; ++i) events.push([start + i * 53, (i * 7) % WIDTH, (i * 11) % HEIGHT, i % 3 === 0 ? 0 : 1]);
  return events;
}

const CODEC_BAGS = [
  { name: 'SQLite, evt3', write: writeRos2Db3, encoding: 'evt3', start: 5000123 },
  { name: 'MCAP with LZ4 chunks, evt3', write: writeRos2Mcap, encoding: 'evt3', start: 5000123, compression: 'lz4' },
  { name: 'MCAP with zstd chunks, libcaer', write: writeRos2Mcap, encoding: 'libcaer', start: 1702309120762236, compression: 'zstd' },
  { name: 'SQLite, libcaer_cmp', write: writeRos2Db3, encoding: 'libcaer_cmp', start: 1744227144732712 },
];

for (const bag of CODEC_BAGS) {
  test(`a bag of the test codec (${bag.name}) opens, plays, seeks and steps exactly`, () => {
    const events = recording(bag.start);
    const end = events.at(-1)[0] + 1;
    const triggers = bag.encoding === 'evt3' ? [[bag.start + 100000, 2, 1], [bag.start + 100500, 2, 0]] : [];
    const file = harness.tempFile(`bag-${bag.encoding}.${bag.write === writeRos2Db3 ? 'db3' : 'mcap'}`);
    bag.write(file, {
      width: WIDTH, height: HEIGHT, events, triggers, encoding: bag.encoding, packetWords: 700, packetEvents: 400,
      compression: bag.compression || '', chunkBytes: 20000,
    });
    assert.deepEqual(addon.openPlayback(file), {
      eventFilePath: file, width: WIDTH, height: HEIGHT, startTimestampUs: bag.start, endTimestampUs: end, eventCount: events.length,
    });
    assert.equal(showsWindow(events, bag.start, WIDTH, HEIGHT), bag.start + 33333);
    const timeline = addon.getPlaybackTimeline();
    const slices = timeline.filter((e) => !e.hasTrigger);
    slices.forEach((e, k) => assert.equal(e.timestampUs, Math.min(bag.start + 33333 * (k + 1), end)));
    assert.equal(slices.reduce((sum, e) => sum + e.eventCount, 0), events.length);
    assert.deepEqual(timeline.filter((e) => e.hasTrigger).map((e) => [e.timestampUs, e.triggerId]),
      triggers.filter(([, , edge]) => edge === 1).map(([t, id]) => [t, id]));
    const at = bag.start + 200001;
    assert.equal(addon.setPlaybackState('pause', at), true);
    assert.equal(showsWindow(events, at, WIDTH, HEIGHT), at + 33333);
    assert.equal(addon.stepPlaybackFrame(1), true);
    assert.equal(showsWindow(events, at + 33333, WIDTH, HEIGHT), at + 66666);
    assert.equal(addon.stepPlaybackFrame(-1), true);
    assert.equal(showsWindow(events, at, WIDTH, HEIGHT), at + 33333);
  });
}

test('a bag whose packets no reader takes is refused and leaves no file open', () => {
  const file = harness.tempFile('bag-mono.mcap');
  // Not a format the codec writes: evt3 packets renamed in the bytes.
  const bytes = harness.encodeEventFile('ros2-mcap', { width: WIDTH, height: HEIGHT, events: recording(1000), encoding: 'evt3' });
  const renamed = Buffer.from(bytes.toString('latin1').replaceAll('evt3\0', 'mono\0'), 'latin1');
  assert.notDeepEqual(renamed, bytes);
  fs.writeFileSync(file, renamed);
  assert.throws(() => addon.openPlayback(file), { message: `failed to open playback file: ${file}` });
  assert.equal(addon.getPlaybackStatus().loaded, false);
});
