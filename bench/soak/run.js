'use strict';
// Soak run (not part of CI): the simulated sensor streams at SOAK_RATE
// events per second (default 20 000 000) for SOAK_SECONDS (default 60; an
// hour is 3600) while the live output is recorded and the viewer's polling
// (frames at 60 Hz, status at 5 Hz) goes on. The recording is rotated every
// SOAK_SEGMENT_SECONDS (default 30) by starting the next file while the
// stream runs, so that an hour fits on disk: each finished segment is
// decoded through openPlayback in a child process, checked and deleted.
//
// Figures: the resident memory after warm-up and at the end (and its slope),
// the frames seen and published, the rate the driver reported, and per
// segment whether it decodes completely: its events against what the
// driver reported streaming, its timeline slices short of events (below
// half the rate), and, read back by soak_recording_check, events out of
// order and gaps of 1 ms or more between events, each a dropped batch (the
// simulated sensor delivers 2 ms per batch; at 20 Mev/s events are 50 ns
// apart).
//   node scripts/build.js --bench     (once, for soak_recording_check)
//   SOAK_SECONDS=3600 node bench/soak/run.js
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFile } = require('child_process');
const v8 = require('v8');
const vm = require('vm');

const seconds = Number(process.env.SOAK_SECONDS || 60);
const rate = Number(process.env.SOAK_RATE || 20000000);
const segmentSeconds = Number(process.env.SOAK_SEGMENT_SECONDS || 30);
const width = 1280;
const height = 720;
process.env.QUORVEL_CAMERAS = JSON.stringify([
  { type: 'simulated', serial: 'SOAK', width, height, eventRate: rate, seed: 11 },
]);

const root = path.join(__dirname, '..', '..');
const addon = require(root);
const workDir = fs.mkdtempSync(path.join(process.env.SOAK_DIR || os.tmpdir(), 'quorvel-soak-'));

const mib = (bytes) => bytes / (1024 * 1024);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Memory is sampled after a full collection, so that the figures show what
// is kept, not the frame buffers that are garbage but not yet collected.
v8.setFlagsFromString('--expose-gc');
const collectGarbage = vm.runInNewContext('gc');

const checker = path.join(process.env.QUORVEL_NATIVE_BINARY_DIR || path.join(root, 'build', 'Release'),
  process.platform === 'win32' ? 'soak_recording_check.exe' : 'soak_recording_check');
if (!fs.existsSync(checker)) throw new Error(`${checker} is missing: build it with node scripts/build.js --bench`);

// Runs `command` with `args`; resolves with the JSON of its last line.
function jsonOf(command, args) {
  return new Promise((resolve, reject) => {
    execFile(command, args, { env: process.env, encoding: 'utf8', maxBuffer: 1 << 20 }, (error, stdout) => {
      if (error) reject(error);
      else resolve(JSON.parse(stdout.trim().split('\n').pop()));
    });
  });
}

// Checks a finished segment in child processes while the stream and the
// polling go on: through openPlayback, and read back event by event. Then
// deletes it.
async function decodeSegment(file) {
  const playback = await jsonOf(process.execPath, [path.join(__dirname, 'decode_recording.js'), file, String(rate)]);
  const readBack = await jsonOf(checker, [file]);
  const bytes = fs.statSync(file).size;
  fs.rmSync(file, { force: true });
  return { ...playback, readBack, bytes };
}

// Least-squares slope of y over x.
function slope(points) {
  const n = points.length;
  if (n < 2) return 0;
  const mx = points.reduce((s, [x]) => s + x, 0) / n;
  const my = points.reduce((s, [, y]) => s + y, 0) / n;
  const sxx = points.reduce((s, [x]) => s + (x - mx) ** 2, 0);
  const sxy = points.reduce((s, [x, y]) => s + (x - mx) * (y - my), 0);
  return sxx === 0 ? 0 : sxy / sxx;
}

async function main() {
  const opened = addon.openCamera('SOAK');
  if (!addon.startLive()) throw new Error('the simulated camera did not stream');

  const segments = [];
  const decoding = [];
  let segmentIndex = 0;
  const nextSegment = () => path.join(workDir, `segment-${segmentIndex++}.raw`);
  let current = nextSegment();
  if (!addon.startRecording(current)) throw new Error('recording did not start');
  let segmentStartedMs = Date.now();
  // Events the driver reports streaming while each segment records: the
  // reported rate integrated over wall time.
  let reportedEvents = 0;

  const started = Date.now();
  const warmUpMs = Math.min(Math.max(15000, seconds * 100), seconds * 500);
  const memory = [];
  let lastSequence = 0;
  let framesSeen = 0;
  let badFrames = 0;
  let lastStatusMs = started;
  let lastMemoryMs = 0;
  const rates = [];

  while (Date.now() - started < seconds * 1000) {
    await sleep(16);
    const now = Date.now();
    const frame = addon.getLatestFrame(lastSequence);
    if (frame) {
      if (frame.width !== opened.width || frame.height !== opened.height || frame.sequence <= lastSequence) badFrames += 1;
      lastSequence = frame.sequence;
      framesSeen += 1;
    }
    if (now - lastStatusMs >= 200) {
      const status = addon.getStatus();
      reportedEvents += status.eventsMeps * 1e6 * ((now - lastStatusMs) / 1000);
      rates.push(status.eventsMeps);
      lastStatusMs = now;
    }
    if (now - lastMemoryMs >= 5000) {
      collectGarbage();
      const usage = process.memoryUsage();
      memory.push({ atS: (now - started) / 1000, rss: mib(usage.rss), external: mib(usage.external), heap: mib(usage.heapUsed) });
      lastMemoryMs = now;
      // A line a minute on long runs, so that a growth shows while it happens.
      if (seconds >= 300 && memory.length % 12 === 0) {
        console.log(`  at ${Math.round(memory[memory.length - 1].atS)} s: RSS ${mib(usage.rss).toFixed(1)} MiB, ` +
          `${lastSequence} frames published, ${segments.length} segments checked`);
      }
    }
    if (now - segmentStartedMs >= segmentSeconds * 1000) {
      // The next file takes over between two batches; the finished one is
      // checked while the stream goes on.
      const finished = current;
      current = nextSegment();
      if (!addon.startRecording(current)) throw new Error('recording did not rotate');
      const segment = { file: finished, reportedEvents, wallSeconds: (now - segmentStartedMs) / 1000 };
      decoding.push(decodeSegment(finished).then((decoded) => segments.push({ ...segment, ...decoded })));
      reportedEvents = 0;
      segmentStartedMs = now;
    }
  }
  addon.stopRecording();
  const lastSegment = { file: current, reportedEvents, wallSeconds: (Date.now() - segmentStartedMs) / 1000 };
  const status = addon.getStatus();
  addon.stopLive();
  addon.shutdown();
  decoding.push(decodeSegment(current).then((decoded) => segments.push({ ...lastSegment, ...decoded })));
  await Promise.all(decoding);
  segments.sort((a, b) => a.file.localeCompare(b.file, undefined, { numeric: true }));
  fs.rmSync(workDir, { recursive: true, force: true });

  const afterWarmUp = memory.filter((m) => m.atS * 1000 >= warmUpMs);
  const first = afterWarmUp[0] || memory[0];
  const last = memory[memory.length - 1];
  const peak = Math.max(...memory.map((m) => m.rss));
  // A lag during the warm-up (a loaded machine) fills the recording queue
  // once; the peak after it shows what the steady run holds.
  const peakAfterWarmUp = Math.max(...afterWarmUp.map((m) => m.rss));
  const mibPerHour = slope(afterWarmUp.map((m) => [m.atS / 3600, m.rss]));
  const meanRate = rates.length ? rates.reduce((s, r) => s + r, 0) / rates.length : 0;

  console.log(`soak: ${seconds} s of ${width}x${height} at ${(rate / 1e6).toFixed(1)} Mev/s with recording and polling`);
  console.log(`  driver-reported rate: mean ${meanRate.toFixed(2)} Mev/s over ${rates.length} status polls`);
  console.log(`  live frames: ${framesSeen} seen of ${lastSequence} published (${(lastSequence / seconds).toFixed(1)}/s), ${badFrames} malformed, status frameRate ${status.frameRate}`);
  console.log(`  memory (RSS): ${first.rss.toFixed(1)} MiB after ${(warmUpMs / 1000).toFixed(0)} s warm-up, ` +
    `${last.rss.toFixed(1)} MiB at the end, peak ${peak.toFixed(1)} MiB (${peakAfterWarmUp.toFixed(1)} MiB after the warm-up); growth ${(last.rss - first.rss).toFixed(1)} MiB, ` +
    `slope ${seconds >= 600 ? `${mibPerHour.toFixed(1)} MiB/h` : 'not measured under 10 min'}; JS heap ${last.heap.toFixed(1)} MiB, external ${last.external.toFixed(1)} MiB`);
  let complete = true;
  let totalEvents = 0;
  let totalShort = 0;
  let totalDropped = 0;
  for (const [i, s] of segments.entries()) {
    const spanS = (s.endUs - s.startUs) / 1e6;
    const share = s.reportedEvents > 0 ? s.events / s.reportedEvents : NaN;
    totalEvents += s.events;
    totalShort += s.shortSlices;
    // Complete: every event the index counted is in the timeline and reads
    // back, in order, without a gap; no slice is short. A span below the
    // wall time is lag (the stream fell behind), not loss, and is shown
    // apart.
    const r = s.readBack;
    const ok = s.sliceEvents === s.events && s.shortSlices === 0 && r.read === s.events && r.backwards === 0 && r.gaps === 0;
    totalDropped += r.gaps;
    if (!ok) complete = false;
    console.log(`  segment ${i}: ${mib(s.bytes).toFixed(0)} MiB, ${s.events} events over ${spanS.toFixed(2)} s ` +
      `(recorded for ${s.wallSeconds.toFixed(2)} s of wall time, lag ${(s.wallSeconds - spanS).toFixed(2)} s), ` +
      `${Number.isFinite(share) ? (share * 100).toFixed(1) : '-'} % of the reported stream, ` +
      `${s.slices} slices, ${s.shortSlices} short, least ${(s.minimumShare * 100).toFixed(0)} % of the rate; ` +
      `read back ${r.read} in order (${r.backwards} backwards), largest gap ${r.largestGapUs} us, ${r.gaps} dropped batches` +
      `${ok ? '' : '  <- INCOMPLETE'}`);
  }
  console.log(`  recording: ${segments.length} segments, ${totalEvents} events, ${totalShort} short slices, ` +
    `${totalDropped} dropped batches: ` +
    `${complete ? 'decodes completely' : 'NOT COMPLETE'}`);
  if (!complete || badFrames > 0) process.exitCode = 1;
}

main().catch((error) => {
  console.error(error);
  try {
    addon.shutdown();
  } catch (ignored) { /* the error above is what matters */ }
  fs.rmSync(workDir, { recursive: true, force: true });
  process.exit(1);
});
