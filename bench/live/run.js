'use strict';
// The live path's figures.
// 1. The drawing path on one core (live_draw_bench): events per second into a
//    1280 x 720 frame for each workload, beside a plain copy of the same
//    records (the bound) and the plain drawing loop the module started with.
//    Each case runs several times, interleaved; the best and the median run
//    are shown, as other work on the machine only ever slows a run down.
// 2. End to end: a simulated 1280 x 720 camera at 50 Mev/s (and at 20 Mev/s)
//    streamed for 10 s while JavaScript polls getLatestFrame and getStatus at
//    60 Hz (stream_client.js): frames published per second, how far the
//    stream fell behind, and the CPU time per million events, of the process
//    and, where perf can sample it, of the addon itself.
//   node bench/live/run.js [--quick]
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');

const binaryDir = process.env.QUORVEL_NATIVE_BINARY_DIR || path.join(__dirname, '..', '..', 'build', 'Release');
const quick = process.argv.includes('--quick');

function drawingFigures() {
  const program = path.join(binaryDir, 'live_draw_bench');
  if (!fs.existsSync(program)) {
    console.log(`live_draw_bench not built (${program}); build with the benchmarks enabled`);
    return false;
  }
  const out = path.join(os.tmpdir(), `live-draw-bench-${process.pid}.json`);
  const result = spawnSync(program, [
    `--benchmark_repetitions=${quick ? 2 : 7}`,
    '--benchmark_enable_random_interleaving=true',
    `--benchmark_min_time=${quick ? 0.05 : 0.2}`,
    `--benchmark_out=${out}`,
    '--benchmark_out_format=json',
  ], { stdio: ['ignore', 'ignore', 'pipe'], encoding: 'utf8' });
  if (result.status !== 0) {
    console.log(`live_draw_bench failed\n${result.stderr}`);
    return false;
  }
  const report = JSON.parse(fs.readFileSync(out, 'utf8'));
  fs.rmSync(out, { force: true });

  const runs = new Map();  // "path|workload|cold" -> [events per second]
  for (const run of report.benchmarks.filter((entry) => entry.run_type === 'iteration')) {
    const [name, workloadArg, coldArg] = run.run_name.split('/');
    const key = `${name}|${workloadArg.split(':')[1]}|${coldArg.split(':')[1]}`;
    if (!runs.has(key)) runs.set(key, []);
    runs.get(key).push(run.items_per_second);
  }
  const best = (values) => Math.max(...values);
  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const workloads = [
    ['0', 'simulated sensor, 50 Mev/s (2 ms batches of ~100k)'],
    ['1', 'simulated sensor, 2 Mev/s (2 ms batches of ~4k)'],
    ['2', 'row runs one after the other (batches of 100k)'],
    ['3', 'uniformly random pixels (batches of 100k)'],
  ];
  const paths = ['copy', 'plain', 'drawLiveEvents', 'accumulateLiveBatch'];
  console.log(`\nlive drawing, 1280 x 720, one core, Mev/s: best / median of ${report.benchmarks.filter((b) => b.run_type === 'iteration').length / runs.size} runs`);
  console.log(`(${report.context.num_cpus} CPUs at ${report.context.mhz_per_cpu} MHz, load average ${report.context.load_avg.map((v) => v.toFixed(1)).join(' ')})`);
  const header = ['workload', 'records', ...paths, 'drawLiveEvents / plain'];
  const rows = [];
  for (const cold of ['0', '1']) {
    for (const [workload, description] of workloads) {
      const values = paths.map((name) => runs.get(`${name}|${workload}|${cold}`));
      if (values.some((value) => !value)) continue;
      rows.push([
        description,
        cold === '1' ? 'cold (96 MB pool)' : 'warm (in cache)',
        ...values.map((value) => `${(best(value) / 1e6).toFixed(0)} / ${(median(value) / 1e6).toFixed(0)}`),
        `${(best(values[2]) / best(values[1])).toFixed(2)}x`,
      ]);
    }
  }
  const widths = header.map((title, i) => Math.max(title.length, ...rows.map((row) => row[i].length)));
  const line = (cells) => cells.map((cell, i) => cell.padEnd(widths[i])).join('  ');
  console.log(line(header));
  for (const row of rows) console.log(line(row));
  return true;
}

function perfWorks() {
  const probe = spawnSync('perf', ['record', '-q', '-e', 'cpu-clock', '-o', '/dev/null', '--', 'true'], { stdio: 'ignore' });
  return probe.status === 0;
}

// Shares of the sampled CPU time by shared object, from `perf report`.
function perfShares(dataFile) {
  const report = spawnSync('perf', ['report', '-i', dataFile, '--stdio', '--sort', 'dso', '-F', 'overhead,dso'], { encoding: 'utf8' });
  const shares = {};
  for (const line of (report.stdout || '').split('\n')) {
    const match = line.match(/^\s*([\d.]+)%\s+(\S+)/);
    if (match) shares[match[2]] = Number(match[1]) / 100;
  }
  return shares;
}

// The share of the sampled CPU time in functions whose name holds `part`.
function perfSymbolShare(dataFile, part) {
  const report = spawnSync('perf', ['report', '-i', dataFile, '--stdio', '--sort', 'sym', '-F', 'overhead,sym'],
    { encoding: 'utf8', maxBuffer: 1 << 26 });
  let share = 0;
  for (const line of (report.stdout || '').split('\n')) {
    const match = line.match(/^\s*([\d.]+)%\s+\[.\]\s+(.*)$/);
    if (match && match[2].includes(part)) share += Number(match[1]) / 100;
  }
  return share;
}

function endToEndFigures(eventRate) {
  const serial = 'QV-SIM-BENCH';
  const seconds = quick ? 3 : 10;
  const env = {
    ...process.env,
    QUORVEL_NATIVE_BINARY_DIR: binaryDir,
    QUORVEL_CAMERAS: JSON.stringify([{ type: 'simulated', serial, width: 1280, height: 720, eventRate }]),
  };
  const client = [path.join(__dirname, 'stream_client.js'), serial, String(seconds)];
  const sampled = process.platform === 'linux' && perfWorks();
  const perfData = path.join(os.tmpdir(), `live-e2e-${process.pid}.perf`);
  const command = sampled ? 'perf' : process.execPath;
  const args = sampled ? ['record', '-q', '-e', 'cpu-clock', '-F', '999', '-o', perfData, '--', process.execPath, ...client] : client;
  const child = spawnSync(command, args, { env, encoding: 'utf8' });
  const line = (child.stdout || '').split('\n').find((text) => text.startsWith('RESULT '));
  if (child.status !== 0 || !line) {
    console.log(`\nend to end: the client failed (${child.status})\n${child.stderr}`);
    return false;
  }
  const result = JSON.parse(line.slice('RESULT '.length));
  const cpuSeconds = (result.cpuUserUs + result.cpuSystemUs) / 1e6;
  const millions = result.events / 1e6;
  console.log(`\nend to end: simulated 1280 x 720 camera at ${eventRate / 1e6} Mev/s for ${result.seconds.toFixed(1)} s, polled at 60 Hz`);
  console.log(`  frames published per second    ${(result.framesPublished / result.seconds).toFixed(2)} (status frameRate ${result.averageFrameRate.toFixed(1)}; ${result.framesReceived} received, ${result.outOfOrder} out of order)`);
  console.log(`  events delivered               ${millions.toFixed(1)} M (${result.averageEventsMeps.toFixed(1)} Mev/s, ${result.averageBandwidthMbps.toFixed(1)} MiB/s reported)`);
  console.log(`  batches dropped by the driver  0 by construction (the simulated camera lags instead of dropping); the last frame's time lay ${(result.lagUs / 1000).toFixed(1)} ms behind the wall clock at the end (one window is 34 ms)`);
  console.log(`  process CPU per M events       ${(cpuSeconds * 1000 / millions).toFixed(2)} ms (all threads: the sensor simulation, the addon, JavaScript)`);
  if (sampled) {
    const shares = perfShares(perfData);
    const estimateShare = perfSymbolShare(perfData, 'Evt3SizeEstimate');
    fs.rmSync(perfData, { force: true });
    const addonShare = shares['quorvel_native.node'] || 0;
    console.log(`  addon CPU per M events         ${(cpuSeconds * addonShare * 1000 / millions).toFixed(2)} ms (${(addonShare * 100).toFixed(1)} % of the samples in quorvel_native.node; frame copies in libc not included)`);
    console.log(`  EVT 3.0 size estimate          ${(cpuSeconds * estimateShare * 1000 / millions).toFixed(2)} ms per M events (${(estimateShare * 100).toFixed(1)} % of the samples: the simulated camera's data rate)`);
    const top = Object.entries(shares).sort((a, b) => b[1] - a[1]).slice(0, 5);
    console.log(`  samples by object              ${top.map(([dso, share]) => `${dso} ${(share * 100).toFixed(1)} %`).join(', ')}`);
  } else {
    console.log('  addon CPU per M events         not sampled (needs perf on Linux)');
  }
  return true;
}

const drawingOk = drawingFigures();
// The target case, then a rate the simulated sensor sustains on one thread
// even on a busy machine, which shows the frame rate the stream gives when
// the driver keeps up with the wall clock.
const endToEndOk = [50e6, 20e6].map(endToEndFigures).every(Boolean);
process.exit(drawingOk && endToEndOk ? 0 : 1);
