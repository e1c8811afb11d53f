'use strict';
// Event files of each format the driver reads, written by hand from a list
// of events [[t, x, y, p], ...] and triggers [[t, id, edge], ...] in time
// order, following the formats' word layouts. Only what the tests need:
// single events, no vectors.
const fs = require('fs');

function writeText(file, { width, height, events }) {
  const lines = [`# width=${width} height=${height}`, 't,x,y,p', ...events.map(([t, x, y, p]) => `${t},${x},${y},${p}`)];
  fs.writeFileSync(file, `${lines.join('\n')}\n`);
}

// Events and triggers merged in time order, triggers first at equal times.
function merged(events, triggers) {
  const items = [...triggers.map((t) => ({ kind: 'trigger', value: t })), ...events.map((e) => ({ kind: 'event', value: e }))];
  return items.sort((a, b) => a.value[0] - b.value[0]);
}

function writeEvt2(file, { width, height, events, triggers = [] }) {
  const header = Buffer.from(`% evt 2.0\n% format EVT2;height=${height};width=${width}\n% end\n`);
  const words = [];
  let high = -1;
  for (const { kind, value } of merged(events, triggers)) {
    const t = value[0];
    if (Math.floor(t / 64) !== high) {
      high = Math.floor(t / 64);
      words.push(((0x8 << 28) | (high & 0xfffffff)) >>> 0);
    }
    if (kind === 'event') {
      const [, x, y, p] = value;
      words.push((((p ? 0x1 : 0x0) << 28) | ((t & 63) << 22) | (x << 11) | y) >>> 0);
    } else {
      const [, id, edge] = value;
      words.push(((0xa << 28) | ((t & 63) << 22) | (id << 8) | edge) >>> 0);
    }
  }
  const body = Buffer.alloc(words.length * 4);
  words.forEach((w, i) => body.writeUInt32LE(w, i * 4));
  fs.writeFileSync(file, Buffer.concat([header, body]));
}

function writeEvt3(file, { width, height, events, triggers = [] }) {
  const header = Buffer.from(`% evt 3.0\n% format EVT3;height=${height};width=${width}\n% end\n`);
  const words = [];
  let high = -1;
  let low = -1;
  let row = -1;
  for (const { kind, value } of merged(events, triggers)) {
    const t = value[0];
    if (((t >> 12) & 0xfff) !== high) {
      high = (t >> 12) & 0xfff;
      words.push((0x8 << 12) | high);
    }
    if ((t & 0xfff) !== low) {
      low = t & 0xfff;
      words.push((0x6 << 12) | low);
    }
    if (kind === 'event') {
      const [, x, y, p] = value;
      if (y !== row) {
        row = y;
        words.push(y);
      }
      words.push((0x2 << 12) | ((p ? 1 : 0) << 11) | x);
    } else {
      const [, id, edge] = value;
      words.push((0xa << 12) | (id << 8) | edge);
    }
  }
  const body = Buffer.alloc(words.length * 2);
  words.forEach((w, i) => body.writeUInt16LE(w, i * 2));
  fs.writeFileSync(file, Buffer.concat([header, body]));
}

function writeDat(file, { width, height, events }) {
  const header = Buffer.from(`% Data file containing CD events\n% Version 2\n% Width ${width}\n% Height ${height}\n`);
  const body = Buffer.alloc(2 + events.length * 8);
  body[0] = 0;  // CD events
  body[1] = 8;  // bytes per record
  events.forEach(([t, x, y, p], i) => {
    body.writeUInt32LE(t >>> 0, 2 + i * 8);
    body.writeUInt32LE(((x & 0x3fff) | ((y & 0x3fff) << 14) | ((p ? 1 : 0) << 28)) >>> 0, 2 + i * 8 + 4);
  });
  fs.writeFileSync(file, Buffer.concat([header, body]));
}

module.exports = { writeText, writeEvt2, writeEvt3, writeDat };
