'use strict';
// Test support: loads the addon under test and its test-only companion, the
// harness, which plugs scripted cameras and scripted file readers into the
// driver that both share.
//
//   const { addon, harness } = require('./support/harness');
//   harness.reset();
//   harness.addCamera({ serial: 'S1', width: 4, height: 2 });
//   addon.openCamera('S1');
//   harness.deliverEvents('S1', [[0, 1, 1, 1], [33000, 2, 1, 0]]);
//   harness.calls('camera S1')   // ['open', 'getWidth', 'getHeight', ...]
const fs = require('fs');
const os = require('os');
const path = require('path');

const binaryDir = process.env.QUORVEL_NATIVE_BINARY_DIR || path.join(__dirname, '..', '..', 'build', 'Release');
// A test run directly (node --test test/...) neither reads nor fills the
// user's index cache either: the tests of the cache set folders of their own.
if (process.env.QUORVEL_CACHE_DIR === undefined) process.env.QUORVEL_CACHE_DIR = 'off';
const native = require(path.join(binaryDir, 'quorvel_test_harness.node'));
// The addon counts its live frame rate and paces its playback worker on the
// clock offered here when it loads (so a test file requires this before the
// addon): the harness's test clock, which runs with the steady clock until a
// test holds it.
globalThis['quorvel_native.clockOffer'] = native.clockOffer();
const addon = require(path.join(__dirname, '..', '..'));
// A thread of the addon inside a delay on the held clock (a scripted read
// the worker began after the test moved the clock through its wait) would
// keep the addon's stop for the clock's patience: the clock runs again
// before the addon stops its threads, here and in reset().
process.on('exit', () => native.releaseClock());

const RECORD_BYTES = 16;

// [[t, x, y, polarity], ...] (t a number or a BigInt) as packed EventRecords.
function packEvents(events) {
  const buffer = new ArrayBuffer(events.length * RECORD_BYTES);
  const view = new DataView(buffer);
  events.forEach(([t, x, y, p], i) => {
    const at = i * RECORD_BYTES;
    view.setBigUint64(at, BigInt(t), true);
    view.setUint16(at + 8, x, true);
    view.setUint16(at + 10, y, true);
    view.setUint8(at + 12, p);
  });
  return buffer;
}

function unpackEvents(buffer) {
  const view = new DataView(buffer);
  const events = [];
  for (let at = 0; at + RECORD_BYTES <= buffer.byteLength; at += RECORD_BYTES) {
    events.push([Number(view.getBigUint64(at, true)), view.getUint16(at + 8, true), view.getUint16(at + 10, true),
      view.getUint8(at + 12)]);
  }
  return events;
}

let tempDir = null;
// A real file for a scripted reader to claim: the addon checks that a
// playback path exists before it asks the driver.
function tempFile(name = 'scripted.raw') {
  if (!tempDir) {
    tempDir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-test-'));
    // Each test file is a process of its own; without this every run
    // leaves a folder behind.
    const made = tempDir;
    process.on('exit', () => {
      try {
        fs.rmSync(made, { recursive: true, force: true });
      } catch {
        // A file still open (Windows refuses to delete those) stays behind.
      }
    });
  }
  const file = path.join(tempDir, name);
  fs.writeFileSync(file, '');
  return file;
}

const harness = {
  reset() {
    native.releaseClock();
    addon.shutdown();
    native.reset();
  },
  addCamera(script) {
    native.addCamera(JSON.stringify(script));
  },
  updateCamera(serial, patch) {
    native.updateCamera(serial, JSON.stringify(patch));
  },
  // Delivers one batch on the camera's driver thread and waits for it;
  // returns how many event callbacks ran.
  deliverEvents(serial, events) {
    return native.deliverEvents(serial, events instanceof ArrayBuffer ? events : packEvents(events));
  },
  deliverStatistics(serial, bytesPerSecond, eventsPerSecond) {
    return native.deliverStatistics(serial, bytesPerSecond, eventsPerSecond);
  },
  // Registers a scripted reader for `file` (a path from tempFile()).
  addReader(file, script, events) {
    native.addReader(file, JSON.stringify(script), events ? packEvents(events) : undefined);
  },
  // What the scripted readers of `file` keep as attachments: {name: Buffer}.
  readerAttachments(file) {
    return Object.fromEntries(Object.entries(native.readerAttachments(file)).map(([name, bytes]) => [name, Buffer.from(bytes)]));
  },
  setReaderAttachment(file, name, bytes) {
    const copy = Uint8Array.from(bytes);
    native.setReaderAttachment(file, name, copy.buffer);
  },
  // The logged driver calls, or only those that start with `prefix`, with
  // the prefix taken off.
  calls(prefix) {
    const all = native.calls();
    if (!prefix) return all;
    return all.filter((entry) => entry.startsWith(prefix + ' ')).map((entry) => entry.slice(prefix.length + 1));
  },
  clearCalls() {
    native.clearCalls();
  },
  // Batches that the camera's "autoStream" has delivered so far, over all
  // its opens.
  streamedBatches(serial) {
    return native.streamedBatches(serial);
  },
  // The test clock, which times the scripted readers' delays, the addon's
  // live frame rate and playback pacing, and the streams of the driver's
  // virtual cameras opened while it is held. Held, it stands still until
  // advanced, so that a test moves time on instead of sleeping; a delay
  // taken on this (the JavaScript) thread moves it on by itself, one taken
  // on another thread waits for advanceClock(). reset() lets it run again.
  holdClock() {
    native.holdClock();
  },
  advanceClock(ms) {
    native.advanceClock(ms);
  },
  // Moves the held clock on by `ms` in steps of `stepMs`, each once the
  // camera stream has delivered what the step reached: as if that much time
  // passed with the stream keeping pace.
  runClock(ms, stepMs = 2) {
    native.runClock(ms, stepMs);
  },
  // Ends every delay now waiting on the held clock by moving the clock to
  // the latest of their ends; answers how many were waiting.
  advanceThroughDelays() {
    return native.advanceThroughDelays();
  },
  // How many delays wait on the held clock now for a time it has not
  // reached (the playback worker's wait for its next frame is one).
  waitingDelays() {
    return native.waitingDelays();
  },
  // What the test clock reads, in milliseconds.
  clockNowMs() {
    return native.clockNowMs();
  },
  packEvents,
  tempFile,
  // Reads `file` with the driver's own event-file reader: {width, height,
  // startUs, endUs, eventCount, events}, where `events` are those of
  // [startUs, startUs + durationUs) as [[t, x, y, polarity], ...]; null when
  // no reader knows the file.
  readEventFile(file, startUs = 0, durationUs = 0) {
    const result = native.readEventFile(file, startUs, durationUs);
    return result && { ...result, events: unpackEvents(result.events) };
  },
  // The test codec, written from the format notes and never through the
  // driver: the bytes of a whole file of `format` ('evt3', 'evt2', 'evt21',
  // 'dat', 'text', 'aedat4') holding `events` ([[t, x, y, p], ...] in the order to write, or
  // packed records) and `triggers` ([[t, channel, value], ...]), with the
  // format's options (quorvel_driver/tests/codec/*_codec.h), as a Buffer.
  encodeEventFile(format, { events = [], ...options }) {
    const packed = events instanceof ArrayBuffer ? events : packEvents(events);
    return Buffer.from(native.encodeEventFile(format, JSON.stringify(options), packed));
  },
  // What the test codec reads in `bytes` (of 'evt3', 'evt2', 'dat' or
  // 'text'): {width, height, events, triggers}, each item at the time its
  // words give it, in file order.
  decodeEventFile(format, bytes) {
    const view = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
    const result = native.decodeEventFile(format, view);
    return { ...result, events: unpackEvents(result.events), triggers: JSON.parse(result.triggers) };
  },
};

module.exports = { addon, harness };
