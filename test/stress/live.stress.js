'use strict';
// Live batches at full rate on driver threads while JavaScript polls frames
// and status and cycles every live function, shutdown included. Passes when
// nothing crashes, hangs or races (scripts/stress.js runs it under
// ThreadSanitizer) and every answer is one the module may give.
//
// The cameras: a scripted one streaming on its own thread as fast as the
// module takes its batches, and the driver's simulated sensor at 20 Mev/s,
// which also records to real files.
process.env.QUORVEL_CAMERAS = JSON.stringify([
  { type: 'simulated', serial: 'SIM', width: 640, height: 480, eventRate: 20000000, seed: 7 },
]);

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { addon, harness } = require('../support/harness');
const { stressSeconds, actionPicker, checkFrame, busyWait, report } = require('./stress_support');
const { liveActions, runActions, newCounts } = require('./stress_actions');

const recordingsDir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-stress-live-'));
test.after(() => {
  addon.shutdown();
  fs.rmSync(recordingsDir, { recursive: true, force: true });
});

function addStreamingCamera() {
  harness.addCamera({
    serial: 'S1',
    width: 320,
    height: 240,
    // A frame's worth of event time every seven batches, delivered back to back.
    autoStream: { eventsPerBatch: 2000, batchUs: 5000, intervalUs: 0, statisticsEvery: 50 },
  });
}

// S1, and the simulated camera when the driver offers it.
function streamingSerials() {
  return addon.listCameras().map((camera) => camera.serial).filter((serial) => serial === 'S1' || serial === 'SIM');
}

// A fresh stream still publishes frames: what the stress left behind works.
function expectFramesAfterwards() {
  addon.shutdown();
  addon.openCamera('S1');
  assert.equal(addon.startLive(), true);
  let frame = null;
  const patience = Date.now() + 60000;
  while (!frame && Date.now() < patience) frame = addon.getLatestFrame(0);
  assert.ok(frame, 'a frame after the stress');
  checkFrame(frame, 0, 'frame after the stress');
  addon.shutdown();
}

test('full-rate batches while JavaScript polls and cycles start/stop live, recording and the camera', () => {
  harness.reset();
  addStreamingCamera();
  const serials = streamingSerials();
  assert.ok(serials.includes('S1'));
  const counts = newCounts(1);
  addon.openCamera('S1');
  addon.startLive();
  const live = liveActions(addon, { serials, recordingsDir, strict: true, random: counts.random, counts });
  runActions(addon, { seconds: stressSeconds(), seed: 1, parts: [live], counts });
  expectFramesAfterwards();
  report('live', { ...counts, 'scripted batches': harness.streamedBatches('S1'), cameras: serials.join('+') });
});

test('shutdown in the middle of streaming and recording, over and over', () => {
  harness.reset();
  addStreamingCamera();
  const serials = streamingSerials();
  const { random } = actionPicker(2, [[1, null]]);
  let cycles = 0;
  const deadline = Date.now() + (stressSeconds() * 1000) / 2;
  while (Date.now() < deadline) {
    addon.openCamera(serials[cycles % serials.length]);
    addon.startLive();
    if (cycles % 2 === 0) addon.startRecording(path.join(recordingsDir, `cut-${cycles % 3}.raw`));
    busyWait(random() % 20);
    addon.getLatestFrame(0);
    addon.shutdown();
    const status = addon.getStatus();
    assert.deepEqual([status.connected, status.streaming, status.recording], [false, false, false]);
    cycles += 1;
  }
  report('live shutdown', { cycles, cameras: serials.join('+') });
  assert.ok(cycles > 0);
});
