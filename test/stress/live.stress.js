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
const { stressSeconds, actionPicker, raceErrors, tolerating, checkFrame, busyWait, report } = require('./stress_support');

const recordings = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-stress-live-'));
test.after(() => {
  addon.shutdown();
  fs.rmSync(recordings, { recursive: true, force: true });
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

function serials() {
  return addon.listCameras().map((camera) => camera.serial).filter((serial) => serial === 'S1' || serial === 'SIM');
}

test('full-rate batches while JavaScript polls and cycles start/stop live, recording and the camera', () => {
  harness.reset();
  addStreamingCamera();
  const available = serials();
  assert.ok(available.includes('S1'));
  const counts = { actions: 0, frames: 0, statuses: 0, refused: 0, starts: 0, recordings: 0, opens: 0, shutdowns: 0 };
  let lastSequence = 0;
  let recordingIndex = 0;
  const { pick, random } = actionPicker(1, [
    [30, 'frame'], [15, 'status'], [10, 'wait'], [8, 'startLive'], [5, 'stopLive'], [5, 'startRecording'],
    [5, 'stopRecording'], [4, 'openCamera'], [2, 'closeCamera'], [1, 'shutdown'],
  ]);

  addon.openCamera('S1');
  addon.startLive();
  const deadline = Date.now() + stressSeconds() * 1000;
  while (Date.now() < deadline) {
    const action = pick();
    counts.actions += 1;
    let outcome;
    switch (action) {
      case 'frame': {
        outcome = tolerating(raceErrors, () => addon.getLatestFrame(lastSequence));
        if (outcome.value) {
          checkFrame(outcome.value, lastSequence, 'live frame');
          lastSequence = outcome.value.sequence;
          counts.frames += 1;
        }
        break;
      }
      case 'status': {
        const status = addon.getStatus();
        assert.equal(typeof status.connected, 'boolean');
        if (status.streaming) assert.ok(status.connected, 'streaming without a camera');
        if (status.connected) assert.ok(status.frameWidth > 0 && status.frameHeight > 0);
        counts.statuses += 1;
        break;
      }
      case 'wait':
        busyWait(random() % 5);
        break;
      case 'startLive':
        outcome = tolerating(raceErrors, () => addon.startLive());
        if (outcome.value === true) {
          assert.equal(addon.getStatus().streaming, true);
          counts.starts += 1;
        }
        break;
      case 'stopLive':
        assert.equal(addon.stopLive(), true);
        assert.equal(addon.getStatus().streaming, false);
        lastSequence = 0;
        break;
      case 'startRecording': {
        recordingIndex = (recordingIndex + 1) % 4;
        const file = path.join(recordings, `recording-${recordingIndex}.raw`);
        outcome = tolerating(raceErrors, () => addon.startRecording(file));
        if (outcome.value === true) {
          assert.equal(addon.getStatus().recording, true);
          counts.recordings += 1;
        }
        break;
      }
      case 'stopRecording':
        assert.equal(addon.stopRecording(), true);
        assert.equal(addon.getStatus().recording, false);
        break;
      case 'openCamera': {
        const serial = available[random() % available.length];
        const opened = addon.openCamera(serial);
        assert.equal(opened.serial, serial);
        counts.opens += 1;
        lastSequence = 0;
        break;
      }
      case 'closeCamera':
        addon.closeCamera();
        assert.equal(addon.getStatus().connected, false);
        lastSequence = 0;
        break;
      case 'shutdown':
        addon.shutdown();
        assert.equal(addon.getStatus().connected, false);
        counts.shutdowns += 1;
        lastSequence = 0;
        break;
      default:
        throw new Error(action);
    }
    if (outcome && outcome.error) counts.refused += 1;
  }
  // Afterwards the module still works: a fresh stream publishes frames.
  addon.shutdown();
  addon.openCamera('S1');
  assert.equal(addon.startLive(), true);
  let frame = null;
  const patience = Date.now() + 60000;
  while (!frame && Date.now() < patience) frame = addon.getLatestFrame(0);
  assert.ok(frame, 'a frame after the stress');
  checkFrame(frame, 0, 'frame after the stress');
  addon.shutdown();
  const batches = harness.streamedBatches('S1');
  report('live', { ...counts, 'scripted batches': batches, cameras: available.join('+') });
});

test('shutdown in the middle of streaming and recording, over and over', () => {
  harness.reset();
  addStreamingCamera();
  const available = serials();
  const { random } = actionPicker(2, [[1, 'x']]);
  let cycles = 0;
  const deadline = Date.now() + (stressSeconds() * 1000) / 2;
  while (Date.now() < deadline) {
    const serial = available[cycles % available.length];
    addon.openCamera(serial);
    addon.startLive();
    if (cycles % 2 === 0) addon.startRecording(path.join(recordings, `cut-${cycles % 3}.raw`));
    busyWait(random() % 20);
    addon.getLatestFrame(0);
    addon.shutdown();
    const status = addon.getStatus();
    assert.deepEqual([status.connected, status.streaming, status.recording], [false, false, false]);
    cycles += 1;
  }
  report('live shutdown', { cycles, cameras: available.join('+') });
  assert.ok(cycles > 0);
});
