'use strict';
// Synthetic event files for the stress, soak and fault tests: an EVT 3.0
// recording of a given length, written the way a camera streams (a
// TIME_HIGH for every unit, one event word each), and files of random bytes
// behind a valid header of each format.
const fs = require('fs');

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

function evt3Header(width, height) {
  return Buffer.from(`% evt 3.0\n% format EVT3;height=${height};width=${width}\n% end\n`);
}

// EVT 3.0 bytes holding `eventsPerMs` events in every millisecond of
// [startUs, startUs + durationUs), at random pixels.
function syntheticEvt3({ width = 64, height = 48, durationUs = 1000000, eventsPerMs = 10, startUs = 0, seed = 1 }) {
  const random = makeRandom(seed);
  const milliseconds = Math.ceil(durationUs / 1000);
  // Per millisecond at most: TIME_HIGH, TIME_LOW, and an ADDR_Y + ADDR_X per event.
  const words = new Uint16Array(milliseconds * (2 + 2 * eventsPerMs));
  let n = 0;
  let high = -1;
  for (let m = 0; m < milliseconds; m += 1) {
    const t = startUs + m * 1000;
    const unit = Math.floor(t / 4096);
    if (unit !== high) {
      high = unit;
      words[n++] = 0x8000 | (unit & 0xfff);
    }
    words[n++] = 0x6000 | (t & 0xfff);
    for (let i = 0; i < eventsPerMs; i += 1) {
      const r = random();
      words[n++] = 0x0000 | ((r >>> 11) % height);
      words[n++] = 0x2000 | ((r & 1) << 11) | ((r >>> 1) % width);
    }
  }
  const body = Buffer.from(words.buffer, 0, n * 2);
  return Buffer.concat([evt3Header(width, height), body]);
}

function writeSyntheticEvt3(file, options) {
  const bytes = syntheticEvt3(options);
  fs.writeFileSync(file, bytes);
  return bytes.length;
}

// The headers after which random bytes are the data of each format.
const headers = {
  evt3: () => evt3Header(640, 480),
  evt2: () => Buffer.from('% evt 2.0\n% format EVT2;height=480;width=640\n% end\n'),
  dat: () => Buffer.concat([Buffer.from('% Data file containing CD events\n% Version 2\n% Width 640\n% Height 480\n'), Buffer.from([0, 8])]),
  text: () => Buffer.from('# width=640 height=480\nt,x,y,p\n'),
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
