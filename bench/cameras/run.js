'use strict';
// Runs the virtual cameras' benchmark and prints its figures: generation
// cost in Mev/s per core, the stream thread's per-batch pipeline, the rate
// limiter, recording to EVT 3.0, and whether a live 50 Mev/s camera keeps up.
const path = require('path');
const { spawnSync } = require('child_process');

const binaryDir = process.env.QUORVEL_NATIVE_BINARY_DIR || path.join(__dirname, '..', '..', 'build', 'Release');
const program = path.join(binaryDir, process.platform === 'win32' ? 'quorvel_cameras_bench.exe' : 'quorvel_cameras_bench');

const result = spawnSync(program, ['--benchmark_format=json', '--benchmark_min_time=0.5'], {
  encoding: 'utf8',
  maxBuffer: 64 * 1024 * 1024,
  stdio: ['ignore', 'pipe', 'inherit'],
});
if (result.error || result.status !== 0) {
  console.error(`cameras benchmark failed: ${result.error ? result.error.message : `exit ${result.status}`}`);
  process.exit(1);
}

const report = JSON.parse(result.stdout);
const mev = (b) => (b.items_per_second / 1e6).toFixed(1);
console.log(`machine: ${report.context.num_cpus} cpus at ${report.context.mhz_per_cpu} MHz, ${report.context.library_build_type} benchmark library`);
for (const b of report.benchmarks) {
  const [name, ...args] = b.name.split('/');
  switch (name) {
    case 'SceneGeneration': {
      const [w, h, rate] = args;
      console.log(`scene generation ${w}x${h} at ${Number(rate) / 1e6} Mev/s: ${mev(b)} Mev/s per core, ` +
        `${b.realtime_x.toFixed(1)}x real time`);
      break;
    }
    case 'StreamBatchPipeline':
      console.log(`stream batch pipeline (scene + ROI + limiter + EVT 3.0 estimate) at ${Number(args[0]) / 1e6} Mev/s: ` +
        `${mev(b)} Mev/s per core, ${b.realtime_x.toFixed(1)}x real time`);
      break;
    case 'Evt3SizeEstimateShare':
      console.log(`EVT 3.0 size estimate at 50 Mev/s (1280 x 720), ${args[0] === '1' ? 'from a sample of the batches' : 'every batch counted (as before)'}: ` +
        `${b.share_pct.toFixed(1)} % of a core per second of stream, ${b.bytes_per_event.toFixed(3)} bytes per event`);
      break;
    case 'RateLimiterThinning':
      console.log(`rate limiter thinning 50 to 10 Mev/s: ${mev(b)} Mev/s offered per core`);
      break;
    case 'RecordToEvt3File':
      console.log(`recording to an EVT 3.0 file (queue + writer thread, wall time): ${mev(b)} Mev/s, ` +
        `${b.file_MiB.toFixed(1)} MiB per half second of 50 Mev/s stream`);
      break;
    case 'LiveCameraKeepsUp':
      console.log(`live camera at ${Number(args[0].split(':')[0]) / 1e6} Mev/s for 2 s: delivered ${mev(b)} Mev/s, ` +
        `last event ${b.lag_ms.toFixed(1)} ms behind the wall clock`);
      break;
    default:
      console.log(`${b.name}: ${b.real_time} ${b.time_unit}`);
  }
}
