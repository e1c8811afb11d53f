'use strict';
// Parameters end to end on the driver's simulated camera: what listParams
// reports can be handed back to setParam, a change shows in the next listing,
// and a region of interest changes what the live frames show.
process.env.QUORVEL_CAMERAS = '[{"type":"simulated","serial":"QV-SIM-0001"}]';

const test = require('node:test');
const assert = require('node:assert/strict');
const addon = require('..');
const { waitFor } = require('./support/waiting');

const SERIAL = 'QV-SIM-0001';
const TIMEOUT_MS = 20000;

// Null when the simulated camera opens, else why the tests cannot run.
function whySimulatedCameraIsAbsent() {
  try {
    addon.openCamera(SERIAL);
    addon.closeCamera();
    return null;
  } catch (error) {
    return `the simulated camera ${SERIAL} cannot be opened in this build: ${error.message}`;
  }
}
const skip = whySimulatedCameraIsAbsent() || false;

test.beforeEach(() => {
  addon.shutdown();
  addon.openCamera(SERIAL);
});
test.after(() => addon.shutdown());

const byName = (list) => new Map(list.map((param) => [param.name, param]));

// Another value the parameter accepts, from its own limits or list.
function otherValue(param) {
  switch (param.type) {
    case 'bool': return !param.value;
    case 'enum': return param.enumValues.find((value) => value !== param.value);
    case 'int': return param.value < param.max ? param.value + 1 : param.value - 1;
    case 'float': return Math.fround(param.value < param.max ? param.value + 0.5 : param.value - 0.5);
    default: return `${param.value}-changed`;
  }
}

test('every listed parameter can be set back to its listed value', { skip }, () => {
  const before = addon.listParams();
  assert.ok(before.length > 0, 'the simulated camera has parameters');
  for (const param of before) {
    assert.ok('value' in param, `${param.name} reports a value`);
    assert.equal(addon.setParam(param.name, param.value), true, param.name);
  }
  assert.deepEqual(addon.listParams(), before);
});

test('a changed value shows in the next listing, and nothing else changes', { skip }, () => {
  // A narrower window first, so that each window value can also move by one.
  assert.equal(addon.setParam('RegionOfInterest.width', 320), true);
  assert.equal(addon.setParam('RegionOfInterest.height', 240), true);
  const original = addon.listParams();
  const kinds = new Set();
  for (const param of original) {
    const changed = otherValue(param);
    assert.equal(addon.setParam(param.name, changed), true, `${param.name} := ${changed}`);
    const expected = original.map((p) => (p.name === param.name ? { ...p, value: changed } : p));
    assert.deepEqual(addon.listParams(), expected, `${param.name} := ${changed}`);
    assert.equal(addon.setParam(param.name, param.value), true, `${param.name} back to ${param.value}`);
    kinds.add(param.type);
  }
  assert.deepEqual(addon.listParams(), original);
  assert.deepEqual([...kinds].sort(), ['bool', 'enum', 'float', 'int'], 'every kind was exercised');
});

test('a value the camera refuses is reported false and leaves the listing as it was', { skip }, () => {
  const before = byName(addon.listParams());
  const x = before.get('RegionOfInterest.x');
  const cases = [
    ['RegionOfInterest.x', x.max + 1],  // beyond the tool's limit
    ['RegionOfInterest.x', x.max],      // within it, but the full-width window would not fit
    ['AntiFlicker.mode', 'not-a-mode'],
    ['NoSuchTool.enabled', true],
  ];
  for (const [name, value] of cases) {
    assert.equal(addon.setParam(name, value), false, `${name} := ${value}`);
  }
  assert.deepEqual(byName(addon.listParams()), before);
});

// The live frame published after `sequence`, waiting for the stream.
function frameAfter(sequence) {
  return waitFor(() => addon.getLatestFrame(sequence), `a live frame after ${sequence}`, { timeoutMs: TIMEOUT_MS });
}

// Pixels with an event, as [x, y], and whether they all lie in the window.
function eventPixels(frame) {
  const bytes = new Uint8Array(frame.buffer);
  const pixels = [];
  for (let i = 0; i < bytes.length; ++i) {
    if (bytes[i] !== 0) pixels.push([i % frame.width, Math.floor(i / frame.width)]);
  }
  return pixels;
}
const inside = (window) => ([x, y]) =>
  x >= window.x && x < window.x + window.width && y >= window.y && y < window.y + window.height;

test('a region of interest set while streaming limits the events the live frames show', { skip }, async () => {
  const window = { x: 200, y: 150, width: 64, height: 48 };
  assert.equal(addon.startLive(), true);

  let frame = await frameAfter(0);
  let pixels = eventPixels(frame);
  assert.ok(pixels.some((pixel) => !inside(window)(pixel)), 'without a region, events fall outside the window');

  // Shrink before moving: the camera refuses a window that leaves the sensor.
  for (const [name, value] of [['width', window.width], ['height', window.height], ['x', window.x], ['y', window.y]]) {
    assert.equal(addon.setParam(`RegionOfInterest.${name}`, value), true, name);
  }
  assert.equal(addon.setParam('RegionOfInterest.enabled', true), true);

  // A batch the camera had already filtered may still land in the window
  // after the newest one; every later frame holds only filtered events.
  const atChange = frame = await frameAfter(0);
  while (frame.sequence < atChange.sequence + 2) frame = await frameAfter(frame.sequence);
  for (let checked = 0; checked < 3; ++checked) {
    pixels = eventPixels(frame);
    assert.ok(pixels.length > 0, `frame ${frame.sequence} shows events`);
    assert.deepEqual(pixels.filter((pixel) => !inside(window)(pixel)), [], `frame ${frame.sequence} stays in the window`);
    frame = await frameAfter(frame.sequence);
  }

  assert.equal(addon.setParam('RegionOfInterest.enabled', false), true);
  const reopened = frame = await frameAfter(0);
  while (frame.sequence < reopened.sequence + 2) frame = await frameAfter(frame.sequence);
  assert.ok(eventPixels(frame).some((pixel) => !inside(window)(pixel)), 'disabled again, events fall outside');
});
