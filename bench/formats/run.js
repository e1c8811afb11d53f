'use strict';
// The file formats' benchmarks: generates the large recordings once (cached
// under build/bench-data/, never in git), then measures the readers on them
// and prints the figures beside their targets. Builds nothing: the bench
// build has already happened.
//   QUORVEL_BENCH_FORMATS_BYTES=<bytes per file>  (default 1 GiB)
const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');

const root = path.resolve(__dirname, '..', '..');
const binaryDir = process.env.QUORVEL_NATIVE_BINARY_DIR || path.join(root, 'build', 'Release');
const dataDir = path.join(root, 'build', 'bench-data');
const bytes = Number(process.env.QUORVEL_BENCH_FORMATS_BYTES || 1024 * 1024 * 1024);

function program(name) {
  const file = path.join(binaryDir, process.platform === 'win32' ? `${name}.exe` : name);
  if (!fs.existsSync(file)) {
    // npm run bench builds the benchmark programs before it runs this.
    console.error(`${file} is missing: run this through \`npm run bench\``);
    process.exit(1);
  }
  return file;
}

const generate = program('formats_generate');
const bench = program('formats_bench');
// Each kind of recording and its file; AEDAT 4 files hold `bytes` of
// decompressed packets.
const recordings = {
  evt3: path.join(dataDir, `dense-evt3-${bytes}.raw`),
  evt2: path.join(dataDir, `plain-evt2-${bytes}.raw`),
  evt21: path.join(dataDir, `masks-evt21-${bytes}.raw`),
  'aedat4-lz4': path.join(dataDir, `packets-lz4-${bytes}.aedat4`),
  'aedat4-zstd': path.join(dataDir, `packets-zstd-${bytes}.aedat4`),
};
// QUORVEL_BENCH_FORMATS=evt21,aedat4-lz4 measures only those.
const chosen = (process.env.QUORVEL_BENCH_FORMATS || Object.keys(recordings).join(',')).split(',');

const missing = chosen.filter((kind) => !fs.existsSync(recordings[kind]));
if (missing.length > 0) {
  fs.mkdirSync(dataDir, { recursive: true });
  console.log(`generating ${bytes} bytes per recording in ${dataDir} (${missing.join(', ')}) ...`);
  const made = spawnSync(generate, [String(bytes), ...missing.map((kind) => `${kind}=${recordings[kind]}.part`)], { stdio: 'inherit' });
  if (made.status !== 0) process.exit(1);
  for (const kind of missing) fs.renameSync(recordings[kind] + '.part', recordings[kind]);
}

const run = spawnSync(bench, chosen.map((kind) => recordings[kind]), { encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] });
if (run.status !== 0) {
  process.stdout.write(run.stdout || '');
  process.exit(1);
}

const results = run.stdout
  .split('\n')
  .filter((line) => line.startsWith('RESULT '))
  .map((line) => JSON.parse(line.slice(7)));

const mark = (ok) => (ok ? 'ok ' : 'MISS');
for (const r of results) {
  const [first, middle, last] = r.latencyUs;
  const spread = (Math.max(first, middle, last) / Math.min(first, middle, last) - 1) * 100;
  console.log(`\n${path.basename(r.file)}: ${(r.fileBytes / 2 ** 30).toFixed(2)} GiB, ${(r.events / 1e9).toFixed(3)} billion events, ${(r.spanUs / 1e6).toFixed(1)} s`);
  if (r.boundGBps > 0) {
    // Packets must be decompressed: the bound is reading the file and
    // decompressing the same packets, measured in the same run.
    console.log(`       open pass (count, end, index)   ${r.openGBps.toFixed(2)} GB/s of file          bound ${r.boundGBps.toFixed(2)} GB/s (${(100 * r.openGBps / r.boundGBps).toFixed(0)} %)`);
    console.log(`       readRange decode, one core    ${r.decodeMevps.toFixed(0)} Mev/s           bound ${r.boundMevps.toFixed(0)} Mev/s (${(100 * r.decodeMevps / r.boundMevps).toFixed(0)} %; ${r.decompressedGB.toFixed(2)} GB decompressed)`);
  } else {
    console.log(`  ${mark(r.openGBps >= 1.5)} open pass (count, end, index)   ${r.openGBps.toFixed(2)} GB/s of file          target >= 1.5`);
    console.log(`  ${mark(r.decodeMevps >= 400)} readRange decode, one core    ${r.decodeMevps.toFixed(0)} Mev/s  (memcpy of the same output: ${r.memcpyMevps.toFixed(0)} Mev/s)   target >= 400`);
  }
  console.log(`  ${mark(spread <= 20)} 33 333 us window latency       start ${(first / 1000).toFixed(2)} ms, middle ${(middle / 1000).toFixed(2)} ms, end ${(last / 1000).toFixed(2)} ms (spread ${spread.toFixed(1)} %)   target <= 20 %`);
  console.log(`  ${mark(r.peakBeyondMiB < 64)} peak memory while reading      ${r.peakBeyondMiB.toFixed(1)} MiB beyond the index (${r.indexMiB.toFixed(1)} MiB) and the largest result (${r.largestResultMiB.toFixed(1)} MiB)   target < 64`);
}
