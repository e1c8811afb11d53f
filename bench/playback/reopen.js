'use strict';
// Opening a file again (part of npm run bench -- playback): openPlayback of
// the 1 GiB and of a 10 GiB dense EVT 3.0 file, first with an empty index
// cache (the opening pass and the timeline build) and then again in a fresh
// process (the index and the timeline from the cache), each pair measured
// back to back, min/median/max of three pairs, on every decoding path the
// CPU has but plain. Target: the second open <= 0.1 x the first and
// <= 0.25 s.
//
// The 10 GiB file is generated into the bench's scratch folder when the
// disk has room for it (and a margin), and removed afterwards unless
// QUORVEL_BENCH_KEEP_LARGE=1; QUORVEL_BENCH_REOPEN_LARGE=0 leaves it out.
const fs = require('fs');
const path = require('path');
const { execFileSync, spawnSync } = require('child_process');

const GIB = 1024 ** 3;
const PAIRS = 3;
const PATHS = ['sse2', 'avx2', 'avx512'];

const OPEN_SOURCE = `
  const addon = require(process.cwd());
  const t0 = process.hrtime.bigint();
  const opened = addon.openPlayback(process.argv[1]);
  const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
  const timeline = addon.getPlaybackTimeline();
  const triggers = timeline.filter((e) => e.hasTrigger).length;
  const sum = timeline.reduce((s, e) => s + e.eventCount, 0);
  console.log('RESULT ' + JSON.stringify({ seconds, events: opened.eventCount, entries: timeline.length, triggers, sum }));
`;

function openOnce(root, binaryDir, file, env) {
  const result = spawnSync(process.execPath, ['-e', OPEN_SOURCE, file], {
    cwd: root, env: { ...process.env, QUORVEL_NATIVE_BINARY_DIR: binaryDir, ...env }, encoding: 'utf8',
  });
  if (result.status !== 0) throw new Error(`open failed: ${result.stderr}`);
  if (/cannot run that path/.test(result.stderr)) return null;
  const line = result.stdout.split('\n').find((l) => l.startsWith('RESULT '));
  return JSON.parse(line.slice('RESULT '.length));
}

const sorted = (values) => [...values].sort((a, b) => a - b);
const spread = (values, digits) => {
  const s = sorted(values);
  return `${s[0].toFixed(digits)}/${s[Math.floor(s.length / 2)].toFixed(digits)}/${s[s.length - 1].toFixed(digits)}`;
};

// The 10 GiB file, made when there is room; null (with the reason said)
// otherwise.
function largeFile(dataDir, generate) {
  if (process.env.QUORVEL_BENCH_REOPEN_LARGE === '0') return null;
  const file = path.join(dataDir, `dense-evt3-${10 * GIB}.raw`);
  if (fs.existsSync(file)) return file;
  const disk = fs.statfsSync(dataDir);
  const free = disk.bavail * disk.bsize;
  const margin = 4 * GIB;
  if (free < 10 * GIB + margin) {
    console.log(`  (the 10 GiB file: ${(free / GIB).toFixed(1)} GiB free in ${dataDir}, ${(10 + margin / GIB).toFixed(0)} GiB needed; left out)`);
    return null;
  }
  console.log(`  generating ${path.basename(file)} (${(free / GIB).toFixed(0)} GiB free) ...`);
  execFileSync(generate, [String(10 * GIB), `evt3=${file}.partial`], { stdio: 'inherit' });
  fs.renameSync(`${file}.partial`, file);
  return file;
}

function benchReopen({ root, binaryDir, dataDir, denseGiB }) {
  console.log(`opening again: openPlayback with an empty index cache, then again in a new process (min/median/max of ${PAIRS} pairs):`);
  const files = [denseGiB()];
  const large = largeFile(dataDir, path.join(binaryDir, 'formats_generate'));
  if (large) files.push(large);
  const cache = path.join(dataDir, `reopen-cache-${process.pid}`);
  let ok = true;
  try {
    for (const file of files) {
      const bytes = fs.statSync(file).size;
      for (const simd of PATHS) {
        const pairs = [];
        for (let i = 0; i < PAIRS; ++i) {
          fs.rmSync(cache, { recursive: true, force: true });
          const env = { QUORVEL_SIMD: simd, QUORVEL_CACHE_DIR: cache };
          const first = openOnce(root, binaryDir, file, env);
          if (!first) break;
          const second = openOnce(root, binaryDir, file, env);
          const same = ['events', 'entries', 'triggers', 'sum'].every((k) => first[k] === second[k]);
          if (!same) throw new Error(`${path.basename(file)}: the second open describes the file otherwise`);
          pairs.push({ first: first.seconds, second: second.seconds, ratio: second.seconds / first.seconds, opened: first });
        }
        if (pairs.length === 0) {
          console.log(`  ${path.basename(file)}, ${simd}: (not on this CPU)`);
          continue;
        }
        const ratios = pairs.map((p) => p.ratio);
        const seconds = pairs.map((p) => p.second);
        const met = Math.max(...ratios) <= 0.1 && Math.max(...seconds) <= 0.25;
        ok = ok && met;
        const { events, entries } = pairs[0].opened;
        console.log(`  ${met ? 'ok  ' : 'MISS'} ${path.basename(file)} (${(bytes / GIB).toFixed(2)} GiB, ${events} events, ${entries} timeline entries), ${simd}: ` +
          `first ${spread(pairs.map((p) => p.first), 3)} s, again ${spread(seconds, 3)} s, ratio ${spread(ratios, 3)}` +
          '   target again <= 0.1 x first and <= 0.25 s');
      }
    }
    const [entry] = fs.existsSync(cache) ? fs.readdirSync(cache) : [];
    if (entry) console.log(`  (the last entry: ${(fs.statSync(path.join(cache, entry)).size / 2 ** 20).toFixed(1)} MiB)`);
  } finally {
    fs.rmSync(cache, { recursive: true, force: true });
    if (large && process.env.QUORVEL_BENCH_KEEP_LARGE !== '1') fs.rmSync(large, { force: true });
  }
  return ok;
}

module.exports = { benchReopen };
