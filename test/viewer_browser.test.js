'use strict';
// The viewer as a person uses it, in headless Chromium: open the simulated
// camera, stream and see the canvas change, change parameters (one accepted,
// one refused), record, then play the sample: the timeline is drawn, the
// position advances, seeking and stepping move it. Screenshots of each view
// go to test-output/viewer/.
process.env.QUORVEL_CAMERAS = JSON.stringify([
  { type: 'simulated', serial: 'QV-SIM-0001', width: 640, height: 480, eventRate: 2000000 },
]);
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');

const OUTPUT_DIR = path.join(__dirname, '..', 'test-output', 'viewer');
const WAIT_MS = 30000;

function findOnPath(names) {
  for (const folder of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of names) {
      const candidate = path.join(folder, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  return null;
}

const chromiumPath = findOnPath(['chromium', 'chromium-browser']);
let playwright = null;
try {
  playwright = require('playwright-core');
} catch {
  // reported as the skip reason below
}
const { waitingFor } = require('./support/viewer_server');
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

// What the canvas shows: a digest of its pixels and how many are drawn in
// each polarity colour.
function canvasSummary(page, id) {
  return page.evaluate((canvasId) => {
    const canvas = document.getElementById(canvasId);
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let digest = 0;
    let on = 0;
    let off = 0;
    for (let i = 0; i < data.length; i += 4) {
      digest = (Math.imul(digest, 31) + data[i] + data[i + 1] * 7 + data[i + 2] * 13) >>> 0;
      if (data[i] === 0xff && data[i + 1] === 0xc9 && data[i + 2] === 0x3c) on += 1;
      else if (data[i] === 0x2a && data[i + 1] === 0x7f && data[i + 2] === 0xff) off += 1;
    }
    return { digest, on, off, sequence: Number(canvas.dataset.sequence || 0), width: canvas.width, height: canvas.height };
  }, id);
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

test('the viewer drives the simulated camera and plays the sample in a real browser', { skip, timeout: 180000 }, async (t) => {
  const { prepareSampleRecording } = require('../viewer/lib/sample_recording');
  const { startViewerServer } = require('./support/viewer_server');
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-viewer-browser-'));
  fs.mkdirSync(OUTPUT_DIR, { recursive: true });

  const samplePath = await prepareSampleRecording({ cacheDir: work, durationMs: 1500 });
  const recordingsDir = path.join(work, 'recordings');
  const viewer = await startViewerServer({ samplePath, recordingsDir });
  t.after(() => viewer.close());
  // The sanitizer run preloads its runtime into node; the browser must not
  // inherit that.
  const browserEnvironment = { ...process.env };
  for (const name of ['LD_PRELOAD', 'ASAN_OPTIONS', 'UBSAN_OPTIONS']) delete browserEnvironment[name];
  const browser = await playwright.chromium.launch({ executablePath: chromiumPath, args: ['--no-sandbox'], env: browserEnvironment });
  t.after(() => browser.close());
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(error.message));
  page.setDefaultTimeout(WAIT_MS);

  await page.goto(`${viewer.origin}/`);
  await page.waitForSelector('#server-state[data-state="ok"]');

  await t.test('opens the camera and streams: the canvas shows frames that change', async () => {
    await page.waitForSelector('#camera-select option[value="QV-SIM-0001"]', { state: 'attached' });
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
    assert.match(await page.textContent('[data-param="Biases.bias_fo"] .param-feedback'), /refused/);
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
  });

  await t.test('records the stream to a chosen file', async () => {
    const target = path.join(recordingsDir, 'browser-take.raw');
    await page.fill('#record-path', target);
    await page.click('#record-start');
    await page.waitForSelector('#live-status [data-field="recording"] .badge.rec');
    await page.waitForTimeout(700);
    await page.click('#record-stop');
    await page.waitForSelector('#live-status [data-field="recording"] .badge:not(.rec)');
    assert.ok(fs.statSync(target).size > 0, 'the recording has data');
    await page.click('#live-stop');
    await page.waitForSelector('#live-status [data-field="streaming"] .badge:not(.yes)');
  });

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
    await page.click('#playback-play');
    await page.waitForSelector('#playback-status [data-field="state"]:text("paused")');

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

  assert.deepEqual(pageErrors, [], 'the page raised no errors');
});
