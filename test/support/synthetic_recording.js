'use strict';
// Synthetic event files for the stress, soak and fault tests: an EVT 3.0
// recording of a given length, written by the test codec the way a camera
// streams (a TIME_HIGH for every unit, one event word each), and files of
// random bytes behind a valid header of each format.
const fs = require('fs');
const { harness } = require('./harness');

// A generator of our own, so that a failing case replays the same bytes.
function makeRandom(seed) {
  let state = seed >>> 0 || 1;
  return () => {
    state ^= state << 13;
    state >>>= 0;
    state ^= state >>> 17;
    state ^= state << 5;
    state >>>= 0;
    return state;
  };
}

const RECORD_BYTES = 16;

// EVT 3.0 bytes holding `eventsPerMs` events in every millisecond of
// [startUs, startUs + durationUs), at random pixels.
function syntheticEvt3({ width = 64, height = 48, durationUs = 1000000, eventsPerMs = 10, startUs = 0, seed = 1 }) {
  const random = makeRandom(seed);
  const milliseconds = Math.ceil(durationUs / 1000);
  // Packed records, so that millions of events cost little on the way.
  const events = new ArrayBuffer(milliseconds * eventsPerMs * RECORD_BYTES);
  const view = new DataView(events);
  let at = 0;
  for (let m = 0; m < milliseconds; m += 1) {
    const t = BigInt(startUs + m * 1000);
    for (let i = 0; i < eventsPerMs; i += 1) {
      const r = random();
      view.setBigUint64(at, t, true);
      view.setUint16(at + 8, (r >>> 1) % width, true);
      view.setUint16(at + 10, (r >>> 11) % height, true);
      view.setUint8(at + 12, r & 1);
      at += RECORD_BYTES;
    }
  }
  return harness.encodeEventFile('evt3', { width, height, events, keepAliveUnits: 1 });
}

function writeSyntheticEvt3(file, options) {
  const bytes = syntheticEvt3(options);
  fs.writeFileSync(file, bytes);
  return bytes.length;
}

// The headers after which random bytes are the data of each format: the
// codec's file of no events.
const headers = {
  evt3: () => harness.encodeEventFile('evt3', { width: 640, height: 480 }),
  evt2: () => harness.encodeEventFile('evt2', { width: 640, height: 480 }),
  dat: () => harness.encodeEventFile('dat', { width: 640, height: 480 }),
  text: () => harness.encodeEventFile('text', { width: 640, height: 480 }),
  evt21: () => harness.encodeEventFile('evt21', { width: 640, height: 480 }),
  // The IOHeader without a data table: the random bytes are its packets.
  aedat4: () => harness.encodeEventFile('aedat4', { width: 640, height: 480, dataTable: false }),
};

// `size` bytes: a valid header of `format`, then random bytes. For text the
// random part is random lines of four numbers, since random bytes are not
// text: random times, as a file of garbled digits would hold.
function randomBytesBehindHeader(format, size, seed) {
  const random = makeRandom(seed);
  const header = headers[format]();
  if (format === 'text') {
    const lines = [];
    let length = header.length;
    while (length < size) {
      const line = `${random() * 4096 + (random() % 4096)},${random() % 640},${random() % 480},${random() & 1}\n`;
      lines.push(line);
      length += line.length;
    }
    return Buffer.concat([header, Buffer.from(lines.join(''))]).subarray(0, size);
  }
  const body = Buffer.alloc(Math.max(0, size - header.length));
  for (let i = 0; i < body.length; i += 4) {
    const r = random();
    for (let k = 0; k < 4 && i + k < body.length; k += 1) body[i + k] = (r >>> (8 * k)) & 0xff;
  }
  return Buffer.concat([header, body]);
}

module.exports = { makeRandom, syntheticEvt3, writeSyntheticEvt3, randomBytesBehindHeader, formats: Object.keys(headers) };
