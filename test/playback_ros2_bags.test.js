'use strict';
// Playback of ROS 2 bags of EventPackets: the two real bags of
// ../shared/real (every fact of its FACTS.md that the addon and the
// driver's reader show: sensor, span, counts, checksums, the trigger), and
// bags the test codec writes in both containers with evt3 and libcaer
// packets, played, stepped and sought exactly; a bag of packets no reader
// takes is refused and leaves nothing open.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { addon, harness } = require('./support/harness');
const { writeRos2Db3, writeRos2Mcap } = require('./support/event_files');
const { drawFrame, eventsIn, frameBytes } = require('./support/playback');
const { realRecordingsDir } = require('./support/real_recordings');

test.beforeEach(() => harness.reset());

const realDir = realRecordingsDir();
const realBag = (name) => (realDir && fs.existsSync(path.join(realDir, name)) ? path.join(realDir, name) : null);
const skipWithout = (name) => (realBag(name) ? false : `no real recording ${name} in ../shared/real`);

// The sums the source projects' tests check, over every event the driver
// reads; t in ns from microseconds plus `nsRemainder`, modulo 2^64.
function sums(events, nsRemainder = 0n) {
  let t = 0n;
  let x = 0;
  let y = 0;
  let on = 0;
  for (const [time, ex, ey, p] of events) {
    t += BigInt(time) * 1000n + nsRemainder;
    x += ex;
    y += ey;
    on += p;
  }
  return { count: events.length, t: t % 2n ** 64n, x, y, on };
}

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

test('the real evt3 bag: its sensor, span, events, checksums and trigger', { skip: skipWithout('ros2_evt3_triggers.db3') }, () => {
  const file = realBag('ros2_evt3_triggers.db3');
  assert.deepEqual(addon.openPlayback(file), {
    eventFilePath: file, width: 1280, height: 720, startTimestampUs: 14224870, endTimestampUs: 15476188, eventCount: 82469,
  });
  const events = everyEvent(file);
  assert.deepEqual(sums(events), { count: 82469, t: 1222326831810000n, x: 42078718, y: 31656267, on: 41439 });
  const timeline = addon.getPlaybackTimeline();
  assert.equal(timeline.filter((e) => !e.hasTrigger).reduce((sum, e) => sum + e.eventCount, 0), 82469);
  // The timeline lists rising edges: the one at 14549491 of channel 0 (the
  // falling edge at 14547491 is not listed).
  assert.deepEqual(timeline.filter((e) => e.hasTrigger).map((e) => [e.timestampUs, e.triggerId, e.triggerPolarity]),
    [[14549491, 0, 1]]);
  showsWindow(events, 14224870, 1280, 720);
  const at = 14800001;
  assert.equal(addon.setPlaybackState('pause', at), true);
  assert.equal(showsWindow(events, at, 1280, 720), at + 33333);
  assert.equal(addon.stepPlaybackFrame(1), true);
  assert.equal(showsWindow(events, at + 33333, 1280, 720), at + 66666);
});

test('the real libcaer bag: Unix times continuous across the rollover, and its checksums',
  { skip: skipWithout('ros2_libcaer_rollover.db3') }, () => {
    const file = realBag('ros2_libcaer_rollover.db3');
    assert.deepEqual(addon.openPlayback(file), {
      eventFilePath: file, width: 640, height: 480, startTimestampUs: 1702309120762236, endTimestampUs: 1702309122762223,
      eventCount: 334331,
    });
    const events = everyEvent(file);
    // Each packet's time_base ends in 18 ns, which microseconds drop.
    assert.deepEqual(sums(events, 18n), { count: 334331, t: 15762826572202229126n, x: 111651612, y: 82801007, on: 181908 });
    const steps = events.slice(1).map(([t], i) => t - events[i][0]);
    assert.ok(steps.every((s) => s >= 0 && s < 100000), 'in time order, no wrap counted twice');
    const timeline = addon.getPlaybackTimeline();
    assert.equal(timeline.reduce((sum, e) => sum + e.eventCount, 0), 334331);
    assert.deepEqual(timeline.filter((e) => e.hasTrigger), []);
    showsWindow(events, 1702309120762236, 640, 480);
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
