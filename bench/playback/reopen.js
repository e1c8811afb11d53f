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
//
// Then the same pairs for the formats whose readers keep their index
// beside the EVT readers': an AEDAT 4 file (LZ4) of about 1 GiB (3.5 GiB
// of packets before compression) and a 1 GiB SQLite bag of the 1 GiB EVT
// 3.0 file's words (the formats benchmark's), on the path the CPU chooses;
// QUORVEL_BENCH_REOPEN_OTHERS=0 leaves them out.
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

// A file of the formats benchmark, generated once when missing.
function formatsFile(generate, file, bytes, kind, from = '') {
  if (fs.existsSync(file)) return file;
  const partial = `${file}.partial`;
  fs.rmSync(partial, { force: true });
  execFileSync(generate, [String(bytes), `${kind}=${partial}${from}`], { stdio: 'inherit' });
  fs.renameSync(partial, file);
  return file;
}

// Pairs of opens of `file` on `simd` (empty: the path the CPU chooses);
// null when the path cannot run here.
function openPairs(root, binaryDir, file, simd, cache) {
  const pairs = [];
  for (let i = 0; i < PAIRS; ++i) {
    fs.rmSync(cache, { recursive: true, force: true });
    const env = { QUORVEL_CACHE_DIR: cache, ...(simd ? { QUORVEL_SIMD: simd } : {}) };
    const first = openOnce(root, binaryDir, file, env);
    if (!first) return null;
    const second = openOnce(root, binaryDir, file, env);
    const same = ['events', 'entries', 'triggers', 'sum'].every((k) => first[k] === second[k]);
    if (!same) throw new Error(`${path.basename(file)}: the second open describes the file otherwise`);
    pairs.push({ first: first.seconds, second: second.seconds, ratio: second.seconds / first.seconds, opened: first });
  }
  return pairs;
}

// One line of figures beside the target; whether the target was met.
function reportPairs(file, label, pairs) {
  const bytes = fs.statSync(file).size;
  const ratios = pairs.map((p) => p.ratio);
  const seconds = pairs.map((p) => p.second);
  const met = Math.max(...ratios) <= 0.1 && Math.max(...seconds) <= 0.25;
  const { events, entries } = pairs[0].opened;
  console.log(`  ${met ? 'ok  ' : 'MISS'} ${path.basename(file)} (${(bytes / GIB).toFixed(2)} GiB, ${events} events, ${entries} timeline entries), ${label}: ` +
    `first ${spread(pairs.map((p) => p.first), 3)} s, again ${spread(seconds, 3)} s, ratio ${spread(ratios, 3)}` +
    '   target again <= 0.1 x first and <= 0.25 s');
  return met;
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
      for (const simd of PATHS) {
        const pairs = openPairs(root, binaryDir, file, simd, cache);
        if (!pairs) {
          console.log(`  ${path.basename(file)}, ${simd}: (not on this CPU)`);
          continue;
        }
        ok = reportPairs(file, simd, pairs) && ok;
      }
    }
    if (process.env.QUORVEL_BENCH_REOPEN_OTHERS !== '0') {
      const generate = path.join(binaryDir, 'formats_generate');
      const packets = 3.5 * GIB;
      const others = [
        formatsFile(generate, path.join(dataDir, `packets-lz4-${packets}.aedat4`), packets, 'aedat4-lz4'),
        formatsFile(generate, path.join(dataDir, `dense-evt3-${GIB}.db3`), GIB, 'bag-db3', `@${files[0]}`),
      ];
      for (const file of others) ok = reportPairs(file, 'as chosen', openPairs(root, binaryDir, file, '', cache)) && ok;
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
