'use strict';
// Writes the seed corpus of the file-reader fuzz targets: a few small valid
// files per format, each showing the words a reader must handle (vectors,
// triggers, wraps, time jumps, comments, a cut-off last word), so that the
// fuzzer starts from deep inside the decoders instead of at the header.
//   node fuzz/make_corpus.js      (rewrites fuzz/corpus/<format>/)
//   node fuzz/make_corpus.js --large DIR
// The small files are committed; rerun only when a seed should change. The
// large ones (about 100 kB, so that a file spans several of the readers'
// 32 KiB index chunks and the fuzzer mutates across chunk boundaries) are
// written by scripts/fuzz.js into its build folder before each run. AEDAT 4
// packets are compressed, so its seeds come from a program of the fuzz
// build instead (fuzz/aedat4_seeds.cpp, through the test codec).
const fs = require('fs');
const path = require('path');

const corpusDir = path.join(__dirname, 'corpus');

// A generator of our own, so that the seeds are the same on every machine.
function makeRandom(seed) {
  let state = seed >>> 0;
  return (bound) => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state % bound;
  };
}

function words16(list) {
  const buffer = Buffer.alloc(list.length * 2);
  list.forEach((w, i) => buffer.writeUInt16LE(w & 0xffff, i * 2));
  return buffer;
}

function words32(list) {
  const buffer = Buffer.alloc(list.length * 4);
  list.forEach((w, i) => buffer.writeUInt32LE(w >>> 0, i * 4));
  return buffer;
}

// EVT 3.0: word type in bits 15..12.
const evt3 = {
  header: (width, height) => `% evt 3.0\n% format EVT3;height=${height};width=${width}\n% end\n`,
  addrY: (y) => (0x0 << 12) | (y & 0x7ff),
  addrX: (x, p) => (0x2 << 12) | (p << 11) | (x & 0x7ff),
  vectBaseX: (x, p) => (0x3 << 12) | (p << 11) | (x & 0x7ff),
  vect12: (mask) => (0x4 << 12) | (mask & 0xfff),
  vect8: (mask) => (0x5 << 12) | (mask & 0xff),
  timeLow: (t) => (0x6 << 12) | (t & 0xfff),
  continued4: (v) => (0x7 << 12) | (v & 0xf),
  timeHigh: (t) => (0x8 << 12) | ((t >>> 12) & 0xfff),
  padding: () => 0x9 << 12,
  trigger: (id, value) => (0xa << 12) | ((id & 0xf) << 8) | (value & 1),
  others: (subtype) => (0xe << 12) | (subtype & 0xfff),
  continued12: (v) => (0xf << 12) | (v & 0xfff),
};

// Events in time order as EVT 3.0 words, the way a camera sends them.
function evt3Stream(random, { width, height, count, firstTime, gapEvery = 0 }) {
  const out = [];
  let t = firstTime;
  let high = -1;
  let low = -1;
  let row = -1;
  for (let i = 0; i < count; i += 1) {
    t += random(40);
    if (gapEvery && i % gapEvery === gapEvery - 1) t += 20000000; // past a wrap of the 24-bit time
    // Every TIME_HIGH value in between, as a camera would send them, so the
    // time base moves in plausible steps.
    const targetHigh = Math.floor(t / 4096);
    if (high < 0) {
      out.push(evt3.timeHigh(t));
    } else if (targetHigh - high <= 16) {
      for (let h = high + 1; h <= targetHigh; h += 1) out.push(evt3.timeHigh(h * 4096));
    } else {
      // A gap: hops of less than half the time range, each sent three
      // times, which is what a reader needs to believe a jump.
      for (let h = high; h < targetHigh; ) {
        h = Math.min(h + 2047, targetHigh);
        out.push(evt3.timeHigh(h * 4096), evt3.timeHigh(h * 4096), evt3.timeHigh(h * 4096));
      }
    }
    high = targetHigh;
    if ((t & 0xfff) !== low) {
      low = t & 0xfff;
      out.push(evt3.timeLow(t));
    }
    const y = random(height);
    if (y !== row) {
      row = y;
      out.push(evt3.addrY(y));
    }
    const p = random(2);
    const kind = random(6);
    if (kind === 0) {
      out.push(evt3.vectBaseX(random(Math.max(1, width - 20)), p), evt3.vect12(random(4096)), evt3.vect8(random(256)));
    } else if (kind === 1) {
      out.push(evt3.trigger(random(16), random(2)));
    } else if (kind === 2) {
      out.push(evt3.others(random(4096)), evt3.continued12(random(4096)), evt3.continued4(random(16)));
    } else {
      out.push(evt3.addrX(random(width), p));
    }
  }
  return out;
}

// EVT 2.0: word type in bits 31..28.
const evt2 = {
  header: (width, height) => `% evt 2.0\n% format EVT2;height=${height};width=${width}\n% end\n`,
  timeHigh: (t) => ((0x8 << 28) | (Math.floor(t / 64) & 0x0fffffff)) >>> 0,
  event: (on, t, x, y) => (((on ? 1 : 0) << 28) | ((t & 0x3f) << 22) | ((x & 0x7ff) << 11) | (y & 0x7ff)) >>> 0,
  trigger: (t, id, value) => ((0xa << 28) | ((t & 0x3f) << 22) | ((id & 0x1f) << 8) | (value & 1)) >>> 0,
  others: (v) => ((0xe << 28) | (v & 0x0fffffff)) >>> 0,
  continued: (v) => ((0xf << 28) | (v & 0x0fffffff)) >>> 0,
};

function evt2Stream(random, { width, height, count, firstTime }) {
  const out = [];
  let t = firstTime;
  let high = -1;
  for (let i = 0; i < count; i += 1) {
    t += random(30);
    const targetHigh = Math.floor(t / 64);
    if (targetHigh !== high) {
      high = targetHigh;
      out.push(evt2.timeHigh(t));
    }
    const kind = random(8);
    if (kind === 0) out.push(evt2.trigger(t, random(32), random(2)));
    else if (kind === 1) out.push(evt2.others(random(1 << 28)), evt2.continued(random(1 << 28)));
    else out.push(evt2.event(random(2) === 1, t, random(width), random(height)));
  }
  return out;
}

// EVT 2.1: 64-bit words, type in bits 63..60; an event word holds a row of
// 32 pixels as a mask.
const evt21 = {
  header: (width, height, name = 'EVT21') => `% evt 2.1\n% format ${name};height=${height};width=${width}\n% end\n`,
  timeHigh: (t) => (0x8n << 60n) | ((BigInt(Math.floor(t / 64)) & 0x0fffffffn) << 32n),
  events: (on, t, baseX, y, mask) =>
    (BigInt(on ? 1 : 0) << 60n) | (BigInt(t & 0x3f) << 54n) | (BigInt(baseX & 0x7ff) << 43n) | (BigInt(y & 0x7ff) << 32n) | BigInt(mask >>> 0),
  trigger: (t, id, value) => (0xan << 60n) | (BigInt(t & 0x3f) << 54n) | (BigInt(id & 0x1f) << 40n) | (BigInt(value & 1) << 32n),
  others: (v) => (0xen << 60n) | BigInt(v),
};

function words64(list) {
  const buffer = Buffer.alloc(list.length * 8);
  list.forEach((w, i) => buffer.writeBigUInt64LE(w, i * 8));
  return buffer;
}

// `sparse`: masks of a bit or two, so that a large seed spans many index
// chunks without a million events to check per input.
function evt21Stream(random, { width, height, count, firstTime, gapEvery = 0, sparse = false }) {
  const out = [];
  let t = firstTime;
  let high = -1;
  for (let i = 0; i < count; i += 1) {
    t += random(30);
    if (gapEvery && i % gapEvery === gapEvery - 1) t += 2 ** 34; // a whole wrap of the 34-bit time, in steps
    const targetHigh = Math.floor(t / 64);
    while (high !== targetHigh) {
      high = high < 0 ? targetHigh : Math.min(high + 2 ** 27 - 1, targetHigh);
      out.push(evt21.timeHigh(high * 64));
    }
    const kind = random(8);
    if (kind === 0) out.push(evt21.trigger(t, random(32), random(2)));
    else if (kind === 1) out.push(evt21.others(random(1 << 30)));
    else {
      const mask = sparse ? ((1 << random(32)) | (1 << random(32))) >>> 0 : (random(1 << 16) * 65536 + random(1 << 16)) >>> 0;
      out.push(evt21.events(random(2) === 1, t, random(width), random(height), mask));
    }
  }
  return out;
}

// DAT: 8-byte records after the header and the type/size bytes.
function datFile(random, { width, height, count, firstTime, sized = true, wrap = false }) {
  const header = ['% Data file containing CD events', '% Version 2', '% Date 2024-03-01 10:20:30'];
  if (sized) header.push(`% Width ${width}`, `% Height ${height}`);
  const records = [];
  let t = wrap ? 0xffffffff - 5000 : firstTime;
  for (let i = 0; i < count; i += 1) {
    t += random(60);
    const x = random(width);
    const y = random(height);
    const p = random(2);
    records.push(t >>> 0, (x | (y << 14) | (p << 28)) >>> 0);
  }
  return Buffer.concat([Buffer.from(header.join('\n') + '\n'), Buffer.from([0, 8]), words32(records)]);
}

function textFile(random, { width, height, count, firstTime, style }) {
  const lines = [];
  if (style === 'csv') lines.push('# recorded by hand', `# width=${width} height=${height}`, 't,x,y,p');
  if (style === 'spaces') lines.push(`${width} ${height}`);
  if (style === 'seconds') lines.push('% seconds with a decimal point', 'timestamp,x,y,polarity');
  let t = firstTime;
  for (let i = 0; i < count; i += 1) {
    t += random(500);
    const x = random(width);
    const y = random(height);
    const p = random(2);
    if (style === 'spaces') lines.push(`${t} ${x}\t${y} ${p}`);
    else if (style === 'seconds') lines.push(`${(t / 1e6).toFixed(6)},${x},${y},${p === 0 ? -1 : 1}`);
    else lines.push(`${t},${x},${y},${p}`);
    if (i % 50 === 25) lines.push('not an event line');
  }
  return Buffer.from(lines.join(style === 'spaces' ? '\r\n' : '\n') + '\n');
}

const seeds = {
  evt3: (random) => ({
    'small.raw': Buffer.concat([Buffer.from(evt3.header(64, 48)), words16(evt3Stream(random, { width: 64, height: 48, count: 300, firstTime: 5000 }))]),
    'wraps.raw': Buffer.concat([
      Buffer.from(evt3.header(1280, 720)),
      words16(evt3Stream(random, { width: 1280, height: 720, count: 400, firstTime: 16700000, gapEvery: 150 })),
    ]),
    // Cut off in the middle of a word, and an old-style size line.
    'cut.raw': Buffer.concat([
      Buffer.from('% camera_integrator_name someone\n% evt 3.0\n% geometry 32x16\n% end\n'),
      words16(evt3Stream(random, { width: 32, height: 16, count: 120, firstTime: 0 })),
      Buffer.from([0x42]),
    ]),
  }),
  evt2: (random) => ({
    'small.raw': Buffer.concat([Buffer.from(evt2.header(64, 48)), words32(evt2Stream(random, { width: 64, height: 48, count: 300, firstTime: 1000 }))]),
    'late.raw': Buffer.concat([
      Buffer.from('% evt 2.0\n% geometry 640x480\n% end\n'),
      words32(evt2Stream(random, { width: 640, height: 480, count: 300, firstTime: 2 ** 33 })),
      Buffer.from([1, 2, 3]),
    ]),
  }),
  dat: (random) => ({
    'small.dat': datFile(random, { width: 64, height: 48, count: 300, firstTime: 100 }),
    'wrap.dat': datFile(random, { width: 640, height: 480, count: 300, wrap: true }),
    'unsized.dat': datFile(random, { width: 30, height: 20, count: 200, firstTime: 0, sized: false }),
  }),
  text: (random) => ({
    'events.csv': textFile(random, { width: 64, height: 48, count: 200, firstTime: 10, style: 'csv' }),
    'events.txt': textFile(random, { width: 40, height: 30, count: 200, firstTime: 0, style: 'spaces' }),
    'seconds.csv': textFile(random, { width: 20, height: 10, count: 150, firstTime: 1500000, style: 'seconds' }),
  }),
  evt21: (random) => ({
    'small.raw': Buffer.concat([Buffer.from(evt21.header(64, 48)), words64(evt21Stream(random, { width: 64, height: 48, count: 200, firstTime: 1000 }))]),
    'wraps.raw': Buffer.concat([
      Buffer.from(evt21.header(1280, 720, 'EVT2.1')),
      words64(evt21Stream(random, { width: 1280, height: 720, count: 200, firstTime: 2 ** 34 - 5000, gapEvery: 90 })),
      Buffer.from([7, 7, 7]),
    ]),
  }),
};

const largeSeeds = {
  evt3: (random) => ({
    'large.raw': Buffer.concat([
      Buffer.from(evt3.header(640, 480)),
      words16(evt3Stream(random, { width: 640, height: 480, count: 20000, firstTime: 16000000, gapEvery: 7000 })),
    ]),
  }),
  evt2: (random) => ({
    'large.raw': Buffer.concat([Buffer.from(evt2.header(640, 480)), words32(evt2Stream(random, { width: 640, height: 480, count: 22000, firstTime: 3000 }))]),
  }),
  dat: (random) => ({ 'large.dat': datFile(random, { width: 640, height: 480, count: 12500, firstTime: 4294000000 }) }),
  text: (random) => ({ 'large.csv': textFile(random, { width: 640, height: 480, count: 7000, firstTime: 0, style: 'csv' }) }),
  evt21: (random) => ({
    'large.raw': Buffer.concat([Buffer.from(evt21.header(640, 480)), words64(evt21Stream(random, { width: 640, height: 480, count: 13000, firstTime: 3000, gapEvery: 5000, sparse: true }))]),
  }),
};

function writeSeeds(targetDir, which) {
  let seed = 1;
  for (const [format, make] of Object.entries(which)) {
    const dir = path.join(targetDir, format);
    fs.rmSync(dir, { recursive: true, force: true });
    fs.mkdirSync(dir, { recursive: true });
    for (const [name, bytes] of Object.entries(make(makeRandom(seed)))) {
      fs.writeFileSync(path.join(dir, name), bytes);
    }
    seed += 1;
  }
}

const largeAt = process.argv.indexOf('--large');
if (largeAt >= 0) writeSeeds(path.resolve(process.argv[largeAt + 1]), largeSeeds);
else writeSeeds(corpusDir, seeds);
