'use strict';
// Playback benchmarks (npm run bench -- playback):
// - openPlayback of the 1 GiB dense EVT 3.0 file of the formats benchmarks:
//   wall time, peak memory, and the ratio to the reader's own opening pass
//   plus a bare decode of the whole file, measured in the same run;
// - the worker on a 1280 x 720 recording of 50 Mev/s: render time per frame
//   (a frame step renders exactly what a worker frame renders) on every
//   decoding path the CPU has (QUORVEL_SIMD), the frame rate and window at
//   speed 1, and the frame rate at speed 100;
// - getLatestPlaybackFrame of a 1280 x 720 frame: time per call;
// - the addon's own share of a frame (drawing, publishing), apart from the
//   reader's decode.
// Recordings are generated once into build/bench-data/ and kept.
// - playback calls while every read takes 1 s, and interrupting an open of
//   the 1 GiB file (waits.js);
// - openPlayback of the 1 GiB EVT 3.0 and EVT 2.0 files on 1, 2, 4, 8 and
//   all threads, beside the same floor;
// - openPlayback of the 1 GiB and a 10 GiB EVT 3.0 file again, its index
//   and timeline from the index cache, beside the first open (reopen.js);
// `node bench/playback/run.js --skip-open` leaves out the (long) open
// benchmark, `--skip-threads` the thread sweep, `--skip-waits` the waits,
// `--skip-reopen` the opening again.
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync, spawnSync } = require('child_process');
const { root, binaryDir } = require('../../scripts/paths');

const bin = (name) => path.join(binaryDir(), name);
const dataDir = path.join(root, 'build', 'bench-data');
const GIB = 1024 ** 3;

// The worker file: 50 Mev/s, long enough for six frames at speed 100 whose
// last one holds only a millisecond (the last frame of a file takes all that
// is left, which at speed 100 would be up to 3.3 s of events).
const RATE = 50e6;
const SPEED100_DURATION_US = 33333 + 6 * 3333300 + 1000;

function ensureFile(file, make) {
  if (fs.existsSync(file)) return;
  fs.mkdirSync(dataDir, { recursive: true });
  console.log(`generating ${path.basename(file)} ...`);
  make(`${file}.partial`);
  fs.renameSync(`${file}.partial`, file);
}

function denseGiB() {
  // The formats benchmarks' file (same generator and kind): made once for both.
  const file = path.join(dataDir, `dense-evt3-${GIB}.raw`);
  ensureFile(file, (partial) => {
    execFileSync(bin('formats_generate'), [String(GIB), `evt3=${partial}`], { stdio: 'inherit' });
  });
  return file;
}

function plainEvt2GiB() {
  const file = path.join(dataDir, `plain-evt2-${GIB}.raw`);
  ensureFile(file, (partial) => {
    execFileSync(bin('formats_generate'), [String(GIB), `evt2=${partial}`], { stdio: 'inherit' });
  });
  return file;
}

function rate50() {
  const file = path.join(dataDir, 'rate50-20s.evt3');
  ensureFile(file, (partial) => {
    execFileSync(bin('playback_generate'), [partial, String(SPEED100_DURATION_US), String(RATE)], { stdio: 'inherit' });
  });
  return file;
}

// Runs `source` in a fresh node process (so that its peak memory is its
// own) and returns the object it prints on a line starting with RESULT.
function inNode(source, args, env = {}) {
  const result = spawnSync(process.execPath, ['-e', source, ...args], {
    cwd: root, env: { ...process.env, QUORVEL_NATIVE_BINARY_DIR: binaryDir(), QUORVEL_CACHE_DIR: 'off', ...env }, encoding: 'utf8', maxBuffer: 1 << 24,
  });
  if (result.status !== 0) throw new Error(`node child failed: ${result.stderr}`);
  return { ...parseResult(result.stdout), stderr: result.stderr };
}

function parseResult(text) {
  const line = text.split('\n').find((l) => l.startsWith('RESULT '));
  if (!line) throw new Error(`no RESULT in:\n${text}`);
  return JSON.parse(line.slice('RESULT '.length));
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const percentile = (values, p) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * p))];

const OPEN_SOURCE = `
  const addon = require(process.cwd());
  const before = process.memoryUsage().rss;
  const cpu0 = process.cpuUsage();
  const t0 = process.hrtime.bigint();
  const opened = addon.openPlayback(process.argv[1]);
  const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
  const cpu = process.cpuUsage(cpu0);
  const timeline = addon.getPlaybackTimeline().length;
  console.log('RESULT ' + JSON.stringify({ seconds, cpuSeconds: (cpu.user + cpu.system) / 1e6, events: opened.eventCount,
    timeline, beforeMiB: before / 1048576, peakMiB: process.resourceUsage().maxRSS / 1024 }));
`;

function benchOpen() {
  const file = denseGiB();
  const bytes = fs.statSync(file).size;
  const runs = [];
  // Pairs measured back to back, so that each ratio compares runs made under
  // the same load of the machine.
  for (let i = 0; i < 5; ++i) {
    const floor = parseResult(execFileSync(bin('playback_decode_baseline'), [file], { encoding: 'utf8' }));
    const open = inNode(OPEN_SOURCE, [file]);
    runs.push({ floor, open });
  }
  const openSeconds = median(runs.map((r) => r.open.seconds));
  const floorSeconds = median(runs.map((r) => r.floor.openSeconds + r.floor.decodeSeconds));
  const countFloorSeconds = median(runs.map((r) => r.floor.openSeconds + r.floor.countSeconds));
  const { open, floor } = runs[0];
  console.log(`openPlayback of ${path.basename(file)} (${(bytes / GIB).toFixed(2)} GiB, ${open.events} events, ${open.timeline} timeline entries):`);
  console.log(`  wall time            ${openSeconds.toFixed(3)} s (median of ${runs.length})`);
  console.log(`  peak memory          ${Math.max(...runs.map((r) => r.open.peakMiB)).toFixed(1)} MiB (process; ${(open.peakMiB - open.beforeMiB).toFixed(1)} MiB above the loaded module)`);
  console.log(`  reader's opening pass ${median(runs.map((r) => r.floor.openSeconds)).toFixed(3)} s, bare decode ${median(runs.map((r) => r.floor.decodeSeconds)).toFixed(3)} s (counting only: ${median(runs.map((r) => r.floor.countSeconds)).toFixed(3)} s); floor peak ${floor.peakMiB.toFixed(1)} MiB`);
  const ratios = runs.map((r) => r.open.seconds / (r.floor.openSeconds + r.floor.decodeSeconds));
  const countRatios = runs.map((r) => r.open.seconds / (r.floor.openSeconds + r.floor.countSeconds));
  console.log(`  ratio to opening pass + bare decode: ${median(ratios).toFixed(3)} (median of pairs, range ${Math.min(...ratios).toFixed(3)}..${Math.max(...ratios).toFixed(3)}; target <= 1.2, stretch < 1)`);
  console.log(`  ratio to opening pass + counting decode: ${median(countRatios).toFixed(3)}; floor medians ${floorSeconds.toFixed(3)} s and ${countFloorSeconds.toFixed(3)} s`);
}

// openPlayback on 1, 2, 4, 8 and all threads (QUORVEL_OPEN_THREADS, which
// the reader's opening pass and the timeline build both follow) of the
// 1 GiB EVT 3.0 and EVT 2.0 files: wall and CPU time, peak memory, the
// speed-up over one thread, and the ratio to a single-core opening pass plus
// a bare decode measured in the same run.
function benchOpenThreads() {
  const machine = os.cpus().length;
  const settings = [...new Set([1, 2, 4, 8, machine])].filter((n) => n <= Math.max(8, machine));
  const files = [
    ['EVT 3.0', denseGiB()],
    ['EVT 2.0', plainEvt2GiB()],
  ];
  const repeats = 5;
  for (const [name, file] of files) {
    const floors = [];
    const byThreads = new Map(settings.map((n) => [n, []]));
    for (let i = 0; i < repeats; ++i) {
      floors.push(parseResult(execFileSync(bin('playback_decode_baseline'), [file],
        { encoding: 'utf8', env: { ...process.env, QUORVEL_OPEN_THREADS: '1' } })));
      for (const n of settings) byThreads.get(n).push(inNode(OPEN_SOURCE, [file], { QUORVEL_OPEN_THREADS: String(n) }));
    }
    const floorSeconds = median(floors.map((f) => f.openSeconds + f.decodeSeconds));
    const one = median(byThreads.get(1).map((r) => r.seconds));
    const first = byThreads.get(1)[0];
    console.log(`openPlayback of ${path.basename(file)} (${name}, ${first.events} events, ${first.timeline} timeline entries) by threads, ` +
      `median of ${repeats}; load average ${os.loadavg().map((l) => l.toFixed(1)).join(' ')} on ${machine} CPUs:`);
    console.log(`  floor: single-core opening pass ${median(floors.map((f) => f.openSeconds)).toFixed(3)} s + bare decode ` +
      `${median(floors.map((f) => f.decodeSeconds)).toFixed(3)} s = ${floorSeconds.toFixed(3)} s`);
    for (const n of settings) {
      const runs = byThreads.get(n);
      const wall = runs.map((r) => r.seconds);
      const identical = runs.every((r) => r.events === first.events && r.timeline === first.timeline);
      console.log(`  ${String(n).padStart(2)} threads: wall ${median(wall).toFixed(3)} s (${Math.min(...wall).toFixed(3)}..${Math.max(...wall).toFixed(3)}), ` +
        `CPU ${median(runs.map((r) => r.cpuSeconds)).toFixed(2)} s, peak ${Math.max(...runs.map((r) => r.peakMiB)).toFixed(0)} MiB ` +
        `(${median(runs.map((r) => r.peakMiB - r.beforeMiB)).toFixed(0)} above the module), speed-up ${(one / median(wall)).toFixed(2)}, ` +
        `floor / wall ${(floorSeconds / median(wall)).toFixed(2)}${identical ? '' : ', COUNTS DIFFER'}`);
    }
  }
  console.log('  target: EVT 3.0 at the machine\'s threads <= 1.0 s wall and at least 4x under the floor');
}

// Render time per frame: a forward step renders one window as a worker
// frame does (read, draw, publish), on this thread.
const RENDER_SOURCE = `
  const addon = require(process.cwd());
  const now = () => Number(process.hrtime.bigint()) / 1e6;
  addon.openPlayback(process.argv[1]);
  const renderMs = [];
  for (let i = 0; i < 90; ++i) {
    const t0 = now();
    addon.stepPlaybackFrame(1);
    renderMs.push(now() - t0);
  }
  console.log('RESULT ' + JSON.stringify({ renderMs }));
`;

const WORKER_SOURCE = `
  const addon = require(process.cwd());
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const now = () => Number(process.hrtime.bigint()) / 1e6;
  (async () => {
    addon.openPlayback(process.argv[1]);

    // Speed 1 for three seconds: frame rate and the adaptive window.
    addon.setPlaybackState('stop');
    addon.setPlaybackState('play');
    let last = addon.getLatestPlaybackFrame().sequence;
    const firstSequence = last;
    let minWindow = Infinity;
    const t0 = now();
    while (now() - t0 < 3000) {
      await sleep(1);
      const s = addon.getPlaybackStatus();
      const frame = addon.getLatestPlaybackFrame(last);
      if (frame) { last = frame.sequence; minWindow = Math.min(minWindow, s.effectiveAccumulationUs); }
    }
    const speed1Fps = (last - firstSequence) / ((now() - t0) / 1000);
    addon.setPlaybackState('pause');

    // Speed 100: the intervals between frames within each pass of the file.
    addon.setPlaybackSpeed(100);
    const intervals = [];
    let frames = 0;
    const passStart = now();
    for (let pass = 0; pass < 4; ++pass) {
      addon.setPlaybackState('stop');
      let sequence = addon.getLatestPlaybackFrame().sequence;
      addon.setPlaybackState('play');
      let previous = null;
      const passIntervals = [];
      for (;;) {
        const frame = addon.getLatestPlaybackFrame(sequence);
        const t = now();
        if (frame) {
          if (previous !== null) passIntervals.push(t - previous);
          previous = t;
          sequence = frame.sequence;
          frames += 1;
        } else if (addon.getPlaybackStatus().finished) {
          break;
        }
        await sleep(1);
      }
      // The last frame of a pass holds a millisecond of events, so it is
      // drawn (and seen) sooner than a full one: its interval is not one of
      // the steady rate.
      intervals.push(...passIntervals.slice(0, -1));
    }
    const speed100Fps = 1000 / (intervals.reduce((a, b) => a + b, 0) / intervals.length);
    const status = addon.getPlaybackStatus();
    console.log('RESULT ' + JSON.stringify({ speed1Fps, minWindow, speed100Fps, speed100Frames: frames,
      speed100Seconds: (now() - passStart) / 1000, finished: status.finished }));
    addon.shutdown();
  })();
`;

const FRAME_SOURCE = `
  const addon = require(process.cwd());
  addon.openPlayback(process.argv[1]);
  const now = () => Number(process.hrtime.bigint()) / 1e6;
  const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
  // Batches, so that the collection of the large buffers falls into a few
  // of them and the median shows the steady cost.
  const batch = (calls, last) => {
    const t0 = now();
    for (let i = 0; i < calls; ++i) addon.getLatestPlaybackFrame(last);
    return (now() - t0) * 1000 / calls;
  };
  batch(100, 0);
  const frameUs = median(Array.from({ length: 30 }, () => batch(100, 0)));
  const nullUs = median(Array.from({ length: 30 }, () => batch(1000, 1)));
  console.log('RESULT ' + JSON.stringify({ frameUs, nullUs }));
`;

function benchWorker() {
  const file = rate50();
  console.log(`worker on ${path.basename(file)} (1280 x 720, 50 Mev/s, 1.67 M events per 33333 us window):`);
  for (const simd of ['plain', 'sse2', 'avx2', 'avx512']) {
    const render = inNode(RENDER_SOURCE, [file], { QUORVEL_SIMD: simd });
    if (/cannot run that path/.test(render.stderr)) {
      console.log(`       render time per frame, ${simd.padEnd(6)}  (not on this CPU)`);
      continue;
    }
    const frameMs = median(render.renderMs);
    const mark = simd === 'plain' ? '    ' : frameMs <= 4 ? 'ok  ' : 'MISS';
    console.log(`  ${mark} render time per frame, ${simd.padEnd(6)}  median ${frameMs.toFixed(2)} ms, p95 ${percentile(render.renderMs, 0.95).toFixed(2)} ms${simd === 'plain' ? '' : ' (target <= 4 ms)'}`);
  }
  const worker = inNode(WORKER_SOURCE, [file]);
  console.log(`  speed 1                ${worker.speed1Fps.toFixed(1)} frames/s, smallest window drawn ${worker.minWindow} us (requested 33333)`);
  console.log(`  speed 100              ${worker.speed100Fps.toFixed(1)} frames/s between full frames of a pass (target 30); ${worker.speed100Frames} frames in ${worker.speed100Seconds.toFixed(2)} s over 4 passes`);
  const frame = inNode(FRAME_SOURCE, [file]);
  console.log('getLatestPlaybackFrame of a 1280 x 720 frame:');
  console.log(`  ${frame.frameUs.toFixed(1)} us per call with a new frame, ${frame.nullUs.toFixed(2)} us per call with nothing new`);
}

function benchRender() {
  const out = execFileSync(bin('playback_render_bench'), ['--benchmark_format=json'], { encoding: 'utf8' });
  const results = JSON.parse(out).benchmarks;
  console.log("the addon's share of a 50 Mev/s frame (without the reader's decode):");
  for (const r of results) console.log(`  ${r.name.padEnd(22)} ${r.real_time.toFixed(3)} ${r.time_unit}`);
}

if (!process.argv.includes("--skip-reopen")) {
  const { benchReopen } = require('./reopen');
  benchReopen({ root, binaryDir: binaryDir(), dataDir, denseGiB });
}
if (!process.argv.includes("--skip-open")) benchOpen();
if (!process.argv.includes("--skip-threads")) benchOpenThreads();
if (!process.argv.includes("--skip-waits")) {
  const { benchSlowReaderCommands, benchOpenInterrupts } = require('./waits');
  benchSlowReaderCommands();
  benchOpenInterrupts(denseGiB());
}
benchWorker();
benchRender();
