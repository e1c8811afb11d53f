'use strict';
// The file formats' benchmarks: generates the large recordings once (cached
// under build/bench-data/, never in git), then measures the readers on them
// on every decoding path the CPU has (QUORVEL_SIMD; plain is the word-by-word
// reference) and prints each figure beside its bound, measured in the same
// run, and its target; then the guard: every opening pass and readRange
// figure against the previous run's on this machine (support/figures_guard.js),
// naming those that fell by more than 10 % (and failing the run). Builds
// nothing: the bench build has already happened.
// The figures are for one core: pin the run (taskset -c N npm run bench --
// formats) on a machine shared with others.
//   QUORVEL_BENCH_FORMATS_BYTES=<bytes per file>  (default 1 GiB)
//   QUORVEL_BENCH_FORMATS=evt21,aedat4-lz4         (default: all of them;
//                                                  hdf5-zstd, hdf5-plain too)
// ROS 2 bags (bag-db3, bag-mcap, bag-mcap-lz4, bag-mcap-zstd) wrap the words
// of the evt3 file, which is then measured beside them: their figures are
// compared with its, in the same run.
//   QUORVEL_BENCH_PATHS=avx2,avx512                (default: all of them)
//   QUORVEL_BENCH_SPAN=0                           (leave out span.js's figures)
const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');
const { machineId, guardFigures, reportGuard } = require('../support/figures_guard');

const { root, program } = require('../support/programs');

const dataDir = path.join(root, 'build', 'bench-data');
const bytes = Number(process.env.QUORVEL_BENCH_FORMATS_BYTES || 1024 * 1024 * 1024);
const PATHS = (process.env.QUORVEL_BENCH_PATHS || 'plain,sse2,avx2,avx512').split(',');


const generate = program('formats_generate');
const hdf5Bench = program('formats_hdf5_bench');
// HDF5 files in DSEC's layout, 1280 x 720, `bytes` of events (9 bytes
// each), blosc-zstd and uncompressed; measured once (no decoding path
// applies), beside plain H5Dread of the same datasets.
const hdf5Recordings = {
  'hdf5-zstd': { file: path.join(dataDir, `dsec-blosc-zstd-${bytes}.h5`), filter: 'blosc-zstd' },
  'hdf5-plain': { file: path.join(dataDir, `dsec-plain-${bytes}.h5`), filter: 'none' },
};
const bench = program('formats_bench');
// Each kind of recording and its file; AEDAT 4 files hold `bytes` of
// decompressed packets.
const recordings = {
  evt3: path.join(dataDir, `dense-evt3-${bytes}.raw`),
  evt2: path.join(dataDir, `plain-evt2-${bytes}.raw`),
  evt21: path.join(dataDir, `masks-evt21-${bytes}.raw`),
  'aedat4-lz4': path.join(dataDir, `packets-lz4-${bytes}.aedat4`),
  'aedat4-zstd': path.join(dataDir, `packets-zstd-${bytes}.aedat4`),
  aedat2: path.join(dataDir, `davis-aedat2-${bytes}.aedat`),
  aedat31: path.join(dataDir, `packets-aedat31-${bytes}.aedat`),
  es: path.join(dataDir, `dvs-${bytes}.es`),
  'bag-db3': path.join(dataDir, `dense-evt3-${bytes}.db3`),
  'bag-mcap': path.join(dataDir, `dense-evt3-${bytes}.mcap`),
  'bag-mcap-lz4': path.join(dataDir, `dense-evt3-lz4-${bytes}.mcap`),
  'bag-mcap-zstd': path.join(dataDir, `dense-evt3-zstd-${bytes}.mcap`),
};
const isBag = (kind) => kind.startsWith('bag-');
// The bags' figures against the evt3 file's: at least this share of them.
const BAG_SHARE = 0.8;
// Per kind and path: readRange decode in Mev/s, the opening pass in GB/s.
// The other figures hold on every path: the latency of a window does not
// depend on its place (spread <= 20 %), and reading needs little memory.
// openShare: the opening pass as a share of reading the file alone.
const TARGETS = {
  evt3: { decode: { sse2: 650, avx2: 900, avx512: 900 }, open: { avx2: 2.3, avx512: 3.5 }, openShare: {} },
  evt2: { decode: { sse2: 900, avx2: 900, avx512: 900 }, open: {}, openShare: { sse2: 0.25, avx2: 0.25, avx512: 0.25 } },
};
// Targets beside the bound measured in the same run, on every path: the
// opening pass at least that share of reading the file alone, readRange at
// least that share of a copy of its output.
const SHARE_TARGETS = {
  aedat2: { open: 0.25, decode: 0.4 },
  aedat31: { open: 0.25, decode: 0.4 },
  es: { open: 0.25, decode: 0.4 },
};
const wanted = (process.env.QUORVEL_BENCH_FORMATS || [...Object.keys(recordings), ...Object.keys(hdf5Recordings)].join(',')).split(',');
const chosen = wanted.filter((kind) => recordings[kind]);
const chosenHdf5 = wanted.filter((kind) => hdf5Recordings[kind]);
if (chosen.some(isBag) && !chosen.includes('evt3')) chosen.unshift('evt3');

// The bags are made from the evt3 file, so after it.
for (const stage of [chosen.filter((kind) => !isBag(kind)), chosen.filter(isBag)]) {
  const missing = stage.filter((kind) => !fs.existsSync(recordings[kind]));
  if (missing.length === 0) continue;
  fs.mkdirSync(dataDir, { recursive: true });
  console.log(`generating ${bytes} bytes per recording in ${dataDir} (${missing.join(', ')}) ...`);
  const target = (kind) => `${kind}=${recordings[kind]}.part${isBag(kind) ? `@${recordings.evt3}` : ''}`;
  const made = spawnSync(generate, [String(bytes), ...missing.map(target)], { stdio: 'inherit' });
  if (made.status !== 0) process.exit(1);
  for (const kind of missing) fs.renameSync(recordings[kind] + '.part', recordings[kind]);
}

// The results of one path, one per recording, or null when the CPU lacks it.
function measure(simd) {
  // The opening pass on one thread, as its targets per path are meant (the
  // playback benchmarks measure it on several).
  const env = { ...process.env, QUORVEL_SIMD: simd, QUORVEL_OPEN_THREADS: '1', QUORVEL_CACHE_DIR: 'off' };
  const run = spawnSync(bench, chosen.map((kind) => recordings[kind]), { encoding: 'utf8', env });
  if (run.status !== 0) {
    process.stdout.write(run.stdout || '');
    process.stderr.write(run.stderr || '');
    process.exit(1);
  }
  if (/cannot run that path/.test(run.stderr)) return null;
  return run.stdout
    .split('\n')
    .filter((line) => line.startsWith('RESULT '))
    .map((line) => JSON.parse(line.slice(7)));
}

const byPath = [];
for (const simd of chosen.length > 0 ? PATHS : []) {
  const results = measure(simd);
  if (results) byPath.push({ simd, results });
  else console.log(`(the ${simd} path: not on this CPU)`);
}
if (chosen.length > 0 && byPath.length === 0) process.exit(1);

const mark = (ok) => (ok === undefined ? '    ' : ok ? 'ok  ' : 'MISS');
const target = (value) => (value === undefined ? '' : `   target >= ${value}`);
chosen.forEach((kind, index) => {
  const first = byPath[0].results[index];
  console.log(`\n${path.basename(first.file)}: ${(first.fileBytes / 2 ** 30).toFixed(2)} GiB, ${(first.events / 1e9).toFixed(3)} billion events, ${(first.spanUs / 1e6).toFixed(1)} s`);
  for (const { simd, results } of byPath) {
    const r = results[index];
    const [start, middle, end] = r.latencyUs;
    const spread = (Math.max(start, middle, end) / Math.min(start, middle, end) - 1) * 100;
    const goals = TARGETS[kind] || { decode: {}, open: {}, openShare: {} };
    const decodeGoal = goals.decode[simd];
    const openGoal = goals.open[simd];
    const shareGoal = goals.openShare[simd];
    console.log(`  ${simd}`);
    if (isBag(kind)) {
      // The same EVT 3.0 words as the evt3 file, read in the same run.
      const raw = results[chosen.indexOf('evt3')];
      const openShare = raw.openSeconds / r.openSeconds;
      const decodeShare = r.decodeMevps / raw.decodeMevps;
      console.log(`    ${mark(openShare >= BAG_SHARE)} open pass (list, count, index)  ${r.openSeconds.toFixed(2)} s, ${(100 * openShare).toFixed(0)} % of the .raw file's speed (${raw.openSeconds.toFixed(2)} s)   target >= ${100 * BAG_SHARE} %`);
      console.log(`    ${mark(decodeShare >= BAG_SHARE)} readRange decode             ${r.decodeMevps.toFixed(0)} Mev/s, ${(100 * decodeShare).toFixed(0)} % of the .raw file's (${raw.decodeMevps.toFixed(0)} Mev/s)   target >= ${100 * BAG_SHARE} %`);
    } else if (r.boundGBps > 0) {
      // Packets must be decompressed: the bound is reading the file and
      // decompressing the same packets, measured in the same run.
      console.log(`    ${mark()} open pass (count, end, index)  ${r.openGBps.toFixed(2)} GB/s, ${(100 * r.openGBps / r.boundGBps).toFixed(0)} % of reading and decompressing alone (${r.boundGBps.toFixed(2)} GB/s)`);
      console.log(`    ${mark(r.decodeMevps >= 0.9 * r.boundMevps)} readRange decode             ${r.decodeMevps.toFixed(0)} Mev/s, ${(100 * r.decodeMevps / r.boundMevps).toFixed(0)} % of decompressing alone (${r.boundMevps.toFixed(0)} Mev/s; ${r.decompressedGB.toFixed(2)} GB decompressed)   target >= 90 %`);
    } else if (SHARE_TARGETS[kind]) {
      const share = SHARE_TARGETS[kind];
      const openShare = r.openGBps / r.fileReadGBps;
      const decodeShare = r.decodeMevps / r.memcpyMevps;
      console.log(`    ${mark(openShare >= share.open)} open pass (count, end, index)  ${r.openGBps.toFixed(2)} GB/s, ${(100 * openShare).toFixed(0)} % of reading the file alone (${r.fileReadGBps.toFixed(2)} GB/s)   target >= ${100 * share.open} %`);
      console.log(`    ${mark(decodeShare >= share.decode)} readRange decode             ${r.decodeMevps.toFixed(0)} Mev/s, ${(100 * decodeShare).toFixed(0)} % of a copy of the output (${r.memcpyMevps.toFixed(0)} Mev/s)   target >= ${100 * share.decode} %`);
    } else {
      const share = r.openGBps / r.fileReadGBps;
      const openMet = openGoal || shareGoal ? (!openGoal || r.openGBps >= openGoal) && (!shareGoal || share >= shareGoal) : undefined;
      console.log(`    ${mark(openMet)} open pass (count, end, index)  ${r.openGBps.toFixed(2)} GB/s, ${(100 * share).toFixed(0)} % of reading the file alone (${r.fileReadGBps.toFixed(2)} GB/s)${target(openGoal)}${shareGoal ? `   target >= ${shareGoal * 100} % of reading` : ''}`);
      console.log(`    ${mark(decodeGoal && r.decodeMevps >= decodeGoal)} readRange decode             ${r.decodeMevps.toFixed(0)} Mev/s, ${(100 * r.decodeMevps / r.memcpyMevps).toFixed(0)} % of a copy of the output (${r.memcpyMevps.toFixed(0)} Mev/s)${target(decodeGoal)}`);
    }
    console.log(`    ${mark(spread <= 20)} 33 333 us window latency     start ${(start / 1000).toFixed(2)} ms, middle ${(middle / 1000).toFixed(2)} ms, end ${(end / 1000).toFixed(2)} ms (spread ${spread.toFixed(1)} %)   target <= 20 %`);
    console.log(`    ${mark(r.peakBeyondMiB < 64)} peak memory while reading    ${r.peakBeyondMiB.toFixed(1)} MiB beyond the index (${r.indexMiB.toFixed(1)} MiB) and the largest result (${r.largestResultMiB.toFixed(1)} MiB)   target < 64`);
  }
});

// HDF5: the reader beside H5Dread of the same four datasets (the bound);
// target >= 0.8 of it, and reading in little memory.
const hdf5Results = [];
for (const kind of chosenHdf5) {
  const { file, filter } = hdf5Recordings[kind];
  if (!fs.existsSync(file)) {
    fs.mkdirSync(dataDir, { recursive: true });
    console.log(`generating ${bytes} bytes of events in ${file} ...`);
    const made = spawnSync(hdf5Bench, ['generate', String(bytes), `${file}.part`, filter], { stdio: 'inherit' });
    if (made.status !== 0) process.exit(1);
    fs.renameSync(`${file}.part`, file);
  }
  const run = spawnSync(hdf5Bench, ['measure', file], { encoding: 'utf8', env: { ...process.env, QUORVEL_OPEN_THREADS: '1' } });
  if (run.status !== 0) {
    process.stdout.write(run.stdout || '');
    process.stderr.write(run.stderr || '');
    process.exit(1);
  }
  const r = JSON.parse(run.stdout.split('\n').find((line) => line.startsWith('RESULT ')).slice(7));
  hdf5Results.push(r);
  const openShare = r.openMevps / r.boundMevps;
  const readShare = r.readMevps / r.boundMevps;
  console.log(`\n${path.basename(r.file)}: ${(r.fileBytes / 2 ** 30).toFixed(2)} GiB on disk, ${(r.events / 1e6).toFixed(1)} million events, ${(r.spanUs / 1e6).toFixed(1)} s (${r.detail})`);
  console.log(`    ${mark(openShare >= 0.8)} open pass (count, index)       ${r.openMevps.toFixed(0)} Mev/s, ${(100 * openShare).toFixed(0)} % of H5Dread of the four datasets (${r.boundMevps.toFixed(0)} Mev/s)   target >= 80 %`);
  console.log(`    ${mark(readShare >= 0.8)} readRange, 33 333 us windows   ${r.readMevps.toFixed(0)} Mev/s, ${(100 * readShare).toFixed(0)} % of H5Dread of the four datasets   target >= 80 %`);
  console.log(`    ${mark(r.peakBeyondMiB <= 64)} peak memory while reading    ${r.peakBeyondMiB.toFixed(1)} MiB beyond the index (${r.indexMiB.toFixed(2)} MiB) and the largest result (${r.largestResultMiB.toFixed(1)} MiB)   target <= 64`);
}

// Span access, memory on crafted files, the opening pass on every core and
// its cancellation (span.js). QUORVEL_BENCH_SPAN=0 leaves it out.
if (process.env.QUORVEL_BENCH_SPAN !== '0') {
  require('./span').run({
    program: program('formats_span_bench'),
    dataDir,
    evt3: recordings.evt3,
    aedat4: [recordings['aedat4-lz4'], recordings['aedat4-zstd']],
  });
}

// The guard: every opening pass and readRange figure against the previous
// run's on this machine.
const simdPaths = spawnSync(bench, ['--simd-paths'], { encoding: 'utf8' }).stdout.split('\n').filter(Boolean);
const machine = machineId(simdPaths[simdPaths.length - 1] || 'unknown');
const figures = {};
chosen.forEach((kind, index) => {
  for (const { simd, results } of byPath) {
    const r = results[index];
    figures[`${path.basename(r.file)} ${simd} open pass GB/s`] = r.openGBps;
    figures[`${path.basename(r.file)} ${simd} readRange Mev/s`] = r.decodeMevps;
  }
});
for (const r of hdf5Results) {
  figures[`${path.basename(r.file)} open pass Mev/s`] = r.openMevps;
  figures[`${path.basename(r.file)} readRange Mev/s`] = r.readMevps;
}
if (!reportGuard(machine, guardFigures('formats', machine, figures))) process.exit(1);
