'use strict';
// QUORVEL_SIMD picks the vector path a process decodes event files with:
// under each value, a process reads of an EVT 3.0 and an EVT 2.0 file (written
// by the test codec) exactly what the codec reads in them. A path the CPU
// lacks, or a value that names none, leaves the process on the widest path the
// CPU has, and standard error says so.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');
const { harness } = require('./support/harness');

const WIDTH = 320;
const HEIGHT = 240;

// Rows of neighbouring pixels (stored as vectors in EVT 3.0), single events
// and a few triggers, time moving on by a microsecond or two.
function recording() {
  const events = [];
  let t = 5000000;
  let seed = 12345;
  const next = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  while (events.length < 60000) {
    t += next(3);
    const y = next(HEIGHT);
    const p = next(2);
    if (next(3) === 0) {
      const x0 = next(WIDTH - 30);
      for (let k = 0; k < 30; ++k) if (next(4) !== 0) events.push([t, x0 + k, y, p]);
    } else {
      events.push([t, next(WIDTH), y, p]);
    }
  }
  return events;
}

const CHILD = `
  const { harness } = require(process.argv[1]);
  const out = process.argv.slice(2).map((file) => {
    const read = harness.readEventFile(file, 0, 2 ** 53);
    return read && { eventCount: read.eventCount, events: read.events };
  });
  process.stdout.write(JSON.stringify(out));
`;

function readUnder(simd, files) {
  const env = { ...process.env };
  delete env.QUORVEL_SIMD;
  if (simd !== null) env.QUORVEL_SIMD = simd;
  const child = spawnSync(process.execPath, ['-e', CHILD, path.join(__dirname, 'support', 'harness.js'), ...files], {
    env, encoding: 'utf8', maxBuffer: 1 << 28,
  });
  assert.equal(child.status, 0, child.stderr);
  return { reads: JSON.parse(child.stdout), stderr: child.stderr };
}

test('every value of QUORVEL_SIMD reads what the codec reads, and one the CPU cannot take says so', () => {
  const dir = fs.mkdtempSync(path.join(require('os').tmpdir(), 'quorvel-simd-'));
  try {
    const events = recording();
    const triggers = [[5000100, 1, 1], [5030000, 2, 0]];
    const files = [];
    const expected = [];
    for (const [format, options] of [['evt3', { vectors: true }], ['evt2', {}]]) {
      const bytes = harness.encodeEventFile(format, { width: WIDTH, height: HEIGHT, events, triggers, ...options });
      const file = path.join(dir, `recording.${format}`);
      fs.writeFileSync(file, bytes);
      files.push(file);
      expected.push(harness.decodeEventFile(format, bytes).events);
    }
    for (const simd of [null, 'plain', 'sse2', 'avx2', 'avx512', 'neon']) {
      const { reads, stderr } = readUnder(simd, files);
      reads.forEach((read, i) => {
        assert.equal(read.eventCount, expected[i].length, `${simd}: ${files[i]}`);
        assert.deepEqual(read.events, expected[i], `${simd}: ${files[i]}`);
      });
      if (simd === 'neon') {
        assert.match(stderr, /QUORVEL_SIMD=neon names no path \(plain, sse2, avx2, avx512\); using \w+/);
      } else if (simd !== null && stderr !== '') {
        // Only a path this CPU lacks may say anything.
        assert.match(stderr, new RegExp(`^quorvel: QUORVEL_SIMD=${simd}: this CPU cannot run that path; using \\w+\\n$`));
        assert.notEqual(simd, 'plain');
      }
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
