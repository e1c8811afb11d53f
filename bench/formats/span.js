'use strict';
// The span access part of the formats benchmark (formats_span_bench), each
// figure min/median/max of three runs beside its bound:
// - peak memory of the crafted files whose density no camera reaches (the
//   181 kB ZSTD AEDAT 4 file of 8 packets of 16.7 M events at one
//   microsecond, the same 1 s apart, 50 of them, 40 MB of EVT 3.0 vectors at
//   one time, 2 GB of DAT zeros) while opening, counting every event as a
//   timeline does and reading every event in pieces: <= 256 MiB;
// - the 1 GiB EVT 3.0 file opened and counted as a timeline on every core,
//   against its opening pass alone: <= 2x;
// - the 1 GiB AEDAT 4 files opened and counted on every core against one:
//   <= 0.3x;
// - how soon an open of the 1 GiB EVT 3.0 file on one thread gives up: <= 50 ms.
// The crafted files are written once into build/bench-data/crafted/.
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');

const CRAFTED = ['aedat4-burst', 'aedat4-apart', 'aedat4-fifty', 'evt3-vectors', 'dat-zeros'];
const mark = (ok) => (ok ? 'ok  ' : 'MISS');
const spread = (values, digits) => {
  const sorted = [...values].sort((a, b) => a - b);
  return `${sorted[0].toFixed(digits)}/${sorted[1].toFixed(digits)}/${sorted[2].toFixed(digits)}`;
};
const median = (values) => [...values].sort((a, b) => a - b)[1];

function runProgram(program, args, env = {}) {
  const run = spawnSync(program, args, { encoding: 'utf8', env: { ...process.env, ...env }, maxBuffer: 1 << 24 });
  if (run.status !== 0) {
    process.stdout.write(run.stdout || '');
    process.stderr.write(run.stderr || '');
    throw new Error(`${path.basename(program)} ${args.join(' ')} failed`);
  }
  const line = run.stdout.split('\n').find((l) => l.startsWith('RESULT '));
  return line ? JSON.parse(line.slice(7)) : null;
}

function thrice(program, args, env) {
  return [0, 1, 2].map(() => runProgram(program, args, env));
}

function run({ program, dataDir, evt3, aedat4 }) {
  const all = String(os.cpus().length);
  const craftedDir = path.join(dataDir, 'crafted');
  fs.mkdirSync(craftedDir, { recursive: true });
  console.log('\nspan access (counted as a timeline counts, read in pieces of 64 Ki events)');
  for (const kind of CRAFTED) {
    const file = path.join(craftedDir, kind);
    if (!fs.existsSync(file)) {
      runProgram(program, ['craft', kind, `${file}.part`]);
      fs.renameSync(`${file}.part`, file);
    }
    const results = thrice(program, ['measure', file, all]);
    const peaks = results.map((r) => Math.max(r.openPeakMiB, r.countPeakMiB, r.piecesPeakMiB));
    console.log(`  ${mark(Math.max(...peaks) <= 256)} ${kind.padEnd(13)} peak memory ${spread(peaks, 1)} MiB beyond the start, ` +
      `${(results[0].events / 1e6).toFixed(1)} M events counted and read every time; open ${spread(results.map((r) => r.openSeconds), 2)} s, ` +
      `count ${spread(results.map((r) => r.countSeconds), 3)} s, pieces ${spread(results.map((r) => r.piecesSeconds), 2)} s   target <= 256 MiB`);
  }
  if (fs.existsSync(evt3)) {
    const results = thrice(program, ['measure', evt3, all], { QUORVEL_OPEN_THREADS: all });
    const ratios = results.map((r) => (r.openSeconds + r.countSeconds) / r.openSeconds);
    console.log(`  ${mark(median(ratios) <= 2)} EVT 3.0 1 GiB, ${all} threads: opening pass and timeline of counts ${spread(ratios, 2)}x the pass alone ` +
      `(pass ${spread(results.map((r) => r.openSeconds), 3)} s, counts ${spread(results.map((r) => r.countSeconds), 3)} s)   target <= 2`);
    const cancelled = thrice(program, ['cancel', evt3, '20', '100', '300'], { QUORVEL_OPEN_THREADS: '1' });
    const latencies = cancelled.map((r) => Math.max(...r.latenciesMs.map(([, ms]) => ms)));
    console.log(`  ${mark(Math.max(...latencies) <= 50 && latencies.every((ms) => ms >= 0))} EVT 3.0 1 GiB, one thread: the opening pass gives up ` +
      `${spread(latencies, 2)} ms after it is asked (the latest of asking at 20, 100 and 300 ms)   target <= 50`);
  }
  for (const file of aedat4.filter((f) => fs.existsSync(f))) {
    const one = thrice(program, ['measure', file, '1'], { QUORVEL_OPEN_THREADS: '1' });
    const many = thrice(program, ['measure', file, all], { QUORVEL_OPEN_THREADS: all });
    const total = (r) => r.openSeconds + r.countSeconds;
    const ratios = many.map((r, i) => total(r) / total(one[i]));
    console.log(`  ${mark(median(ratios) <= 0.3)} ${path.basename(file)}: opening pass and timeline on ${all} threads ${spread(ratios, 2)}x one thread ` +
      `(${spread(many.map(total), 3)} s against ${spread(one.map(total), 3)} s)   target <= 0.3`);
  }
}

module.exports = { run };
