'use strict';
// The command-line tools' benchmark: on the formats benchmark's 1 GiB EVT 3.0
// recording (made once under build/bench-data/ by formats_generate when it is
// missing), quorvel-info's survey beside the opening pass plus one read of the
// whole file, and the conversions to EVT 2.0, AEDAT 4 (LZ4) and CSV beside
// decoding alone, each figure beside its bound measured in the same run
// (tools_bench.cpp). The conversions' outputs go to build/bench-data/ and are
// removed after each measure (some 5 GB at a time). The tools use the threads
// they use anywhere (QUORVEL_OPEN_THREADS, AEDAT 4's compression): on a shared
// machine the figures move with its load, which is printed beside them.
//   QUORVEL_BENCH_FORMATS_BYTES=<bytes>  (default 1 GiB)
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');

const { root, program } = require('../support/programs');

const dataDir = path.join(root, 'build', 'bench-data');
const bytes = Number(process.env.QUORVEL_BENCH_FORMATS_BYTES || 1024 * 1024 * 1024);

const recording = path.join(dataDir, `dense-evt3-${bytes}.raw`);
if (!fs.existsSync(recording)) {
  fs.mkdirSync(dataDir, { recursive: true });
  console.log(`generating ${bytes} bytes of EVT 3.0 in ${recording} ...`);
  const made = spawnSync(program('formats_generate'), [String(bytes), `evt3=${recording}.part`], { stdio: 'inherit' });
  if (made.status !== 0) process.exit(1);
  fs.renameSync(`${recording}.part`, recording);
}

const scratch = path.join(dataDir, 'tools-scratch');
const load = os.loadavg()[0];
const run = spawnSync(program('tools_bench'), [recording, scratch], { encoding: 'utf8' });
fs.rmSync(scratch, { recursive: true, force: true });
if (run.status !== 0) {
  process.stdout.write(run.stdout || '');
  process.stderr.write(run.stderr || '');
  process.exit(1);
}
const line = run.stdout.split('\n').find((text) => text.startsWith('RESULT '));
const r = JSON.parse(line.slice(7));

const mark = (ok) => (ok === undefined ? '    ' : ok ? 'ok  ' : 'MISS');
console.log(`${path.basename(r.file)}: ${(r.fileBytes / 2 ** 30).toFixed(2)} GiB, ${(r.events / 1e9).toFixed(3)} billion events; ${os.cpus().length} hardware threads, load ${load.toFixed(1)} at the start`);
const bound = r.openSeconds + r.readRangeSeconds;
const infoRatio = r.infoSeconds / bound;
console.log(`  ${mark(infoRatio <= 1.5)} quorvel-info survey           ${r.infoSeconds.toFixed(2)} s, ${infoRatio.toFixed(2)}× the opening pass (${r.openSeconds.toFixed(2)} s) plus one read of the whole file (${r.readRangeSeconds.toFixed(2)} s)   target <= 1.5×`);
console.log(`       decoding alone (the tools' walk)  ${(r.events / r.decodeSeconds / 1e6).toFixed(0)} Mev/s, ${r.decodeSeconds.toFixed(2)} s`);
for (const c of r.conversions) {
  const ratio = c.mevps / c.decodeMevps;
  const binary = c.format !== 'csv';
  const span = c.eighth ? ' (first eighth)' : '';
  console.log(`  ${mark(binary ? ratio >= 0.5 : undefined)} convert to ${c.format.padEnd(10)}         ${c.mevps.toFixed(0)} Mev/s, ${ratio.toFixed(2)}× decoding alone (${c.decodeMevps.toFixed(0)} Mev/s)${span}; ${(c.outputBytes / 2 ** 30).toFixed(2)} GiB written in ${c.seconds.toFixed(2)} s${binary ? '   target >= 0.5×' : ''}`);
}
