'use strict';
// The sample the viewer offers on first start: a couple of seconds recorded
// from the simulated camera into the cache folder. It is recorded under a
// temporary name and renamed only once complete, so an interrupted first
// start never leaves a truncated sample that later starts would trust.
const fs = require('fs');
const path = require('path');
const { DEFAULT_CAMERAS, loadAddon } = require('./addon');

const SAMPLE_NAME = 'sample.raw';
const SAMPLE_DURATION_MS = 2000;
// Settings for the sample, where the camera has them: triggers every quarter
// second, so the timeline has marks to show, and a rate limit that keeps the
// file near 4 MiB a second. The camera's own values are put back afterwards.
const SAMPLE_SETTINGS = [
  ['ExternalTrigger.enabled', true],
  ['ExternalTrigger.periodUs', 250000],
  ['EventRateLimiter.maxEventsPerSecond', 1000000],
  ['EventRateLimiter.enabled', true],
];

function samplePathIn(cacheDir) {
  return path.join(cacheDir, SAMPLE_NAME);
}

function chooseCamera(cameras) {
  const preferred = cameras.find((camera) => camera.serial === DEFAULT_CAMERAS[0].serial);
  return preferred || cameras[0] || null;
}

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Applies what the camera accepts of `settings`; returns the previous values
// of those it accepted, in reverse order, ready to be applied back.
function applySettings(addon, settings) {
  const before = new Map(addon.listParams().map((param) => [param.name, param.value]));
  const undo = [];
  for (const [name, value] of settings) {
    if (!before.has(name) || before.get(name) === undefined) continue;
    try {
      if (addon.setParam(name, value)) undo.unshift([name, before.get(name)]);
    } catch {
      // A camera without this control records the sample without it.
    }
  }
  return undo;
}

// Resolves with the sample's path: the existing one, or one recorded now.
// Rejects when no camera can record one. Leaves no camera open.
async function prepareSampleRecording({ cacheDir, durationMs = SAMPLE_DURATION_MS, log = () => {} }) {
  const sample = samplePathIn(cacheDir);
  if (fs.existsSync(sample) && fs.statSync(sample).size > 0) return sample;

  const addon = loadAddon();
  fs.mkdirSync(cacheDir, { recursive: true });
  const partial = path.join(cacheDir, `${SAMPLE_NAME}.${process.pid}.partial`);
  fs.rmSync(partial, { force: true });

  const camera = chooseCamera(addon.listCameras());
  if (!camera) throw new Error('no camera to record a sample from');
  log(`recording a ${durationMs / 1000} s sample from camera ${camera.serial}`);
  try {
    await recordFrom(addon, camera.serial, partial, durationMs);
    const size = fs.existsSync(partial) ? fs.statSync(partial).size : 0;
    if (size === 0) throw new Error('the sample recording came out empty');
    fs.renameSync(partial, sample);
  } finally {
    fs.rmSync(partial, { force: true });
  }
  return sample;
}

async function recordFrom(addon, serial, file, durationMs) {
  addon.openCamera(serial);
  let undo = [];
  try {
    undo = applySettings(addon, SAMPLE_SETTINGS);
    if (!addon.startRecording(file)) throw new Error(`camera ${serial} refused to record`);
    await delay(durationMs);
    addon.stopRecording();
    addon.stopLive();
  } finally {
    try {
      applySettings(addon, undo);
    } finally {
      addon.closeCamera();
    }
  }
}

module.exports = { SAMPLE_NAME, samplePathIn, prepareSampleRecording };
