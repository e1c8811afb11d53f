'use strict';
// The viewer as a person uses it, in headless Chromium: open the simulated
// camera, stream and see the canvas change (and see it go idle when no
// events come), change parameters (one accepted, one refused with its
// reason), draw a region of interest on the image, switch colour maps and
// display modes (ON only, OFF only, decay, a longer window, zoom), record
// and watch the file grow, take snapshots, then play: the timeline is
// drawn (flat for a constant rate, with round ticks, and UTC clock times for
// a file in Unix time), the position advances, seeking, stepping and the
// keys move it, a window changed while paused is drawn, zoom ×4 shows 4 × 4
// blocks, decay leaves a trail, files are found by browsing, bookmarks are
// kept, a failed open keeps the file or clears it, and a clip between two
// marks is exported with its duration. Screenshots of each view and mode go
// to test-output/viewer/.
process.env.QUORVEL_CAMERAS = JSON.stringify([
  { type: 'simulated', serial: 'QV-SIM-0001', width: 640, height: 480, eventRate: 2000000 },
  // An entry the driver skips: the page must say so.
  { type: 'replay', serial: 'QV-REPLAY-MISSING', path: '/nonexistent/quorvel/walk.raw' },
]);
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');

const OUTPUT_DIR = path.join(__dirname, '..', 'test-output', 'viewer');
const WAIT_MS = 30000;

const { findChromium, chromiumLaunchOptions } = require('./support/chromium');

const chromiumPath = findChromium();
let playwright = null;
try {
  playwright = require('playwright-core');
} catch {
  // reported as the skip reason below
}
const { waitingFor } = require('./support/viewer_server');
// The test codec, to read what the page saved and what the sample holds.
const { harness } = require('./support/harness');
const LIVE_FUNCTIONS = ['listCameras', 'openCamera', 'startLive', 'stopLive', 'startRecording', 'stopRecording', 'getStatus', 'listParams', 'setParam'];
const PLAYBACK_FUNCTIONS = ['openPlayback', 'getPlaybackStatus', 'getPlaybackTimeline', 'getLatestPlaybackFrame', 'setPlaybackState', 'stepPlaybackFrame', 'setPlaybackSpeed', 'setPlaybackAccumulation'];

function simulatedCameraMissing() {
  const waiting = waitingFor(...LIVE_FUNCTIONS);
  if (waiting) return waiting;
  const { loadAddon } = require('../viewer/lib/addon');
  const listed = loadAddon().listCameras().some((camera) => camera.serial === 'QV-SIM-0001');
  return listed ? false : 'the driver lists no simulated camera QV-SIM-0001 (virtual cameras not built yet)';
}

const skip = !chromiumPath
  ? process.platform === 'win32'
    ? 'chromium is not on the PATH'
    : 'chromium is not installed (npm test run as root installs it; or: sudo apt-get install -y chromium)'
  : !playwright
    ? 'playwright-core is not installed (npm ci)'
    : simulatedCameraMissing();

// The colours each map is meant to draw, written out here rather than read
// from the page: [none, polarity 0, polarity 1].
const MAP_COLOURS = {
  classic: [[0x5a, 0x5e, 0x64], [0x2a, 0x7f, 0xff], [0xff, 0xc9, 0x3c]],
  'colour-blind-safe': [[0, 0, 0], [0x56, 0xb4, 0xe9], [0xe6, 0x9f, 0x00]],
  'black-on-white': [[0xff, 0xff, 0xff], [0x8c, 0x8c, 0x8c], [0, 0, 0]],
};

// What the canvas shows: a digest of its pixels, and how many are drawn in
// each colour of `map` (and in none of them), within `box` (all by default).
function canvasSummary(page, id, { map = 'classic', box = null } = {}) {
  return page.evaluate(({ canvasId, colours, box }) => {
    const canvas = document.getElementById(canvasId);
    const area = box || { x: 0, y: 0, width: canvas.width, height: canvas.height };
    const data = canvas.getContext('2d').getImageData(area.x, area.y, area.width, area.height).data;
    const same = (i, [r, g, b]) => data[i] === r && data[i + 1] === g && data[i + 2] === b;
    let digest = 0;
    let empty = 0;
    let none = 0;
    let on = 0;
    let off = 0;
    let other = 0;
    for (let i = 0; i < data.length; i += 4) {
      digest = (Math.imul(digest, 31) + data[i] + data[i + 1] * 7 + data[i + 2] * 13) >>> 0;
      if (data[i + 3] === 0) empty += 1;
      else if (same(i, colours[0])) none += 1;
      else if (same(i, colours[1])) off += 1;
      else if (same(i, colours[2])) on += 1;
      else other += 1;
    }
    return { digest, empty, none, on, off, other, sequence: Number(canvas.dataset.sequence || 0), width: canvas.width, height: canvas.height };
  }, { canvasId: id, colours: MAP_COLOURS[map], box });
}

// Waits for `count` more frames on the canvas `id`.
async function framesLater(page, id, count) {
  const seen = Number(await page.$eval(`#${id}`, (canvas) => canvas.dataset.sequence || 0));
  await page.waitForFunction(([canvasId, target]) => Number(document.getElementById(canvasId).dataset.sequence) >= target, [id, seen + count]);
}

// Width and height from a PNG's IHDR chunk.
function pngSize(bytes) {
  assert.deepEqual([...bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], 'a PNG signature');
  assert.equal(bytes.toString('latin1', 12, 16), 'IHDR');
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

// Clicks `selector` and returns the download it starts, saved under
// test-output: { name, bytes }.
async function downloadFrom(page, selector) {
  const [download] = await Promise.all([page.waitForEvent('download'), page.click(selector)]);
  const name = download.suggestedFilename();
  const file = path.join(OUTPUT_DIR, name);
  await download.saveAs(file);
  return { name, bytes: fs.readFileSync(file) };
}

// A point on the live canvas as the client sees sensor pixel (x, y): the
// image is scaled to fit its element and centred.
async function clientPoint(page, id, x, y) {
  return page.$eval(`#${id}`, (canvas, [px, py]) => {
    const rect = canvas.getBoundingClientRect();
    const scale = Math.min(rect.width / canvas.width, rect.height / canvas.height);
    return {
      x: rect.left + (rect.width - canvas.width * scale) / 2 + px * scale,
      y: rect.top + (rect.height - canvas.height * scale) / 2 + py * scale,
    };
  }, [x, y]);
}

// Pixels of the timeline drawn in the histogram's bar colour.
function timelineBarPixels(page) {
  return page.evaluate(() => {
    const canvas = document.getElementById('timeline-canvas');
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let bars = 0;
    for (let i = 0; i < data.length; i += 4) if (data[i] === 0x3f && data[i + 1] === 0x7b && data[i + 2] === 0xe0) bars += 1;
    return bars;
  });
}

const positionUs = (page) => page.$eval('#playback-position', (element) => Number(element.dataset.currentUs || 0));

// A command as the page sends it, with the page's token.
function postFromPage(page, route, body) {
  return page.evaluate(async ([to, payload]) => {
    const token = document.querySelector('meta[name="quorvel-token"]').content;
    const response = await fetch(to, { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Quorvel-Token': token }, body: JSON.stringify(payload) });
    return { status: response.status, json: await response.json() };
  }, [route, body]);
}

// Sets a range input to `value` and lets the page see it, as a drag does.
async function slide(page, selector, value, events = ['input', 'change']) {
  await page.locator(selector).fill(String(value));
  for (const name of events) await page.locator(selector).dispatchEvent(name);
}

// Pixels of a canvas row (or box) not in the background colour of the
// classic map.
function drawnPixels(page, id, box) {
  return page.evaluate(([canvasId, area]) => {
    const canvas = document.getElementById(canvasId);
    const data = canvas.getContext('2d').getImageData(area.x, area.y, area.width, area.height).data;
    let drawn = 0;
    for (let i = 0; i < data.length; i += 4) if (data[i] !== 0x5a || data[i + 1] !== 0x5e || data[i + 2] !== 0x64) drawn += 1;
    return drawn;
  }, [id, box]);
}

// Waits until the playback canvas shows a frame newer than `seen`.
async function nextPlaybackFrame(page, seen) {
  await page.waitForFunction((before) => Number(document.getElementById('playback-canvas').dataset.sequence) > before, seen);
}

const playbackSequence = (page) => page.$eval('#playback-canvas', (canvas) => Number(canvas.dataset.sequence || 0));

// Opens `file` through the path field and waits until it is the file shown.
async function openByPath(page, file) {
  await page.fill('#playback-path', file);
  await page.click('#playback-open');
  await page.waitForFunction((name) => document.querySelector('#playback-status [data-field="file"]').textContent === name, path.basename(file));
  await page.waitForFunction(() => Number(document.getElementById('playback-canvas').dataset.sequence || 0) >= 1);
}

test('the viewer drives the simulated camera and plays the sample in a real browser', { skip, timeout: 180000 }, async (t) => {
  const { prepareSampleRecording } = require('../viewer/lib/sample_recording');
  const { startViewerServer } = require('./support/viewer_server');
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-viewer-browser-'));
  fs.mkdirSync(OUTPUT_DIR, { recursive: true });

  // Long enough for a two-second clip.
  const samplePath = await prepareSampleRecording({ cacheDir: work, durationMs: 3000 });
  const recordingsDir = path.join(work, 'recordings');
  // Files the tests write with the test codec, in a folder the file browser
  // shows (as --files would).
  const fixtures = path.join(work, 'fixtures');
  fs.mkdirSync(fixtures);
  // The command-line tools, as server.js hands them over: file facts,
  // saved ranges and the inspector's events.
  const { findCommandLineTools } = require('../viewer/lib/command_line_tools');
  const tools = findCommandLineTools();
  const viewer = await startViewerServer({
    samplePath, recordingsDir, cacheDir: work, fileFolders: [fixtures], tools, pixelEvents: tools && ((question) => tools.pixelEvents(question)),
  });
  t.after(async () => {
    await viewer.close();
    fs.rmSync(work, { recursive: true, force: true });
  });
  // The sanitizer run preloads its runtime into node; the browser must not
  // inherit that.
  const browserEnvironment = { ...process.env };
  for (const name of ['LD_PRELOAD', 'ASAN_OPTIONS', 'UBSAN_OPTIONS']) delete browserEnvironment[name];
  const browser = await playwright.chromium.launch(chromiumLaunchOptions(chromiumPath, { env: browserEnvironment }));
  t.after(() => browser.close());
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 }, acceptDownloads: true });
  const page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(error.message));
  page.setDefaultTimeout(WAIT_MS);

  await page.goto(`${viewer.origin}/`);
  await page.waitForSelector('#server-state[data-state="ok"]');

  await t.test('opens the camera and streams: the canvas shows frames that change', async () => {
    await page.waitForSelector('#camera-select option[value="QV-SIM-0001"]', { state: 'attached' });
    // The entry the driver skipped is named, with the driver's reason.
    await page.waitForSelector('#camera-skipped:not([hidden])');
    assert.match(await page.textContent('#camera-skipped-list'), /^Entry 2 \(replay QV-REPLAY-MISSING\) was skipped: it .*\/nonexistent\/quorvel\/walk\.raw\b.*\.$/);
    await page.click('#camera-open');
    await page.waitForSelector('#live-status [data-field="connected"] .badge.yes');
    await page.waitForSelector('[data-param="Biases.bias_fo"]');
    await page.click('#live-start');
    await page.waitForSelector('#live-status [data-field="streaming"] .badge.yes');
    await page.waitForFunction(() => Number(document.getElementById('live-canvas').dataset.sequence || 0) >= 1);
    const first = await canvasSummary(page, 'live-canvas');
    assert.deepEqual([first.width, first.height], [640, 480]);
    await page.waitForFunction((seen) => Number(document.getElementById('live-canvas').dataset.sequence) >= seen + 3, first.sequence);
    const later = await canvasSummary(page, 'live-canvas');
    assert.notEqual(later.digest, first.digest, 'the live picture changes');
    assert.ok(later.on > 0 && later.off > 0, `both polarities drawn (${later.on} on, ${later.off} off)`);
    await page.waitForFunction(() => !/^0 fps/.test(document.querySelector('#live-status [data-field="frameRate"]').textContent));
  });

  await t.test('a stream with no events fades, says "no events", and its frame rate falls to 0', async () => {
    const frameRate = () => page.$eval('#live-status [data-field="frameRate"]', (element) => Number(element.dataset.value));
    await page.waitForFunction(() => Number(document.querySelector('#live-status [data-field="frameRate"]').dataset.value) > 0);
    const before = await frameRate();
    // A band-pass filter around a frequency nothing flickers at lets no
    // event through: the driver delivers nothing at all.
    for (const [name, value] of [['AntiFlicker.frequency', 300], ['AntiFlicker.mode', 'band_pass']]) {
      assert.equal((await postFromPage(page, '/api/params/set', { name, value })).json.accepted, true, name);
    }
    await page.waitForSelector('#live-idle:not([hidden]):text("no events")');
    assert.equal(await page.$eval('#live-canvas', (canvas) => canvas.classList.contains('idle')), true, 'the old image fades');
    assert.equal(await page.textContent('#live-status [data-field="eventsMeps"]'), 'no events');
    const seen = [before];
    await page.waitForFunction(() => Number(document.querySelector('#live-status [data-field="frameRate"]').dataset.value) === 0, null, { polling: 100 });
    seen.push(await frameRate());
    assert.ok(seen[0] > 0 && seen.at(-1) === 0, `the frame rate fell: ${seen.join(' → ')}`);
    assert.equal(await page.textContent('#live-status [data-field="frameRate"]'), '0 fps');
    await page.screenshot({ path: path.join(OUTPUT_DIR, 'live-idle.png') });
    assert.equal((await postFromPage(page, '/api/params/set', { name: 'AntiFlicker.mode', value: 'off' })).json.accepted, true);
    await page.waitForSelector('#live-idle', { state: 'hidden' });
    await framesLater(page, 'live-canvas', 2);
    assert.equal(await page.$eval('#live-canvas', (canvas) => canvas.classList.contains('idle')), false);
  });

  await t.test('the live image shows ON only, OFF only, a longer window and decay, and zooms', async () => {
    const set = async (changes) => {
      if (changes.show) await page.selectOption('#live-show', changes.show);
      if (changes.decay !== undefined) await (changes.decay ? page.check('#live-decay') : page.uncheck('#live-decay'));
      if (changes.windowSlider !== undefined) await slide(page, '#live-window', changes.windowSlider, ['input']);
      await framesLater(page, 'live-canvas', 3);
      return canvasSummary(page, 'live-canvas');
    };
    const single = await set({ show: 'both' });
    assert.ok(single.on > 0 && single.off > 0);
    const onOnly = await set({ show: 'on' });
    assert.ok(onOnly.on > 0 && onOnly.off === 0 && onOnly.other === 0, `ON only: ${JSON.stringify(onOnly)}`);
    await page.screenshot({ path: path.join(OUTPUT_DIR, 'live-on-only.png') });
    const offOnly = await set({ show: 'off' });
    assert.ok(offOnly.off > 0 && offOnly.on === 0 && offOnly.other === 0, `OFF only: ${JSON.stringify(offOnly)}`);
    await page.screenshot({ path: path.join(OUTPUT_DIR, 'live-off-only.png') });
    // A window of a second: the page combines about 30 frames.
    await set({ show: 'both', windowSlider: 0.597 });
    assert.match(await page.textContent('#live-window-value'), /^(99\d|1\d{3}) ms$|^1\.0 s$/);
    await framesLater(page, 'live-canvas', 35);
    const second = await canvasSummary(page, 'live-canvas');
    assert.ok(second.on + second.off > 2 * (single.on + single.off), `a second shows more than a frame: ${second.on + second.off} against ${single.on + single.off}`);
    assert.equal(second.other, 0, 'a window draws in the map\'s colours only');
    await page.screenshot({ path: path.join(OUTPUT_DIR, 'live-window.png') });
    await set({ windowSlider: 0 });
    // Decay: older events fade towards the background, in between colours.
    const decayed = await set({ decay: true });
    await framesLater(page, 'live-canvas', 5);
    const fading = await canvasSummary(page, 'live-canvas');
    assert.ok(fading.other > 0 && fading.on > 0 && fading.off > 0, `decay fades: ${JSON.stringify(fading)} (${JSON.stringify(decayed)})`);
    assert.match(await page.textContent('#live-decay-value'), /^τ \d+ ms$/);
    await page.screenshot({ path: path.join(OUTPUT_DIR, 'live-decay.png') });
    const plain = await set({ decay: false });
    assert.equal(plain.other, 0);
    // Zoom: the keys step through whole screen pixels per sensor pixel.
    await page.locator('body').press('+');
    await page.locator('body').press('+');
    const zoom = Number(await page.getAttribute('#live-stage', 'data-zoom'));
    assert.ok(Number.isInteger(zoom) && zoom >= 2, `zoomed to ${zoom}`);
    const box = await page.locator('#live-canvas').boundingBox();
    assert.ok(Math.abs(box.width - 640 * zoom) < 1 && Math.abs(box.height - 480 * zoom) < 1, 'the canvas is drawn at the zoom');
    await page.screenshot({ path: path.join(OUTPUT_DIR, 'live-zoom.png') });
    await page.locator('body').press('0');
    assert.equal(await page.getAttribute('#live-stage', 'data-zoom'), 'fit');
  });

  await t.test('changes a parameter, and shows a value the camera refuses', async () => {
    await page.check('[data-param="RegionOfInterest.enabled"] input[type="checkbox"]');
    await page.waitForSelector('[data-param="RegionOfInterest.enabled"][data-result="accepted"]');
    const width = '[data-param="RegionOfInterest.width"] input[type="number"]';
    await page.fill(width, '320');
    await page.press(width, 'Enter');
    await page.waitForSelector('[data-param="RegionOfInterest.width"][data-result="accepted"]');
    const bias = '[data-param="Biases.bias_fo"] input[type="number"]';
    await page.fill(bias, '999');
    await page.press(bias, 'Enter');
    await page.waitForSelector('[data-param="Biases.bias_fo"][data-result="refused"]');
    assert.match(await page.textContent('[data-param="Biases.bias_fo"] .param-feedback'), /refused: Biases\.bias_fo must lie between -?\d+ and \d+; 999 is outside that range/);
    // The camera holds the accepted values, and the refused one snaps back.
    const { params } = await (await fetch(`${viewer.origin}/api/params`)).json();
    const value = (name) => params.find((param) => param.name === name).value;
    assert.equal(value('RegionOfInterest.enabled'), true);
    assert.equal(value('RegionOfInterest.width'), 320);
    await page.waitForFunction(() => document.querySelector('[data-param="Biases.bias_fo"] input[type="number"]').value !== '999');
    // Only the left 320 columns still see events.
    const before = (await canvasSummary(page, 'live-canvas')).sequence;
    await page.waitForFunction((seen) => Number(document.getElementById('live-canvas').dataset.sequence) >= seen + 2, before);
    const cropped = await page.evaluate(() => {
      const canvas = document.getElementById('live-canvas');
      const data = canvas.getContext('2d').getImageData(400, 0, 240, canvas.height).data;
      let drawn = 0;
      for (let i = 0; i < data.length; i += 4) if (data[i] !== 0x5a || data[i + 1] !== 0x5e || data[i + 2] !== 0x64) drawn += 1;
      return drawn;
    });
    assert.equal(cropped, 0, 'no events right of the region of interest');
    await page.screenshot({ path: path.join(OUTPUT_DIR, 'live.png') });

    // A fraction in an integer field is refused in the page, with a reason.
    const x = '[data-param="RegionOfInterest.x"] input[type="number"]';
    await page.fill(x, '12.5');
    await page.press(x, 'Enter');
    await page.waitForSelector('[data-param="RegionOfInterest.x"][data-result="refused"]');
    assert.match(await page.textContent('[data-param="RegionOfInterest.x"] .param-feedback'), /whole numbers only; 12\.5 is not one/);
    const again = (await (await fetch(`${viewer.origin}/api/params`)).json()).params;
    assert.equal(again.find((param) => param.name === 'RegionOfInterest.x').value, 0, 'nothing was sent');
    // A range of many decades gets a logarithmic slider.
    assert.equal(await page.getAttribute('[data-param="EventRateLimiter.maxEventsPerSecond"]', 'data-scale'), 'log');
  });

  await t.test('a region dragged on the image restricts the live frames to it, and one click clears it', async () => {
    const region = { x: 120, y: 90, width: 200, height: 150 };
    const from = await clientPoint(page, 'live-canvas', region.x, region.y);
    const to = await clientPoint(page, 'live-canvas', region.x + region.width, region.y + region.height);
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move((from.x + to.x) / 2, (from.y + to.y) / 2, { steps: 4 });
    await page.mouse.move(to.x, to.y, { steps: 4 });
    await page.mouse.up();
    await page.waitForSelector('.roi-box.applied:not([hidden])');
    const held = async () => {
      const { params } = await (await fetch(`${viewer.origin}/api/params`)).json();
      const value = (key) => params.find((param) => param.name === `RegionOfInterest.${key}`).value;
      return { enabled: value('enabled'), x: value('x'), y: value('y'), width: value('width'), height: value('height') };
    };
    const got = await held();
    assert.equal(got.enabled, true);
    for (const key of ['x', 'y', 'width', 'height']) assert.ok(Math.abs(got[key] - region[key]) <= 1, `${key}: ${got[key]} for ${region[key]}`);
    await framesLater(page, 'live-canvas', 3);
    const outside = [
      { x: 0, y: 0, width: 640, height: got.y },
      { x: 0, y: got.y + got.height, width: 640, height: 480 - got.y - got.height },
      { x: 0, y: got.y, width: got.x, height: got.height },
      { x: got.x + got.width, y: got.y, width: 640 - got.x - got.width, height: got.height },
    ];
    for (const box of outside) {
      const summary = await canvasSummary(page, 'live-canvas', { box });
      assert.equal(summary.on + summary.off + summary.other, 0, `no events outside the region (${JSON.stringify(box)})`);
    }
    const inside = await canvasSummary(page, 'live-canvas', { box: { x: got.x, y: got.y, width: got.width, height: got.height } });
    assert.ok(inside.on > 0 && inside.off > 0, 'events inside the region');
    await page.screenshot({ path: path.join(OUTPUT_DIR, 'live-region.png') });

    await page.click('#roi-clear');
    await page.waitForSelector('.roi-box.applied', { state: 'hidden' });
    assert.deepEqual(await held(), { enabled: false, x: 0, y: 0, width: 640, height: 480 });
    await framesLater(page, 'live-canvas', 3);
    const right = await canvasSummary(page, 'live-canvas', { box: { x: 400, y: 0, width: 240, height: 480 } });
    assert.ok(right.on + right.off > 0, 'the whole sensor is seen again');
  });

  await t.test('opening the open camera asks first and keeps it as it is when told to', async () => {
    const before = (await (await fetch(`${viewer.origin}/api/status`)).json()).liveEpoch;
    await page.check('[data-param="RegionOfInterest.enabled"] input[type="checkbox"]');
    await page.waitForSelector('[data-param="RegionOfInterest.enabled"][data-result="accepted"]');
    await page.click('#camera-open');
    await page.waitForSelector('#camera-reopen:not([hidden])');
    assert.match(await page.textContent('#camera-reopen-text'), /QV-SIM-0001 is open\. Reopening it .* defaults/);
    await page.click('#camera-reopen-no');
    await page.waitForSelector('#camera-reopen', { state: 'hidden' });
    const after = await (await fetch(`${viewer.origin}/api/status`)).json();
    assert.equal(after.liveEpoch, before, 'the camera was not reopened');
    assert.equal(after.live.streaming, true);
    const { params } = await (await fetch(`${viewer.origin}/api/params`)).json();
    assert.equal(params.find((param) => param.name === 'RegionOfInterest.enabled').value, true, 'its parameters are kept');
    await page.uncheck('[data-param="RegionOfInterest.enabled"] input[type="checkbox"]');
    await page.waitForSelector('[data-param="RegionOfInterest.enabled"][data-result="accepted"]');
  });

  await t.test('colour maps change the pixels drawn, and the choice is kept', async () => {
    for (const map of ['colour-blind-safe', 'black-on-white']) {
      await page.selectOption('#colour-map', map);
      await framesLater(page, 'live-canvas', 2);
      const summary = await canvasSummary(page, 'live-canvas', { map });
      assert.ok(summary.none > 0 && summary.on > 0 && summary.off > 0, `${map}: drawn in its colours (${JSON.stringify(summary)})`);
      assert.equal(summary.other, 0, `${map}: nothing in other colours`);
      const classic = await canvasSummary(page, 'live-canvas', { map: 'classic' });
      assert.equal(classic.none + classic.on + classic.off, 0, `${map}: no pixel left in the classic colours`);
      await page.screenshot({ path: path.join(OUTPUT_DIR, `live-${map}.png`) });
    }
    await page.reload();
    await page.waitForSelector('#server-state[data-state="ok"]');
    assert.equal(await page.inputValue('#colour-map'), 'black-on-white', 'kept across a reload');
    await page.selectOption('#colour-map', 'classic');
    await page.waitForFunction(() => Number(document.getElementById('live-canvas').dataset.sequence || 0) >= 1);
  });

  await t.test('a snapshot downloads a PNG of the frame\'s size with the time in its name', async () => {
    const { name, bytes } = await downloadFrom(page, '#live-snapshot');
    assert.match(name, /^quorvel-live-QV-SIM-0001-\d{8}-\d{6}-t\d+\.\d{6}s\.png$/);
    assert.deepEqual(pngSize(bytes), [640, 480]);
  });

  await t.test('records the stream to a named file and shows it growing', async () => {
    const target = path.join(recordingsDir, 'browser-take.raw');
    await page.fill('#record-name', 'browser-take.raw');
    await page.click('#record-start');
    await page.waitForSelector('#live-status [data-field="recording"] .badge.rec');
    await page.waitForSelector('#record-progress:not([hidden])');
    const sizeShown = () => page.$eval('#record-progress', (element) => Number(element.dataset.sizeBytes || 0));
    await page.waitForFunction(() => Number(document.getElementById('record-progress').dataset.sizeBytes || 0) > 0);
    const first = await sizeShown();
    await page.waitForFunction((seen) => Number(document.getElementById('record-progress').dataset.sizeBytes) > seen, first);
    assert.match(await page.textContent('#record-progress [data-field="elapsed"]'), /^0:0\d\.\d$/);
    assert.match(await page.textContent('#record-progress [data-field="growth"]'), /^\+[\d.]+ (B|KiB|MiB)\/s$/);
    assert.equal(await page.isHidden('#record-warning'), true, 'a growing file is no stall');
    await page.screenshot({ path: path.join(OUTPUT_DIR, 'live-recording.png') });
    await page.click('#record-stop');
    await page.waitForSelector('#live-status [data-field="recording"] .badge:not(.rec)');
    await page.waitForSelector('#record-progress', { state: 'hidden' });
    assert.ok(fs.statSync(target).size >= first, 'the recording has the data shown');
    await page.click('#live-stop');
    await page.waitForSelector('#live-status [data-field="streaming"] .badge:not(.yes)');
  });

  const playbackSkip = { skip: waitingFor(...PLAYBACK_FUNCTIONS) };

  await t.test('plays the sample: timeline drawn, position advances, seeking and stepping move it', { skip: waitingFor(...PLAYBACK_FUNCTIONS) }, async () => {
    await page.click('#tab-playback');
    const sampleButton = `#playback-files button[data-path="${samplePath}"]`;
    await page.waitForSelector(sampleButton);
    await page.waitForSelector('#playback-files button[data-path$="browser-take.raw"]');
    await page.click(sampleButton);
    await page.waitForSelector('#playback-status [data-field="state"]:text("stopped")');
    await page.waitForFunction(() => Number(document.getElementById('timeline-canvas').dataset.slices || 0) > 10);
    await page.waitForFunction(() => Number(document.getElementById('playback-canvas').dataset.sequence || 0) >= 1);
    assert.ok((await timelineBarPixels(page)) > 1000, 'the histogram is drawn');
    assert.equal(await page.textContent('#playback-status [data-field="file"]'), path.basename(samplePath));

    const start = await positionUs(page);
    await page.click('#playback-play');
    await page.waitForSelector('#playback-status [data-field="state"]:text("playing")');
    await page.waitForFunction((seen) => Number(document.getElementById('playback-position').dataset.currentUs) > seen + 100000, start);
    const playedFrame = (await canvasSummary(page, 'playback-canvas')).sequence;
    assert.ok(playedFrame > 1, 'frames follow the position');
    assert.match(await page.textContent('#playback-status [data-field="shownFps"]'), /^[1-9]\d*\.\d fps$/, 'the frames drawn are counted');
    await page.click('#playback-play');
    await page.waitForSelector('#playback-status [data-field="state"]:text("paused")');

    // The file's own rate around the position, from the timeline: the
    // events of the slices within half a second on either side (in
    // proportion where the span cuts a slice), per second.
    const timeline = await (await fetch(`${viewer.origin}/api/playback/timeline`)).json();
    const { playback } = await (await fetch(`${viewer.origin}/api/status`)).json();
    await page.waitForFunction((at) => Number(document.getElementById('playback-position').dataset.currentUs) === at, playback.currentTimestampUs);
    let from = Math.max(playback.startTimestampUs, Math.min(playback.endTimestampUs - 1e6, playback.currentTimestampUs - 5e5));
    const to = Math.min(playback.endTimestampUs, from + 1e6);
    from = Math.max(playback.startTimestampUs, to - 1e6);
    let events = 0;
    let sliceStart = playback.startTimestampUs;
    timeline.sliceEndUs.forEach((end, i) => {
      const overlap = Math.min(to, end) - Math.max(from, sliceStart);
      if (end > sliceStart && overlap > 0) events += (timeline.sliceEventCount[i] * overlap) / (end - sliceStart);
      sliceStart = end;
    });
    const expectedRate = (events * 1e6) / (to - from);
    await page.waitForFunction(() => document.querySelector('#playback-status [data-field="fileRate"]').dataset.eventsPerSecond !== '');
    const shownRate = Number(await page.getAttribute('#playback-status [data-field="fileRate"]', 'data-events-per-second'));
    assert.ok(Math.abs(shownRate - expectedRate) <= expectedRate * 0.001, `file rate ${shownRate} for ${expectedRate}`);
    // In the unit the rate reads best in: no "0.00 Mev/s" for a quiet file.
    const unit = expectedRate >= 1e6 ? /\d Mev\/s$/ : expectedRate >= 1e3 ? /\d kev\/s$/ : /\d ev\/s$/;
    assert.match(await page.textContent('#playback-status [data-field="fileRate"]'), unit);
    // Position and frame label count from the file's start; the file time
    // is in the tooltip.
    const label = await page.$eval('#playback-frame-info', (element) => ({ text: element.textContent, title: element.title, us: Number(element.dataset.timestampUs) }));
    assert.match(label.text, new RegExp(`· ${((label.us - playback.startTimestampUs) / 1e6).toFixed(3)} s$`));
    assert.equal(label.title, `file time ${(label.us / 1e6).toFixed(6)} s`);
    assert.match(await page.textContent('#playback-position'), new RegExp(`^${((playback.currentTimestampUs - playback.startTimestampUs) / 1e6).toFixed(3)} s / `));


    // A click at three quarters of the timeline seeks there.
    const box = await page.locator('#timeline-canvas').boundingBox();
    await page.mouse.click(box.x + box.width * 0.75, box.y + box.height / 2);
    const { startTimestampUs, durationUs } = (await (await fetch(`${viewer.origin}/api/status`)).json()).playback;
    const nearThreeQuarters = startTimestampUs + 0.75 * durationUs;
    await page.waitForFunction((target) => Math.abs(Number(document.getElementById('playback-position').dataset.currentUs) - target) < 60000, nearThreeQuarters);
    // A drag back to a quarter ends there.
    await page.mouse.move(box.x + box.width * 0.75, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.5, box.y + box.height / 2, { steps: 5 });
    await page.mouse.move(box.x + box.width * 0.25, box.y + box.height / 2, { steps: 5 });
    await page.mouse.up();
    const nearQuarter = startTimestampUs + 0.25 * durationUs;
    await page.waitForFunction((target) => Math.abs(Number(document.getElementById('playback-position').dataset.currentUs) - target) < 60000, nearQuarter);

    const beforeStep = await positionUs(page);
    await page.click('#playback-step-forward');
    await page.waitForFunction((seen) => Number(document.getElementById('playback-position').dataset.currentUs) !== seen, beforeStep);
    const afterForward = await positionUs(page);
    assert.ok(afterForward > beforeStep, 'a forward step moves on');
    await page.click('#playback-step-back');
    await page.waitForFunction((seen) => Number(document.getElementById('playback-position').dataset.currentUs) < seen, afterForward);

    // Speed and window reach the session.
    await page.locator('#playback-window').fill('5');
    await page.locator('#playback-window').dispatchEvent('change');
    await page.waitForFunction(() => /100\.0 ms/.test(document.querySelector('#playback-status [data-field="window"]').textContent));
    await page.locator('#playback-speed').fill('-1');
    await page.locator('#playback-speed').dispatchEvent('change');
    await page.waitForFunction(async () => (await (await fetch('/api/status')).json()).playback.speed < 0.11);
    await page.click('#playback-play');
    await page.waitForSelector('#playback-status [data-field="state"]:text("playing")');
    await page.waitForTimeout(600);
    await page.screenshot({ path: path.join(OUTPUT_DIR, 'playback.png') });
    await page.click('#playback-stop');
    await page.waitForSelector('#playback-status [data-field="state"]:text("stopped")');
  });


  await t.test('a window changed while paused is drawn at once, at the same position', playbackSkip, async () => {
    const { playback } = await (await fetch(`${viewer.origin}/api/status`)).json();
    await postFromPage(page, '/api/playback/state', { state: 'pause', positionUs: playback.startTimestampUs + 1500000 });
    await page.waitForSelector('#playback-status [data-field="state"]:text("paused")');
    const drawnWith = async (sliderValue, label) => {
      const seen = await playbackSequence(page);
      await slide(page, '#playback-window', sliderValue);
      await nextPlaybackFrame(page, seen);
      await page.waitForFunction((text) => document.querySelector('#playback-status [data-field="window"]').textContent.startsWith(text), label);
      return { summary: await canvasSummary(page, 'playback-canvas'), position: await positionUs(page) };
    };
    const micro = await drawnWith(0, '1 µs');
    const second = await drawnWith(6, '1.000 s');
    assert.notEqual(second.summary.digest, micro.summary.digest, 'the pixels changed');
    assert.ok(second.summary.on + second.summary.off > 100 * Math.max(1, micro.summary.on + micro.summary.off),
      `a second shows far more than a microsecond: ${second.summary.on + second.summary.off} against ${micro.summary.on + micro.summary.off}`);
    assert.equal(second.position, micro.position, 'the position stays');
    await page.screenshot({ path: path.join(OUTPUT_DIR, 'playback-window-1s.png') });
    // The slider snaps to its steps; the default window goes back as a command.
    // Its frame is waited for too: the tests after this one read the image
    // as drawn with the window the status shows.
    const seen = await playbackSequence(page);
    await postFromPage(page, '/api/playback/accumulation', { windowUs: 33333 });
    await page.waitForFunction(() => document.querySelector('#playback-status [data-field="window"]').textContent === '33.3 ms');
    await nextPlaybackFrame(page, seen);
  });

  await t.test('zoom ×4 shows each sensor pixel as a crisp 4 × 4 block, and the inspector names the pixel under the pointer', playbackSkip, async () => {
    await page.locator('body').press('0');
    for (let i = 0; i < 8 && (await page.getAttribute('#playback-stage', 'data-zoom')) !== '4'; i += 1) {
      const zoom = await page.getAttribute('#playback-stage', 'data-zoom');
      await page.locator('body').press(zoom !== 'fit' && Number(zoom) > 4 ? '-' : '+');
    }
    assert.equal(await page.getAttribute('#playback-stage', 'data-zoom'), '4');
    assert.equal(await page.evaluate(() => window.devicePixelRatio), 1);
    const image = await page.$eval('#playback-canvas', (canvas) => {
      const rect = canvas.getBoundingClientRect();
      const stage = canvas.parentElement.getBoundingClientRect();
      return { left: rect.left, top: rect.top, width: rect.width, stageLeft: stage.left, stageTop: stage.top, stageRight: stage.right, stageBottom: stage.bottom };
    });
    assert.equal(image.width, 640 * 4);
    const { decodePng } = require('./support/png');
    const shot = await page.screenshot({ path: path.join(OUTPUT_DIR, 'playback-zoom-4.png') });
    const screen = decodePng(shot);
    // The sensor pixels wholly inside the stage, 40 × 24 of them about its centre.
    const centre = { x: Math.floor(((image.stageLeft + image.stageRight) / 2 - image.left) / 4), y: Math.floor(((image.stageTop + image.stageBottom) / 2 - image.top) / 4) };
    const area = { x: centre.x - 20, y: centre.y - 12, width: 40, height: 24 };
    const expected = await page.evaluate((box) => [...document.getElementById('playback-canvas').getContext('2d').getImageData(box.x, box.y, box.width, box.height).data], area);
    let events = 0;
    let eventPixel = null;
    for (let y = 0; y < area.height; y += 1) {
      for (let x = 0; x < area.width; x += 1) {
        const i = (y * area.width + x) * 4;
        const want = expected.slice(i, i + 3);
        if (want[0] !== 0x5a || want[1] !== 0x5e || want[2] !== 0x64) {
          events += 1;
          eventPixel = eventPixel || { x: area.x + x, y: area.y + y, colour: want };
        }
        const left = Math.round(image.left) + (area.x + x) * 4;
        const top = Math.round(image.top) + (area.y + y) * 4;
        for (let dy = 0; dy < 4; dy += 1) {
          for (let dx = 0; dx < 4; dx += 1) {
            assert.deepEqual(screen.rgb(left + dx, top + dy), want, `sensor pixel ${area.x + x}, ${area.y + y}: screen pixel ${dx}, ${dy} of its block`);
          }
        }
      }
    }
    assert.ok(events > 0, 'the blocks checked hold events');

    // The inspector: the pixel under the pointer and what the frame holds.
    await page.mouse.move(image.left + eventPixel.x * 4 + 2, image.top + eventPixel.y * 4 + 2);
    await page.waitForFunction(([x, y]) => {
      const output = document.getElementById('playback-pixel');
      return output.dataset.x === String(x) && output.dataset.y === String(y);
    }, [eventPixel.x, eventPixel.y]);
    const polarity = await page.getAttribute('#playback-pixel', 'data-polarity');
    assert.equal(polarity, eventPixel.colour[0] === 0xff ? 'on' : 'off', 'ON drawn in amber, OFF in blue');
    assert.match(await page.textContent('#playback-pixel'), new RegExp(`^x ${eventPixel.x} · y ${eventPixel.y} · ${polarity === 'on' ? 'ON' : 'OFF'}`));
    // Paused, it asks for the pixel's events, which the tools read: the
    // pixel shows an event of the window, so there is one at least.
    await page.waitForFunction(() => document.getElementById('playback-pixel').dataset.eventCount !== undefined);
    if (tools) {
      assert.ok(Number(await page.getAttribute('#playback-pixel', 'data-event-count')) >= 1);
      assert.match(await page.textContent('#playback-pixel'), /\d+ events? in the window, first .+, last .+/);
    } else {
      assert.match(await page.textContent('#playback-pixel'), /command-line tools/);
    }
    // The wheel zooms about the pointer: the pixel under it stays there.
    await page.mouse.wheel(0, -100);
    await page.waitForFunction(() => document.getElementById('playback-stage').dataset.zoom === '6');
    const moved = await page.$eval('#playback-canvas', (canvas) => canvas.getBoundingClientRect().left);
    assert.ok(Math.abs(moved + eventPixel.x * 6 + 3 - (image.left + eventPixel.x * 4 + 2)) <= 6, 'the pixel under the pointer stays under it');
    // A drag pans.
    const before = await page.$eval('#playback-canvas', (canvas) => canvas.getBoundingClientRect().left);
    await page.mouse.down();
    await page.mouse.move(image.left + eventPixel.x * 4 + 62, image.top + eventPixel.y * 4 + 2, { steps: 4 });
    await page.mouse.up();
    const after = await page.$eval('#playback-canvas', (canvas) => canvas.getBoundingClientRect().left);
    assert.ok(Math.abs(after - before - 60) <= 1, `dragged 60 px: the image moved ${after - before}`);
    await page.click('#playback-zoom-reset');
    assert.equal(await page.getAttribute('#playback-stage', 'data-zoom'), 'fit');
    await page.mouse.move(0, 0);
  });

  await t.test('Home, End, [ ], , and . move the position, the speed and the frame', playbackSkip, async () => {
    const status = async () => (await (await fetch(`${viewer.origin}/api/status`)).json()).playback;
    const { startTimestampUs, endTimestampUs, accumulationUs } = await status();
    await page.locator('body').press('Home');
    await page.waitForFunction((at) => Number(document.getElementById('playback-position').dataset.currentUs) === at, startTimestampUs + accumulationUs);
    await page.locator('body').press('End');
    await page.waitForFunction((at) => Number(document.getElementById('playback-position').dataset.currentUs) === at, endTimestampUs);
    assert.ok((await canvasSummary(page, 'playback-canvas')).on > 0, 'End shows the last window, not the empty end');
    await page.locator('body').press('Home');
    await page.waitForFunction((at) => Number(document.getElementById('playback-position').dataset.currentUs) === at, startTimestampUs + accumulationUs);
    await page.locator('body').press(']');
    await page.waitForFunction(async () => (await (await fetch('/api/status')).json()).playback.speed === 2);
    await page.locator('body').press('[');
    await page.locator('body').press('[');
    await page.waitForFunction(async () => (await (await fetch('/api/status')).json()).playback.speed === 0.5);
    await page.locator('body').press(']');
    await page.waitForFunction(async () => (await (await fetch('/api/status')).json()).playback.speed === 1);
    const at = await positionUs(page);
    await page.locator('body').press('.');
    await page.waitForFunction((seen) => Number(document.getElementById('playback-position').dataset.currentUs) > seen, at);
    const forward = await positionUs(page);
    await page.locator('body').press(',');
    await page.waitForFunction((seen) => Number(document.getElementById('playback-position').dataset.currentUs) < seen, forward);
    assert.equal((await status()).paused, true);
  });

  await t.test('a playback snapshot downloads a PNG of the frame with its time from the start', playbackSkip, async () => {
    await page.click('#playback-step-forward');
    await page.waitForSelector('#playback-status [data-field="state"]:text("paused")');
    const { name, bytes } = await downloadFrom(page, '#playback-snapshot');
    assert.match(name, /^quorvel-sample-t\d+\.\d{6}s\.png$/);
    assert.deepEqual(pngSize(bytes), [640, 480]);
  });

  await t.test('a two-second clip between two marks downloads a non-empty WebM', playbackSkip, async () => {
    await page.locator('#playback-speed').fill('0');
    await page.locator('#playback-speed').dispatchEvent('change');
    await page.waitForFunction(async () => (await (await fetch('/api/status')).json()).playback.speed === 1);
    const seekTo = async (offsetUs) => {
      await page.evaluate(async (positionUs) => {
        const token = document.querySelector('meta[name="quorvel-token"]').content;
        await fetch('/api/playback/state', { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Quorvel-Token': token }, body: JSON.stringify({ state: 'pause', positionUs }) });
      }, offsetUs);
      const { playback } = await (await fetch(`${viewer.origin}/api/status`)).json();
      await page.waitForFunction((at) => Number(document.getElementById('playback-position').dataset.currentUs) === at, playback.currentTimestampUs);
      return playback.currentTimestampUs;
    };
    const inUs = await seekTo(200000);
    await page.keyboard.press('i');
    const outUs = await seekTo(2200000);
    await page.keyboard.press('o');
    assert.equal(await page.getAttribute('#clip-range', 'data-in-us'), String(inUs));
    assert.equal(await page.getAttribute('#clip-range', 'data-out-us'), String(outUs));
    assert.ok(outUs - inUs >= 2000000, 'two seconds marked');
    const [download] = await Promise.all([
      page.waitForEvent('download', { timeout: 60000 }),
      (async () => {
        await page.click('#clip-export');
        await page.waitForSelector('#clip-progress:not([hidden])');
        await page.waitForFunction(() => document.getElementById('clip-progress').value > 0.2);
        await page.screenshot({ path: path.join(OUTPUT_DIR, 'playback-clip.png') });
      })(),
    ]);
    const name = download.suggestedFilename();
    assert.match(name, /^quorvel-clip-sample-t0\.\d{6}s-t2\.\d{6}s\.webm$/);
    const file = path.join(OUTPUT_DIR, name);
    await download.saveAs(file);
    const bytes = fs.readFileSync(file);
    assert.ok(bytes.length > 1000, `the clip holds video (${bytes.length} bytes)`);
    assert.deepEqual([...bytes.subarray(0, 4)], [0x1a, 0x45, 0xdf, 0xa3], 'an EBML (WebM) header');
    // The browser plays it back with a duration, and seeks in it (in a
    // blank page: the viewer's own policy allows it no media).
    const player = await context.newPage();
    const played = await player.evaluate(async (base64) => {
      const data = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const video = document.createElement('video');
      video.muted = true;
      video.src = URL.createObjectURL(new Blob([data], { type: 'video/webm' }));
      await new Promise((resolve, reject) => {
        video.onloadedmetadata = resolve;
        video.onerror = () => reject(new Error('the clip does not load'));
      });
      const duration = video.duration;
      const seekableEnd = video.seekable.length ? video.seekable.end(0) : 0;
      await new Promise((resolve) => {
        video.onseeked = resolve;
        video.currentTime = Math.min(1, duration / 2);
      });
      return { duration, seekableEnd, currentTime: video.currentTime };
    }, bytes.toString('base64'));
    await player.close();
    assert.ok(Number.isFinite(played.duration) && played.duration > 1 && played.duration < 10, `a finite duration: ${played.duration} s`);
    assert.ok(played.seekableEnd > 1, `seekable to ${played.seekableEnd} s`);
    assert.ok(Math.abs(played.currentTime - Math.min(1, played.duration / 2)) < 0.2, `seeked to ${played.currentTime} s`);
    await page.waitForSelector('#clip-progress', { state: 'hidden' });
    const { playback } = await (await fetch(`${viewer.origin}/api/status`)).json();
    assert.equal(playback.playing, false, 'playback stops at the clip\'s end');
    assert.ok(playback.currentTimestampUs >= outUs);
  });

  await t.test('"Save the marked range as…" writes the marked range into the recordings folder', { skip: playbackSkip.skip || (!tools && 'the command-line tools are not built') }, async () => {
    const { inUs, outUs } = await page.$eval('#clip-range', (range) => ({ inUs: Number(range.dataset.inUs), outUs: Number(range.dataset.outUs) }));
    await page.click('#clip-save');
    await page.waitForSelector('#range-save:not([hidden])');
    await page.selectOption('#range-save-format', 'csv');
    await page.fill('#range-save-name', 'marked.csv');
    await page.screenshot({ path: path.join(OUTPUT_DIR, 'playback-save-range.png') });
    await page.click('#range-save-go');
    await page.waitForSelector('#range-save', { state: 'hidden' });
    const saved = harness.decodeEventFile('text', fs.readFileSync(path.join(recordingsDir, 'marked.csv')));
    const sample = harness.decodeEventFile('evt3', fs.readFileSync(samplePath));
    assert.deepEqual(saved.events, sample.events.filter(([t]) => t >= inUs && t <= outUs));
    assert.ok(saved.events.length > 0);
    // The name is taken now: said, and the file left as it is.
    await page.click('#clip-save');
    await page.fill('#range-save-name', 'marked.csv');
    await page.click('#range-save-go');
    await page.waitForFunction(() => /is taken in the recordings folder/.test(document.getElementById('range-save-note').textContent));
    await page.click('#range-save-cancel');
  });

  await t.test('"About this file" shows the figures and warnings of quorvel-info, and a damaged file is marked', { skip: playbackSkip.skip || (!tools && 'the command-line tools are not built') }, async () => {
    await page.waitForSelector('#file-about[data-state="ready"]');
    const sample = harness.decodeEventFile('evt3', fs.readFileSync(samplePath));
    const events = await page.textContent('#file-about');
    assert.match(events, new RegExp(`Events${sample.events.length.toLocaleString('en-US')}`.replace(/,/g, '[,\\s\u202f]?')));
    assert.equal(await page.isHidden('#file-warning'), true, 'a clean file is not marked');
    // Garbage after a valid header: words of types the format does not
    // define between its few events.
    const header = Buffer.from('% evt 3.0\n% format EVT3;height=480;width=640\n% end\n');
    const words = [0x8000, 0x6000, 0x0001];
    for (let i = 0; i < 20000; i += 1) words.push(i % 8 === 0 ? 0x2000 | (i % 640) : 0xd000 | (i % 4096));
    const body = Buffer.alloc(words.length * 2);
    words.forEach((word, i) => body.writeUInt16LE(word, 2 * i));
    const garbage = path.join(fixtures, 'garbage.raw');
    fs.writeFileSync(garbage, Buffer.concat([header, body]));
    await openByPath(page, garbage);
    await page.waitForSelector('#file-about[data-state="ready"]');
    await page.waitForSelector('#file-warning:not([hidden])');
    assert.match(await page.textContent('#file-about'), /bytes \(8\d\.\d % of the file\) hold nothing valid/);
    await page.screenshot({ path: path.join(OUTPUT_DIR, 'playback-about-damaged.png') });
    await openByPath(page, samplePath);
  });

  await t.test('a failed open names the reason and keeps the file; one the addon refuses leaves no trace of the old file', playbackSkip, async () => {
    const notes = path.join(work, 'notes.md');
    fs.writeFileSync(notes, '# Notes\n\nNothing to play here.\n');
    await page.fill('#playback-path', notes);
    await page.click('#playback-open');
    await page.waitForSelector('#opening-state.failed');
    assert.match(await page.textContent('#opening-state'), /cannot open notes\.md: it is text, but no line in it reads as an event/);
    assert.match(await page.textContent('#opening-state'), /sample\.raw is still loaded/);
    assert.equal(await page.textContent('#playback-status [data-field="file"]'), path.basename(samplePath));
    await page.click('#playback-play');
    await page.waitForSelector('#playback-status [data-field="state"]:text("playing")');
    await framesLater(page, 'playback-canvas', 2);
    await page.screenshot({ path: path.join(OUTPUT_DIR, 'playback-open-refused.png') });
    await page.click('#playback-play');

    // '%' lines that name no EVT format may start a DAT file: only the
    // driver tells, and the addon's open has closed the sample by then.
    const notDat = path.join(work, 'not-dat.raw');
    fs.writeFileSync(notDat, Buffer.concat([Buffer.from('% Data file\n'), Buffer.from([7, 3, 0xff, 0xfe])]));
    await page.fill('#playback-path', notDat);
    await page.click('#playback-open');
    // The old error goes at once; the new one may already stand in its place.
    const shownAfterClick = await page.evaluate(() => {
      const box = document.getElementById('opening-state');
      return box.hidden || !box.classList.contains('failed') ? '' : box.textContent;
    });
    assert.doesNotMatch(shownAfterClick, /notes\.md/, 'the old error goes at once');
    await page.waitForSelector('#opening-state.failed');
    assert.match(await page.textContent('#opening-state'), /cannot open not-dat\.raw: no event-file reader recognised its content/);
    assert.match(await page.textContent('#opening-state'), /No file is loaded now/);
    await page.waitForSelector('#playback-status [data-field="state"]:text("no file")');
    assert.equal(await page.textContent('#playback-status [data-field="file"]'), '–');
    assert.equal(await page.textContent('#playback-frame-info'), '');
    assert.equal(await page.textContent('#timeline-end'), '');
    assert.equal(await page.getAttribute('#timeline-canvas', 'data-slices'), '0');
    const cleared = await canvasSummary(page, 'playback-canvas');
    assert.equal(cleared.empty, cleared.width * cleared.height, 'no old image behind the placeholder');
    assert.equal(await page.isDisabled('#playback-play'), true);
    await page.screenshot({ path: path.join(OUTPUT_DIR, 'playback-open-unloaded.png') });

    // Opening the sample again clears the message.
    await page.click(`#playback-files button[data-path="${samplePath}"]`);
    await page.waitForSelector('#playback-status [data-field="state"]:text("stopped")');
    assert.equal(await page.isHidden('#opening-state'), true);
  });

  await t.test('the log scale lifts a quiet stretch of the timeline into view', playbackSkip, async () => {
    // A busy first half (600 events a slice) and a quiet second half (2).
    const { writeEvt3 } = require('./support/event_files');
    const events = [];
    for (let slice = 0; slice < 30; slice += 1) {
      const count = slice < 15 ? 600 : 2;
      for (let i = 0; i < count; i += 1) events.push([slice * 33333 + Math.floor((i * 33333) / count), (i * 7) % 64, (i * 3) % 48, i % 2]);
    }
    const file = path.join(work, 'busy-then-quiet.raw');
    writeEvt3(file, { width: 64, height: 48, events });
    await page.fill('#playback-path', file);
    await page.click('#playback-open');
    await page.waitForSelector('#playback-status [data-field="file"]:text("busy-then-quiet.raw")');
    await page.waitForFunction(() => Number(document.getElementById('timeline-canvas').dataset.slices || 0) > 10);
    const quietBars = () => page.evaluate(() => {
      const canvas = document.getElementById('timeline-canvas');
      const data = canvas.getContext('2d').getImageData(Math.floor(canvas.width * 0.6), 0, Math.floor(canvas.width * 0.4), canvas.height).data;
      let bars = 0;
      for (let i = 0; i < data.length; i += 4) if (data[i] === 0x3f && data[i + 1] === 0x7b && data[i + 2] === 0xe0) bars += 1;
      return bars;
    });
    const linear = await quietBars();
    await page.check('#timeline-log');
    const logarithmic = await quietBars();
    assert.ok(logarithmic > 10 * Math.max(1, linear), `quiet bars: ${linear} pixels linear, ${logarithmic} logarithmic`);
    await page.screenshot({ path: path.join(OUTPUT_DIR, 'playback-log-scale.png') });
    await page.uncheck('#timeline-log');
  });

  await t.test('the file browser shows its folders, opens a file from one and refuses a path outside them', playbackSkip, async () => {
    const { writeEvt3 } = require('./support/event_files');
    // An event every 10 µs for 3 s: a constant rate.
    const events = [];
    for (let t = 0; t < 3000000; t += 10) events.push([t, (t / 10) % 64, Math.floor(t / 640) % 48, (t / 10) % 2]);
    writeEvt3(path.join(fixtures, 'constant-rate.raw'), { width: 64, height: 48, events });
    fs.writeFileSync(path.join(fixtures, 'readme.md'), 'not events\n');
    await page.click('#playback-files-refresh');
    await page.waitForSelector('#browse-root option[value="1"]', { state: 'attached' });
    await page.waitForSelector('#browse-list button[data-path$="browser-take.raw"]');
    await page.selectOption('#browse-root', '1');
    await page.waitForSelector('#browse-list button[data-path$="constant-rate.raw"]');
    assert.equal(await page.$('#browse-list button[data-path$="readme.md"]'), null, 'files that are not event files wait for "all files"');
    await page.check('#browse-all');
    await page.waitForSelector('#browse-list button[data-path$="readme.md"]');
    await page.uncheck('#browse-all');
    await page.screenshot({ path: path.join(OUTPUT_DIR, 'playback-browse.png') });
    await page.click('#browse-list button[data-path$="constant-rate.raw"]');
    await page.waitForSelector('#playback-status [data-field="file"]:text("constant-rate.raw")');
    for (const [query, status, reason] of [
      ['root=1&path=..', 403, /leaves the folder/],
      [`root=1&path=${encodeURIComponent(work)}`, 403, /outside the folders/],
      [`root=0&path=${encodeURIComponent('../fixtures')}`, 403, /leaves the folder/],
    ]) {
      const answer = await page.evaluate(async (url) => {
        const response = await fetch(url);
        return { status: response.status, json: await response.json() };
      }, `/api/files?${query}`);
      assert.equal(answer.status, status, query);
      assert.match(answer.json.error, reason, query);
    }
  });

  await t.test('a constant-rate file draws a flat timeline with round time ticks and its rate under the pointer', playbackSkip, async () => {
    await page.waitForFunction(() => Number(document.getElementById('timeline-canvas').dataset.slices || 0) > 80);
    const columns = await page.evaluate(() => {
      const canvas = document.getElementById('timeline-canvas');
      const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      const heights = [];
      for (let x = 0; x < canvas.width; x += 1) {
        let bar = 0;
        for (let y = 0; y < canvas.height; y += 1) {
          const i = (y * canvas.width + x) * 4;
          if (data[i] === 0x3f && data[i + 1] === 0x7b && data[i + 2] === 0xe0) bar += 1;
        }
        heights.push(bar);
      }
      return { heights, ratio: window.devicePixelRatio };
    });
    // Left of 100 px the rate labels stand over the bars; the position
    // marker stands at the start.
    const checked = columns.heights.slice(100 * columns.ratio, columns.heights.length - 2);
    const sorted = [...checked].sort((a, b) => a - b);
    const median = sorted[Math.floor(sorted.length / 2)];
    assert.ok(median > 40, `the bars stand (${median} px)`);
    const off = checked.filter((height) => Math.abs(height - median) > 0.02 * median);
    assert.deepEqual(off, [], `every column within 2 % of ${median} px`);
    await page.screenshot({ path: path.join(OUTPUT_DIR, 'playback-timeline-constant.png') });
    // Ticks at round times from the start.
    const ticks = (await page.getAttribute('#timeline-canvas', 'data-ticks')).split('|');
    assert.equal(ticks[0], '0 s');
    const values = ticks.map((label) => Number(label.replace(/ s$/, '')));
    const step = values[1] - values[0];
    assert.ok([0.1, 0.2, 0.5, 1].some((round) => Math.abs(step - round) < 1e-9), `a round step: ${ticks.join(' ')}`);
    values.forEach((value, i) => assert.ok(Math.abs(value - i * step) < 1e-9, `tick ${i}: ${ticks[i]}`));
    // The rate under the pointer: 100 000 events a second.
    const box = await page.locator('#timeline-canvas').boundingBox();
    await page.mouse.move(box.x + box.width * 0.6, box.y + box.height / 2);
    await page.waitForFunction(() => document.getElementById('timeline-hover').textContent !== '');
    assert.match(await page.textContent('#timeline-hover'), /^1\.\d{3} s · 100 kev\/s$/);
    const rate = Number(await page.getAttribute('#timeline-hover', 'data-rate'));
    assert.ok(Math.abs(rate - 1e5) < 0.02 * 1e5, `rate ${rate}`);
    await page.mouse.move(0, 0);
  });

  await t.test('decay leaves a trail behind a moving dot, and ON only removes it', playbackSkip, async () => {
    // An ON dot standing at (40, 30) and an OFF dot running along row 10,
    // a pixel every 10 ms, for 0.7 s.
    const { writeEvt3 } = require('./support/event_files');
    const events = [];
    for (let ms = 0; ms < 700; ms += 1) {
      events.push([ms * 1000, 40, 30, 1]);
      events.push([ms * 1000 + 500, Math.min(63, Math.floor(ms / 10)), 10, 0]);
    }
    const file = path.join(fixtures, 'trail.raw');
    writeEvt3(file, { width: 64, height: 48, events });
    await openByPath(page, file);
    await page.check('#playback-decay');
    await slide(page, '#playback-decay-ms', 1, ['input']);
    assert.equal(await page.textContent('#playback-decay-value'), 'τ 500 ms');
    await postFromPage(page, '/api/playback/state', { state: 'pause', positionUs: 0 });
    await page.waitForSelector('#playback-status [data-field="state"]:text("paused")');
    for (let step = 0; step < 15; step += 1) {
      const seen = await playbackSequence(page);
      await page.click('#playback-step-forward');
      await nextPlaybackFrame(page, seen);
    }
    const row = { x: 0, y: 10, width: 64, height: 1 };
    const dot = { x: 40, y: 30, width: 1, height: 1 };
    const trail = await drawnPixels(page, 'playback-canvas', row);
    assert.ok(trail >= 30, `a trail of ${trail} pixels behind the OFF dot`);
    assert.equal(await drawnPixels(page, 'playback-canvas', dot), 1);
    await page.screenshot({ path: path.join(OUTPUT_DIR, 'playback-decay.png') });
    await page.selectOption('#playback-show', 'on');
    assert.equal(await drawnPixels(page, 'playback-canvas', row), 0, 'ON only: no trail');
    assert.equal(await drawnPixels(page, 'playback-canvas', dot), 1, 'ON only: the ON dot stays');
    await page.screenshot({ path: path.join(OUTPUT_DIR, 'playback-decay-on-only.png') });
    await page.selectOption('#playback-show', 'off');
    assert.equal(await drawnPixels(page, 'playback-canvas', row), trail, 'OFF only: the trail');
    assert.equal(await drawnPixels(page, 'playback-canvas', dot), 0, 'OFF only: no ON dot');
    await page.screenshot({ path: path.join(OUTPUT_DIR, 'playback-off-only.png') });
    await page.selectOption('#playback-show', 'both');
    await page.uncheck('#playback-decay');
    const current = await drawnPixels(page, 'playback-canvas', row);
    assert.ok(current >= 1 && current <= 5, `without decay only the frame's own window: ${current} pixels`);
  });

  await t.test('a file in Unix time shows UTC dates and clock times on the axis and in the status', playbackSkip, async () => {
    const { writeAedat4 } = require('./support/event_files');
    const startUs = 1700000000e6; // 2023-11-14 22:13:20 UTC
    const events = [];
    for (let ms = 0; ms < 3000; ms += 1) events.push([startUs + ms * 1000, ms % 64, (ms >> 6) % 48, ms % 2]);
    const file = path.join(fixtures, 'unix-time.aedat4');
    writeAedat4(file, { width: 64, height: 48, events });
    await openByPath(page, file);
    await page.waitForFunction(() => Number(document.getElementById('timeline-canvas').dataset.slices || 0) > 10);
    assert.match(await page.textContent('#timeline-start'), /^2023-11-14 22:13:20\.000 UTC$/);
    assert.match(await page.textContent('#timeline-end'), /^2023-11-14 22:13:22\.999 UTC \(2\.999 s\)$/);
    assert.match(await page.textContent('#playback-status [data-field="fileTime"]'), /^2023-11-14 22:13:2\d\.\d{6} UTC$/);
    assert.match(await page.textContent('#playback-status [data-field="position"]'), /^0\.\d{3} s \/ 2\.999 s$/);
    const ticks = (await page.getAttribute('#timeline-canvas', 'data-ticks')).split('|');
    assert.ok(ticks.length >= 2 && ticks.every((label) => /^22:13:2\d(\.\d+)?$/.test(label)), `clock ticks: ${ticks.join(' ')}`);
    await page.screenshot({ path: path.join(OUTPUT_DIR, 'playback-unix-time.png') });
  });

  await t.test('bookmarks are named, shown on the timeline, kept for the file and usable as clip marks', playbackSkip, async () => {
    await page.click(`#playback-files button[data-path="${samplePath}"]`);
    await page.waitForSelector(`#playback-status [data-field="file"]:text("${path.basename(samplePath)}")`);
    await page.waitForFunction(() => Number(document.getElementById('timeline-canvas').dataset.slices || 0) > 10);
    const { playback } = await (await fetch(`${viewer.origin}/api/status`)).json();
    const seekTo = async (offsetUs) => {
      await postFromPage(page, '/api/playback/state', { state: 'pause', positionUs: offsetUs });
      const now = (await (await fetch(`${viewer.origin}/api/status`)).json()).playback.currentTimestampUs;
      await page.waitForFunction((at) => Number(document.getElementById('playback-position').dataset.currentUs) === at, now);
      return now;
    };
    const firstUs = await seekTo(700000);
    await page.fill('#bookmark-name', 'the bar turns');
    await page.click('#bookmark-add');
    await page.waitForSelector('#bookmark-list li .bookmark-name:text("the bar turns")');
    const secondUs = await seekTo(1900000);
    await page.locator('body').press('b');
    await page.waitForFunction(() => document.querySelectorAll('#bookmark-list li').length === 2);
    const listed = await page.$$eval('#bookmark-list li', (items) => items.map((item) => [Number(item.dataset.timestampUs), item.querySelector('.bookmark-name').textContent]));
    assert.deepEqual(listed, [[firstUs, 'the bar turns'], [secondUs, `${((secondUs - playback.startTimestampUs) / 1e6).toFixed(3)} s`]]);
    const flags = await page.evaluate(() => {
      const canvas = document.getElementById('timeline-canvas');
      const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, 12).data;
      let flagPixels = 0;
      for (let i = 0; i < data.length; i += 4) if (data[i] === 0xff && data[i + 1] === 0xd2 && data[i + 2] === 0x7a) flagPixels += 1;
      return flagPixels;
    });
    assert.ok(flags > 10, 'flags on the timeline');
    await page.click('#bookmark-list li:nth-child(1) .bookmark-in');
    await page.click('#bookmark-list li:nth-child(2) .bookmark-out');
    assert.equal(await page.getAttribute('#clip-range', 'data-in-us'), String(firstUs));
    assert.equal(await page.getAttribute('#clip-range', 'data-out-us'), String(secondUs));
    await page.click('#bookmark-list li:nth-child(1) .bookmark-go');
    await page.waitForFunction((at) => Number(document.getElementById('playback-position').dataset.currentUs) === at, firstUs + 33333);
    await page.screenshot({ path: path.join(OUTPUT_DIR, 'playback-bookmarks.png') });
    // Kept: a page loaded afresh shows them again.
    await page.reload();
    await page.waitForSelector('#server-state[data-state="ok"]');
    await page.click('#tab-playback');
    await page.waitForFunction(() => document.querySelectorAll('#bookmark-list li').length === 2);
    const stored = fs.readdirSync(path.join(viewer.userCacheDir, 'viewer', 'bookmarks'));
    assert.equal(stored.length, 1, 'one store for the one file bookmarked');
  });

  await t.test('a file dropped on the page opens where the browser gives its path or the file is known, else a note says why not', playbackSkip, async () => {
    const drop = (dropped) => page.evaluate(({ name, size, uri }) => {
      const transfer = new DataTransfer();
      if (name) transfer.items.add(new File([new Uint8Array(size)], name));
      if (uri) transfer.setData('text/uri-list', uri);
      document.getElementById('playback-status').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }, dropped);
    const trail = path.join(fixtures, 'trail.raw');
    await drop({ uri: `file://${trail.split(path.sep).map(encodeURIComponent).join('/')}` });
    await page.waitForSelector('#playback-status [data-field="file"]:text("trail.raw")');
    // Only a name: the one file of that name and size the page knows.
    await drop({ name: path.basename(samplePath), size: fs.statSync(samplePath).size });
    await page.waitForSelector(`#playback-status [data-field="file"]:text("${path.basename(samplePath)}")`);
    await drop({ name: 'holiday.raw', size: 1234 });
    await page.waitForSelector('#drop-note.refused');
    assert.match(await page.textContent('#drop-note'), /does not tell the page where a dropped file is \(only its name, holiday\.raw\)/);
    assert.equal(await page.textContent('#playback-status [data-field="file"]'), path.basename(samplePath), 'the file stays');
  });

  await t.test('a failure of an earlier page is not shown on a fresh one', playbackSkip, async () => {
    const notes = path.join(work, 'more-notes.md');
    fs.writeFileSync(notes, 'Nothing to play.\n');
    await page.fill('#playback-path', notes);
    await page.click('#playback-open');
    await page.waitForSelector('#opening-state.failed');
    const fresh = await context.newPage();
    fresh.on('pageerror', (error) => pageErrors.push(error.message));
    await fresh.goto(`${viewer.origin}/`);
    await fresh.waitForSelector('#server-state[data-state="ok"]');
    await fresh.click('#tab-playback');
    await fresh.waitForSelector(`#playback-status [data-field="file"]:text("${path.basename(samplePath)}")`);
    assert.equal(await fresh.isHidden('#opening-state'), true, 'no old failure on a fresh page');
    // A failure while it is open is its news too.
    await fresh.fill('#playback-path', notes);
    await fresh.click('#playback-open');
    await fresh.waitForSelector('#opening-state.failed');
    await fresh.close();
  });

  await t.test('? shows the keyboard shortcuts and Escape hides them', async () => {
    await page.click('#tab-playback');
    await page.locator('body').press('?');
    await page.waitForSelector('#help:not([hidden])');
    const help = await page.textContent('#help');
    for (const key of ['Home', 'End', '[', ']', ',', '.', '+', 'B']) assert.ok(help.includes(key), `the help names ${key}`);
    assert.match(help, /snapshot/);
    assert.match(help, /slower \/ faster/);
    await page.screenshot({ path: path.join(OUTPUT_DIR, 'help.png') });
    await page.keyboard.press('Escape');
    await page.waitForSelector('#help', { state: 'hidden' });
  });

  await t.test('from 1024 pixels wide the image stays the largest thing on the page', async () => {
    await page.setViewportSize({ width: 1024, height: 700 });
    await page.click('#tab-live');
    await page.click('#camera-open');
    await page.waitForSelector('#camera-reopen:not([hidden])');
    await page.click('#camera-reopen-no');
    await page.click('#live-start');
    await page.waitForSelector('#live-status [data-field="streaming"] .badge.yes');
    await page.waitForFunction(() => Number(document.getElementById('live-canvas').dataset.sequence || 0) >= 1);
    const stage = await page.locator('#view-live .stage').boundingBox();
    assert.ok(stage.width >= 600, `the live stage is ${stage.width} px wide at 1024`);
    const name = await page.locator('#camera-product').boundingBox();
    const panel = await page.locator('#view-live > .side').first().boundingBox();
    assert.ok(name.x + name.width <= panel.x + panel.width, 'the camera name fits its panel');
    assert.equal(await page.$eval('#camera-product', (element) => element.scrollWidth <= element.clientWidth), true, 'the camera name is not cut off');
    await page.screenshot({ path: path.join(OUTPUT_DIR, 'live-1024.png') });
    await page.click('#tab-playback');
    const playbackStage = await page.locator('#view-playback .stage').boundingBox();
    assert.ok(playbackStage.width >= 600, `the playback stage is ${playbackStage.width} px wide at 1024`);
    await page.screenshot({ path: path.join(OUTPUT_DIR, 'playback-1024.png') });
    for (const view of ['live', 'playback']) {
      await page.click(`#tab-${view}`);
      const cut = await page.$$eval(`#${view}-status dd`, (fields) => fields.filter((field) => field.scrollWidth > field.clientWidth + 1).map((field) => `${field.dataset.field}: ${field.textContent}`));
      assert.deepEqual(cut, [], `no ${view} status field is cut off`);
    }
    await page.click('#tab-live');
    await page.click('#live-stop');
  });

  assert.deepEqual(pageErrors, [], 'the page raised no errors');
});
