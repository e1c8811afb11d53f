'use strict';
// The viewer's camera commands on the driver's simulated camera: the region
// of interest set as one rectangle (in an order the camera accepts), and
// refusals that say why.
process.env.QUORVEL_CAMERAS = JSON.stringify([
  { type: 'simulated', serial: 'QV-SIM-ROI', width: 640, height: 480, eventRate: 100000 },
]);
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { startViewerServer, request, pageToken, command, waitingFor } = require('./support/viewer_server');
const { regionSteps } = require('../viewer/lib/region_of_interest');

const SENSOR = { width: 640, height: 480 };
const fits = (w) => w.width >= 1 && w.height >= 1 && w.x >= 0 && w.y >= 0 && w.x + w.width <= SENSOR.width && w.y + w.height <= SENSOR.height;

test('the steps from one region to another never leave the sensor and end at the target', () => {
  const full = { x: 0, y: 0, width: 640, height: 480 };
  const cases = [
    [full, { x: 400, y: 300, width: 240, height: 180 }],
    [{ x: 400, y: 300, width: 240, height: 180 }, full],
    [{ x: 600, y: 0, width: 40, height: 480 }, { x: 0, y: 0, width: 640, height: 10 }],
    [{ x: 0, y: 0, width: 40, height: 40 }, { x: 600, y: 440, width: 40, height: 40 }],
    [{ x: 100, y: 100, width: 300, height: 300 }, { x: 100, y: 100, width: 300, height: 300 }],
    [{ x: 0, y: 0, width: 630, height: 1 }, { x: 630, y: 479, width: 10, height: 1 }],
  ];
  // And a deterministic sweep of windows.
  let seed = 7;
  const next = (limit) => {
    seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
    return seed % limit;
  };
  const randomWindow = () => {
    const x = next(640);
    const y = next(480);
    return { x, y, width: 1 + next(640 - x), height: 1 + next(480 - y) };
  };
  for (let i = 0; i < 300; i += 1) cases.push([randomWindow(), randomWindow()]);
  for (const [from, to] of cases) {
    const window = { ...from };
    for (const [key, value] of regionSteps(from, to)) {
      window[key] = value;
      assert.ok(fits(window), `${JSON.stringify(from)} → ${JSON.stringify(to)}: ${key} = ${value} leaves the sensor`);
    }
    assert.deepEqual(window, to);
  }
});

const skip = waitingFor('openCamera', 'listParams', 'setParam');

test('the region of interest is set as one rectangle, refused with the sensor size when it does not fit, and cleared', { skip }, async (t) => {
  const cacheDir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-viewer-camera-'));
  const viewer = await startViewerServer({ cacheDir, recordingsDir: path.join(cacheDir, 'recordings') });
  t.after(async () => {
    await command(viewer.port, token, '/api/camera/close');
    await viewer.close();
    fs.rmSync(cacheDir, { recursive: true, force: true });
  });
  const token = await pageToken(viewer.port);
  assert.equal((await command(viewer.port, token, '/api/camera/open', { serial: 'QV-SIM-ROI' })).status, 200);
  const region = async () => {
    const { params } = (await request(viewer.port, { path: '/api/params' })).json;
    const value = (key) => params.find((param) => param.name === `RegionOfInterest.${key}`).value;
    return { enabled: value('enabled'), x: value('x'), y: value('y'), width: value('width'), height: value('height') };
  };
  // Each move fails if its fields are set in the order x, y, width, height
  // (the first) or width, height, x, y (the second).
  for (const target of [{ x: 400, y: 300, width: 240, height: 180 }, { x: 0, y: 0, width: 640, height: 100 }]) {
    const answer = await command(viewer.port, token, '/api/roi/set', target);
    assert.equal(answer.status, 200, JSON.stringify(answer.json));
    assert.deepEqual(await region(), { enabled: true, ...target });
  }
  const refused = [
    [{ x: 600, y: 0, width: 100, height: 10 }, 400, /passes the sensor's 640 × 480 pixels/],
    [{ x: 0, y: 0, width: 0, height: 10 }, 400, /at least 1 × 1/],
    [{ x: -1, y: 0, width: 10, height: 10 }, 400, /cannot start left of or above/],
    [{ x: 0.5, y: 0, width: 10, height: 10 }, 400, /whole number/],
  ];
  for (const [body, status, reason] of refused) {
    const answer = await command(viewer.port, token, '/api/roi/set', body);
    assert.equal(answer.status, status, JSON.stringify(body));
    assert.match(answer.json.error, reason, JSON.stringify(body));
  }
  assert.deepEqual(await region(), { enabled: true, x: 0, y: 0, width: 640, height: 100 }, 'a refused region changes nothing');
  assert.equal((await command(viewer.port, token, '/api/roi/clear')).status, 200);
  assert.deepEqual(await region(), { enabled: false, x: 0, y: 0, width: 640, height: 480 });
});

test('a refused parameter value comes back with the reason', { skip }, async (t) => {
  const cacheDir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-viewer-camera-'));
  const viewer = await startViewerServer({ cacheDir, recordingsDir: path.join(cacheDir, 'recordings') });
  const token = await pageToken(viewer.port);
  t.after(async () => {
    await command(viewer.port, token, '/api/camera/close');
    await viewer.close();
    fs.rmSync(cacheDir, { recursive: true, force: true });
  });
  await command(viewer.port, token, '/api/camera/open', { serial: 'QV-SIM-ROI' });
  const { params } = (await request(viewer.port, { path: '/api/params' })).json;
  const bias = params.find((param) => param.name === 'Biases.bias_fo');
  const cases = [
    ['Biases.bias_fo', bias.max + 1, new RegExp(`between ${bias.min} and ${bias.max}; ${bias.max + 1} is outside`)],
    ['RegionOfInterest.x', 500, /x \+ width = 500 \+ 640 = 1140 would pass the sensor's width of 640 pixels/],
    ['RegionOfInterest.height', 481, /between 1 and 480/],
    ['No.such', 1, /no parameter named No\.such/],
  ];
  for (const [name, value, reason] of cases) {
    const answer = await command(viewer.port, token, '/api/params/set', { name, value });
    assert.equal(answer.status, 200, name);
    assert.equal(answer.json.accepted, false, name);
    assert.match(answer.json.reason, reason, name);
  }
  const accepted = await command(viewer.port, token, '/api/params/set', { name: 'Biases.bias_fo', value: bias.max });
  assert.deepEqual(accepted.json, { accepted: true });
});
