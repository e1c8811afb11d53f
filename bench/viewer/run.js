'use strict';
// The viewer page's figures, in headless Chromium against the real server
// and addon (npm run bench -- viewer):
// 1. Playback of a 1280 x 720 recording at 50 Mev/s (the playback
//    benchmark's file) at speed 1, fitted and plain, zoomed x4, with decay,
//    and zoomed with decay: frames the page drew per second over 6 s (best
//    of three interleaved rounds, and the median), beside the frames the
//    addon published, and the page's drawing time per frame. Bound: >= 29
//    fps zoomed and with decay. The page cannot draw more frames than the
//    addon publishes: on a loaded machine compare the two columns.
// 2. Live view of a simulated 1280 x 720 camera at 20 Mev/s in decay mode
//    for 10 minutes (--minutes N; --quick: 1 minute): the page's JavaScript
//    heap after a garbage collection and the resident memory of the
//    browser's processes, sampled every 30 s. Bound: flat within +-5 MiB
//    (the heap's largest sample less the smallest, after the first).
//   node bench/viewer/run.js [--quick] [--minutes N] [--skip-live] [--skip-playback]
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const { findChromium, chromiumLaunchOptions } = require('../../test/support/chromium');

const root = path.join(__dirname, '..', '..');
const binaryDir = process.env.QUORVEL_NATIVE_BINARY_DIR || path.join(root, 'build', 'Release');
const dataDir = path.join(root, 'build', 'bench-data');
const argv = process.argv.slice(2);
const quick = argv.includes('--quick');
const minutesAt = argv.indexOf('--minutes');
const liveMinutes = minutesAt >= 0 ? Number(argv[minutesAt + 1]) : quick ? 1 : 10;

process.env.QUORVEL_CAMERAS = JSON.stringify([{ type: 'simulated', serial: 'QV-BENCH-720', width: 1280, height: 720, eventRate: 20e6, seed: 3 }]);

// The playback benchmark's 50 Mev/s file (same generator, same name), made
// once into build/bench-data/.
function rate50File() {
  const file = path.join(dataDir, 'rate50-20s.evt3');
  if (fs.existsSync(file)) return file;
  const generator = path.join(binaryDir, 'playback_generate');
  if (!fs.existsSync(generator)) throw new Error(`${generator} is not built (node scripts/build.js --bench)`);
  fs.mkdirSync(dataDir, { recursive: true });
  console.log('generating rate50-20s.evt3 ...');
  execFileSync(generator, [`${file}.partial`, String(33333 + 6 * 3333300 + 1000), String(50e6)], { stdio: 'inherit' });
  fs.renameSync(`${file}.partial`, file);
  return file;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function post(page, route, body) {
  return page.evaluate(async ([to, payload]) => {
    const token = document.querySelector('meta[name="quorvel-token"]').content;
    const response = await fetch(to, { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Quorvel-Token': token }, body: JSON.stringify(payload) });
    return response.json();
  }, [route, body]);
}

const counters = (page, id) => page.$eval(`#${id}`, (canvas) => ({
  drawn: Number(canvas.dataset.framesDrawn || 0),
  sequence: Number(canvas.dataset.sequence || 0),
  paints: Number(canvas.dataset.paints || 0),
  paintMs: Number(canvas.dataset.paintMs || 0),
  at: performance.now(),
}));

// Frames drawn per second by the page, frames the addon published per
// second, and milliseconds of drawing per frame, over `seconds`.
async function measure(page, id, seconds) {
  const a = await counters(page, id);
  await sleep(seconds * 1000);
  const b = await counters(page, id);
  const span = (b.at - a.at) / 1000;
  return {
    drawnFps: (b.drawn - a.drawn) / span,
    publishedFps: (b.sequence - a.sequence) / span,
    paintMsPerFrame: b.paints > a.paints ? (b.paintMs - a.paintMs) / (b.paints - a.paints) : 0,
  };
}

async function setZoom(page, stageId, zoom) {
  await page.locator('body').press('0');
  if (zoom === 'fit') return;
  for (let i = 0; i < 12 && (await page.getAttribute(`#${stageId}`, 'data-zoom')) !== String(zoom); i += 1) await page.locator('body').press('+');
  if ((await page.getAttribute(`#${stageId}`, 'data-zoom')) !== String(zoom)) throw new Error(`could not zoom to ${zoom}`);
}

async function setDecay(page, prefix, on) {
  if (on) await page.check(`#${prefix}-decay`);
  else await page.uncheck(`#${prefix}-decay`);
}

async function playbackFigures(page) {
  const file = rate50File();
  await page.click('#tab-playback');
  await page.fill('#playback-path', file);
  await page.click('#playback-open');
  await page.waitForFunction((name) => document.querySelector('#playback-status [data-field="file"]').textContent === name, path.basename(file), { timeout: 600000 });
  const modes = [
    ['fitted, plain', 'fit', false],
    ['zoomed x4', 4, false],
    ['decay (tau 100 ms), fitted', 'fit', true],
    ['zoomed x4 with decay', 4, true],
  ];
  // Each mode runs ROUNDS times, the rounds interleaved; other work on a
  // shared machine only ever slows a run down, so the best round is the
  // figure, shown beside the median.
  const rounds = quick ? 1 : 3;
  const runs = modes.map(() => []);
  for (let round = 0; round < rounds; round += 1) {
    for (const [index, [, zoom, decay]] of modes.entries()) {
      await setZoom(page, 'playback-stage', zoom);
      await setDecay(page, 'playback', decay);
      await post(page, '/api/playback/state', { state: 'play', positionUs: 0 });
      await sleep(1500);
      runs[index].push(await measure(page, 'playback-canvas', 6));
      await post(page, '/api/playback/state', { state: 'pause' });
    }
  }
  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const rows = modes.map(([name, zoom, decay], index) => {
    const list = runs[index];
    const best = list.reduce((a, b) => (b.drawnFps > a.drawnFps ? b : a));
    return { name, ...best, medianFps: median(list.map((run) => run.drawnFps)), bound: zoom !== 'fit' || decay ? 29 : null };
  });
  await setZoom(page, 'playback-stage', 'fit');
  await setDecay(page, 'playback', false);
  console.log(`\nviewer playback, 1280 x 720 at 50 Mev/s, speed 1, headless Chromium; best of ${rounds} round${rounds === 1 ? '' : 's'} (load average ${os.loadavg().map((v) => v.toFixed(1)).join(' ')}, ${os.cpus().length} CPUs)`);
  console.log('mode                          page fps (median)   addon fps   drawing ms/frame   bound');
  let ok = true;
  for (const row of rows) {
    const pass = row.bound === null || row.drawnFps >= row.bound;
    ok = ok && pass;
    console.log(`${row.name.padEnd(30)}${row.drawnFps.toFixed(1).padStart(8)} (${row.medianFps.toFixed(1)})${row.publishedFps.toFixed(1).padStart(12)}${row.paintMsPerFrame.toFixed(2).padStart(19)}   ${row.bound === null ? '-' : `>= ${row.bound} fps ${pass ? 'met' : 'NOT MET'}`}`);
  }
  return ok;
}

// The resident memory of the browser's processes (its own, the
// renderers', the GPU process's), in MiB: what the page costs the machine,
// its frames' buffers outside the JavaScript heap included. The browser
// names its processes (SystemInfo.getProcessInfo); /proc gives their size.
// Linux only; null elsewhere.
async function browserResidentMiB(browserSession) {
  if (process.platform !== 'linux') return null;
  let processInfo;
  try {
    ({ processInfo } = await browserSession.send('SystemInfo.getProcessInfo'));
  } catch {
    return null;
  }
  let kib = 0;
  for (const { id } of processInfo) {
    try {
      kib += Number((/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${id}/status`, 'utf8')) || [0, 0])[1]);
    } catch {
      // gone meanwhile
    }
  }
  return kib / 1024;
}

// The most `values` ever rose above an earlier one: a leak shows as a rise
// that keeps growing, a cache as one that falls back.
function largestRise(values) {
  let lowest = Infinity;
  let rise = 0;
  for (const value of values) {
    lowest = Math.min(lowest, value);
    rise = Math.max(rise, value - lowest);
  }
  return rise;
}

async function liveFigures(page, session, browserSession) {
  await page.click('#tab-live');
  await page.waitForSelector('#camera-select option[value="QV-BENCH-720"]', { state: 'attached' });
  await page.selectOption('#camera-select', 'QV-BENCH-720');
  await page.click('#camera-open');
  await page.waitForSelector('#live-status [data-field="connected"] .badge.yes');
  await page.click('#live-start');
  await page.waitForSelector('#live-status [data-field="streaming"] .badge.yes');
  await setDecay(page, 'live', true);
  await sleep(5000);
  const samples = [];
  const sampleHeap = async () => {
    await session.send('HeapProfiler.collectGarbage');
    const { usedSize } = await session.send('Runtime.getHeapUsage');
    const { nodes } = await session.send('Memory.getDOMCounters');
    samples.push({ minute: samples.length / 2, usedMiB: usedSize / 2 ** 20, nodes, residentMiB: await browserResidentMiB(browserSession) });
  };
  const rate = await measure(page, 'live-canvas', 5);
  await sampleHeap();
  for (let i = 0; i < liveMinutes * 2; i += 1) {
    await sleep(30000);
    await sampleHeap();
  }
  const end = await measure(page, 'live-canvas', 5);
  await page.click('#live-stop');
  const later = samples.length > 1 ? samples.slice(1) : samples;
  const used = later.map((sample) => sample.usedMiB);
  const spread = Math.max(...used) - Math.min(...used);
  console.log(`\nviewer live view, simulated 1280 x 720 at 20 Mev/s, decay mode, ${liveMinutes} min, headless Chromium (load average ${os.loadavg().map((v) => v.toFixed(1)).join(' ')})`);
  console.log(`page fps at the start ${rate.drawnFps.toFixed(1)}, at the end ${end.drawnFps.toFixed(1)}; drawing ${end.paintMsPerFrame.toFixed(2)} ms a frame`);
  console.log(`JavaScript heap after GC, MiB: ${samples.map((sample) => sample.usedMiB.toFixed(2)).join(' ')}`);
  console.log(`DOM nodes: first ${samples[0].nodes}, last ${samples.at(-1).nodes}`);
  if (samples.every((sample) => sample.residentMiB !== null)) {
    console.log(`the browser's processes, resident MiB: ${samples.map((sample) => sample.residentMiB.toFixed(0)).join(' ')}`);
    // Beside the heap's bound, not under it: the resident size holds the
    // browser's own caches (decoded images, the GPU process's buffers),
    // which it grows and drops as it pleases.
    const resident = later.map((sample) => sample.residentMiB);
    console.log(`resident: spread after the first sample ${(Math.max(...resident) - Math.min(...resident)).toFixed(1)} MiB, last less first ${(resident.at(-1) - resident[0]).toFixed(1)} MiB, largest rise over any earlier sample ${largestRise(resident).toFixed(1)} MiB`);
  }
  const pass = spread <= 10 && Math.abs(used.at(-1) - used[0]) <= 5;
  console.log(`spread after the first sample ${spread.toFixed(2)} MiB, last less first ${(used.at(-1) - used[0]).toFixed(2)} MiB (bound: flat within +-5 MiB) ${pass ? 'met' : 'NOT MET'}`);
  return pass;
}

async function main() {
  const chromium = findChromium();
  if (!chromium) {
    console.log('viewer benchmark skipped: chromium is not on the PATH');
    return true;
  }
  const playwright = require('playwright-core');
  const { createViewerServer } = require('../../viewer/lib/viewer_server');
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-viewer-bench-'));
  const server = createViewerServer({ port: 0, host: '127.0.0.1', cacheDir: work, recordingsDir: path.join(work, 'recordings'), userCacheDir: path.join(work, 'user-cache') });
  await new Promise((resolve) => server.once('listening', resolve));
  const browser = await playwright.chromium.launch(chromiumLaunchOptions(chromium));
  let ok = true;
  try {
    const context = await browser.newContext({ viewport: { width: 1600, height: 1000 } });
    const page = await context.newPage();
    page.setDefaultTimeout(60000);
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    await page.waitForSelector('#server-state[data-state="ok"]');
    const session = await context.newCDPSession(page);
    if (!argv.includes('--skip-playback')) ok = (await playbackFigures(page)) && ok;
    const browserSession = await browser.newBrowserCDPSession();
    if (!argv.includes('--skip-live')) ok = (await liveFigures(page, session, browserSession)) && ok;
  } finally {
    await browser.close();
    server.closeAllConnections();
    await new Promise((resolve) => server.close(resolve));
    fs.rmSync(work, { recursive: true, force: true });
  }
  return ok;
}

main().then((ok) => process.exit(ok ? 0 : 1), (error) => {
  console.error(error.stack || error.message);
  process.exit(1);
});
