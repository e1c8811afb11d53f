'use strict';
// Opening bad files for playback: how long openPlayback takes and how large
// the timeline grows for 100 kB of random bytes behind a valid header of
// each format (target: well under a second, a timeline of a few MiB at
// most), and for files crafted so that every few bytes a time jump that
// the readers accept (agreeing time words) moves the clock on: the worst a
// small file can make a reader believe. Each file opens in a process of
// its own, killed after BAD_FILES_LIMIT_SECONDS (default 60).
//   node bench/bad_files/run.js
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');
const { randomBytesBehindHeader, formats } = require('../../test/support/synthetic_recording');

const limitSeconds = Number(process.env.BAD_FILES_LIMIT_SECONDS || 60);
const seeds = Number(process.env.BAD_FILES_SEEDS || 10);
const size = 100 * 1000;
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-bad-files-'));

function words(bytesPerWord, values) {
  const buffer = Buffer.alloc(values.length * bytesPerWord);
  values.forEach((v, i) => (bytesPerWord === 2 ? buffer.writeUInt16LE(v, i * 2) : buffer.writeUInt32LE(v >>> 0, i * 4)));
  return buffer;
}

// 100 kB files whose time moves by the largest jump each format believes,
// as often as its rule allows.
const crafted = {
  evt3: () => {
    const list = [];
    for (let h = 0; list.length * 2 < size; ) {
      h = (h + 2047) & 0xfff;
      list.push(0x8000 | h, 0x8000 | h, 0x8000 | h, 0x0005, 0x2005);
    }
    return Buffer.concat([Buffer.from('% evt 3.0\n% format EVT3;height=480;width=640\n% end\n'), words(2, list)]);
  },
  evt2: () => {
    const list = [];
    for (let h = 0; list.length * 4 < size; ) {
      h = (h + (1 << 27) - 1) & 0xfffffff;
      list.push((0x8 << 28) | h, (0x8 << 28) | h, (0x8 << 28) | h, (1 << 28) | (5 << 11) | 5);
    }
    return Buffer.concat([Buffer.from('% evt 2.0\n% format EVT2;height=480;width=640\n% end\n'), words(4, list)]);
  },
  dat: () => {
    const list = [];
    for (let t = 0; list.length * 4 < size; ) {
      t = (t + 4000000) >>> 0;
      list.push(t, 5 | (5 << 14));
    }
    return Buffer.concat([Buffer.from('% Width 640\n% Height 480\n'), Buffer.from([0, 8]), words(4, list)]);
  },
  text: () => {
    const lines = ['# width=640 height=480'];
    for (let t = 0, n = 0; n < size; ) {
      t += 60000000;
      const line = `${t},5,5,1`;
      lines.push(line);
      n += line.length + 1;
    }
    return Buffer.from(lines.join('\n') + '\n');
  },
};

function openInChild(file) {
  const child = spawnSync(process.execPath, [path.join(__dirname, 'open_one.js'), file], {
    env: process.env,
    encoding: 'utf8',
    timeout: limitSeconds * 1000,
    killSignal: 'SIGKILL',
  });
  if (child.error && child.error.code === 'ETIMEDOUT') return { timedOut: true };
  if (child.status !== 0) return { failed: child.stderr.trim().split('\n').pop() };
  return JSON.parse(child.stdout.trim().split('\n').pop());
}

const max = (values) => Math.max(...values);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
let missed = false;

console.log(`random bytes behind a valid header: ${seeds} files of ${size / 1000} kB per format`);
for (const format of formats) {
  const results = [];
  for (let seed = 1; seed <= seeds; seed += 1) {
    const file = path.join(dir, `random-${format}-${seed}`);
    fs.writeFileSync(file, randomBytesBehindHeader(format, size, seed));
    results.push(openInChild(file));
  }
  const opened = results.filter((r) => r.openMs !== undefined && !r.error);
  const refused = results.filter((r) => r.error).length;
  const broken = results.filter((r) => r.timedOut || r.failed);
  const times = results.filter((r) => r.openMs !== undefined).map((r) => r.openMs + r.timelineMs);
  const entries = opened.map((r) => r.entries);
  const mib = opened.map((r) => r.nativeTimelineMiB);
  const ok = broken.length === 0 && max(times) < 1000 && (mib.length === 0 || max(mib) < 4);
  if (!ok) missed = true;
  console.log(`  ${format.padEnd(5)} ${opened.length} opened, ${refused} refused, ${broken.length} hung or crashed; ` +
    `open + timeline median ${median(times).toFixed(1)} ms, max ${max(times).toFixed(1)} ms; ` +
    `timeline at most ${entries.length ? max(entries) : 0} entries (${mib.length ? max(mib).toFixed(3) : 0} MiB)` +
    `${ok ? '' : '  <- MISSES the target (1 s, a few MiB)'}`);
}

console.log(`crafted: ${size / 1000} kB of the largest time jumps each reader believes (limit ${limitSeconds} s)`);
for (const format of formats) {
  const file = path.join(dir, `crafted-${format}`);
  fs.writeFileSync(file, crafted[format]());
  const r = openInChild(file);
  if (r.timedOut) {
    console.log(`  ${format.padEnd(5)} did not open within ${limitSeconds} s`);
  } else if (r.failed || r.error) {
    console.log(`  ${format.padEnd(5)} failed: ${r.failed || r.error}`);
  } else {
    console.log(`  ${format.padEnd(5)} span ${(r.spanUs / 3.6e9).toFixed(1)} h, open ${r.openMs.toFixed(0)} ms, ` +
      `timeline ${r.entries} entries (${r.nativeTimelineMiB.toFixed(1)} MiB native) listed in ${r.timelineMs.toFixed(0)} ms, ` +
      `peak RSS ${r.peakRssMiB.toFixed(0)} MiB`);
  }
}
fs.rmSync(dir, { recursive: true, force: true });
if (missed) process.exitCode = 1;
