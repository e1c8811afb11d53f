'use strict';
// A file opened again takes the timeline kept beside the driver's index of
// it instead of reading the file: entry for entry the one the build made.
// Through scripted readers that keep attachments (the reads the reader
// sees, and every kind of kept timeline that does not fit, which is built
// again), and through the driver's own index cache on real files (kept
// across opens, a file changed since, a cache that cannot be written).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { addon, harness } = require('./support/harness');
const { writeEvt2, writeEvt3, writeDat, writeAedat4, writeRos2Db3, writeRos2Mcap, writeHdf5 } = require('./support/event_files');
const { scriptedFile, readerCalls, spreadEvents } = require('./support/playback');

const NAME = 'quorvel_native.timeline';
const WIDTH = 64;
const HEIGHT = 48;
const START = 1000000;
const SLICE = 33333;

// One reader reads the whole span, so that its reads come in one order.
process.env.QUORVEL_OPEN_THREADS = '1';
test.beforeEach(() => harness.reset());
test.after(() => {
  delete process.env.QUORVEL_OPEN_THREADS;
});

const spread = (from, spanUs, count) => spreadEvents(from, spanUs, count, WIDTH, HEIGHT);

const TRIGGERS = [[START + 5, 3, 1], [START + SLICE + 7, 200, 1], [START + 2 * SLICE, 1, 0], [START + 40 * SLICE, 5, 1]];

// --- the addon's side, on scripted readers -----------------------------------

function keeping(name, extra = {}) {
  const events = spread(START, 2e6, 3000).map(([t, x, y, p]) => [t, x % 4, y % 2, p]);
  return scriptedFile(name, { start: START, end: START + 2e6, triggers: TRIGGERS, attachments: true, ...extra }, events);
}

function open(file) {
  harness.clearCalls();
  const opened = addon.openPlayback(file);
  return { opened, timeline: addon.getPlaybackTimeline(), calls: readerCalls(file) };
}

const reads = (calls) => calls.filter((c) => /^(readNext|addTriggerCallback|removeTriggerCallback)/.test(c));

test('a timeline kept beside the index is taken instead of reading the file', () => {
  const file = keeping('kept.raw');
  const built = open(file);
  assert.ok(reads(built.calls).length > 60, 'the first open reads the file slice by slice');
  assert.ok(built.calls.includes(`attachment ${NAME}`));
  const kept = harness.readerAttachments(file)[NAME];
  assert.ok(kept && built.calls.includes(`keepAttachment ${NAME} ${kept.length}`), 'the build is kept');
  assert.ok(built.timeline.some((e) => e.hasTrigger && e.triggerId === -56), 'trigger entries among the slices');

  const again = open(file);
  assert.deepEqual(again.timeline, built.timeline, 'entry for entry');
  assert.deepEqual(again.opened, built.opened);
  assert.deepEqual(reads(again.calls), [], 'nothing read for the timeline');
  assert.ok(!again.calls.some((c) => c.startsWith('keepAttachment')), 'nothing kept again');
  // Then, as after a build: back at the start, and the first frame drawn.
  const afterAttachment = again.calls.slice(again.calls.indexOf(`attachment ${NAME}`) + 1);
  assert.deepEqual(afterAttachment.slice(0, 2), [`seek ${START}`, `readRange ${START} ${SLICE}`]);
  assert.equal(addon.getLatestPlaybackFrame().sequence, 1);
});

// Changes the kept bytes: the facts begin after the 8 bytes of the layout's
// name, the entries after 52 bytes, 16 bytes each.
function changed(bytes, at, value) {
  const copy = Buffer.from(bytes);
  copy[at] = value === undefined ? copy[at] ^ 1 : value;
  return copy;
}

test('a kept timeline that does not fit this open is built again and kept anew', () => {
  const cases = [
    { name: 'empty', change: () => Buffer.alloc(0) },
    { name: 'cut short', change: (b) => b.subarray(0, b.length - 5) },
    { name: 'an entry short', change: (b) => b.subarray(0, b.length - 16) },
    { name: 'a byte more', change: (b) => Buffer.concat([b, Buffer.from([0])]) },
    { name: 'another layout', change: (b) => changed(b, 7, 2) },
    { name: 'another start', change: (b) => changed(b, 8) },
    { name: 'another end', change: (b) => changed(b, 16) },
    { name: 'another slice length', change: (b) => changed(b, 24) },
    { name: 'another event count', change: (b) => changed(b, 32) },
    { name: 'another sensor', change: (b) => changed(b, 40) },
    { name: 'another entry count', change: (b) => changed(b, 44) },
    { name: 'a trigger flag that is neither', change: (b) => changed(b, 52 + 12, 2) },
    { name: 'the spare byte used', change: (b) => changed(b, 52 + 15, 1) },
  ];
  for (const [index, c] of cases.entries()) {
    const file = keeping(`misfit-${index}.raw`);
    const built = open(file);
    const kept = harness.readerAttachments(file)[NAME];
    harness.setReaderAttachment(file, NAME, c.change(kept));
    const again = open(file);
    assert.deepEqual(again.timeline, built.timeline, c.name);
    assert.deepEqual(reads(again.calls), reads(built.calls), `${c.name}: read again, as the first time`);
    assert.deepEqual(harness.readerAttachments(file)[NAME], kept, `${c.name}: kept anew`);
  }
});

test('a reader that cannot keep the timeline builds it at every open', () => {
  const file = keeping('unkept.raw', { keepFails: true });
  const built = open(file);
  const again = open(file);
  assert.deepEqual(again.timeline, built.timeline);
  assert.deepEqual(reads(again.calls), reads(built.calls));
  assert.ok(again.calls.includes(`keepAttachment ${NAME} ${52 + 16 * built.timeline.length}`));
});

test('a reader without attachments is asked for none', () => {
  const file = scriptedFile('plain.raw', { start: START, end: START + 1e6 }, spread(START, 1e6, 100).map(([t]) => [t, 1, 1, 1]));
  const first = open(file);
  const again = open(file);
  assert.deepEqual(again.timeline, first.timeline);
  assert.ok(!again.calls.some((c) => /attachment/i.test(c)));
  assert.deepEqual(reads(again.calls), reads(first.calls));
});

// --- the driver's index cache, on real files ---------------------------------

function cacheFolder(name) {
  const folder = path.join(path.dirname(harness.tempFile('marker')), name);
  fs.rmSync(folder, { recursive: true, force: true });
  return folder;
}

// On the machine's threads, as an open of the viewer would be; the
// setting before (the tests' own, off) is put back after.
function withCache(folder, action) {
  const before = process.env.QUORVEL_CACHE_DIR;
  process.env.QUORVEL_CACHE_DIR = folder;
  delete process.env.QUORVEL_OPEN_THREADS;
  try {
    return action();
  } finally {
    if (before === undefined) delete process.env.QUORVEL_CACHE_DIR;
    else process.env.QUORVEL_CACHE_DIR = before;
    process.env.QUORVEL_OPEN_THREADS = '1';
  }
}

// The open's answer and timeline, the file closed again after.
function openAndClose(file) {
  const opened = addon.openPlayback(file);
  const timeline = addon.getPlaybackTimeline();
  addon.shutdown();
  return { opened, timeline };
}

const entries = (folder) => (fs.existsSync(folder) ? fs.readdirSync(folder).map((name) => path.join(folder, name)) : []);

test('real files: the timeline kept in the index cache is the one the build makes', () => {
  // AEDAT 4 without triggers: a file with triggers keeps no entry.
  const files = [
    ['EVT 3.0 with triggers', writeEvt3, 'kept.evt3', { triggers: TRIGGERS }],
    ['EVT 2.0 with triggers', writeEvt2, 'kept.evt2', { triggers: TRIGGERS }],
    ['DAT', writeDat, 'kept.dat', {}],
    ['AEDAT 4', writeAedat4, 'kept.aedat4', {}],
    ['ROS 2 bag, SQLite, evt3 with triggers', writeRos2Db3, 'kept.db3', { triggers: TRIGGERS, encoding: 'evt3' }],
    ['ROS 2 bag, MCAP, libcaer', writeRos2Mcap, 'kept.mcap', { encoding: 'libcaer' }],
    ['HDF5', writeHdf5, 'kept.h5', {}],
  ];
  for (const [name, write, base, options] of files) {
    const file = harness.tempFile(base);
    write(file, { width: WIDTH, height: HEIGHT, events: spread(START, 3e6, 40000), ...options });
    const folder = cacheFolder(`cache-${base}`);
    const uncached = withCache('off', () => openAndClose(file));
    const built = withCache(folder, () => openAndClose(file));
    assert.deepEqual(built, uncached, name);
    const [entry] = entries(folder);
    assert.ok(entry && entries(folder).length === 1, `${name}: one entry`);
    // Marked long unused: an open that takes the entry marks it used again,
    // and one that took the timeline keeps nothing, so the entry is the
    // same file.
    fs.utimesSync(entry, new Date(2000, 0, 1), new Date(2000, 0, 1));
    const { ino } = fs.statSync(entry);
    const again = withCache(folder, () => openAndClose(file));
    assert.deepEqual(again, uncached, `${name}: from the cache`);
    const after = fs.statSync(entry);
    assert.ok(after.mtimeMs > new Date(2001, 0, 1).getTime(), `${name}: the entry was used`);
    if (process.platform !== 'win32') assert.equal(after.ino, ino, `${name}: and not written again`);
  }
});

test('real files: a file changed since is read afresh, and an unwritable cache costs only the cache', () => {
  const file = harness.tempFile('changed.evt3');
  write3(file, spread(START, 3e6, 30000));
  const folder = cacheFolder('cache-changed');
  withCache(folder, () => openAndClose(file));
  write3(file, spread(START + 500000, 2e6, 20000));
  const uncached = withCache('off', () => openAndClose(file));
  assert.deepEqual(withCache(folder, () => openAndClose(file)), uncached, 'the file as it is now');

  const plain = harness.tempFile('not-a-folder');
  fs.writeFileSync(plain, 'x');
  for (const setting of [path.join(plain, 'cache'), plain]) {
    assert.deepEqual(withCache(setting, () => openAndClose(file)), uncached, setting);
    assert.deepEqual(withCache(setting, () => openAndClose(file)), uncached, `${setting}, again`);
  }
  assert.equal(fs.readFileSync(plain, 'utf8'), 'x');
});

function write3(file, events) {
  writeEvt3(file, { width: WIDTH, height: HEIGHT, events, triggers: [[events[10][0], 2, 1]] });
}
