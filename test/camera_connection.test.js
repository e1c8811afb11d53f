'use strict';
// listCameras, openCamera and closeCamera: finding, opening and letting go
// of the one live camera.
const test = require('node:test');
const assert = require('node:assert/strict');
const { addon, harness } = require('./support/harness');
const { openScriptedCamera, latest } = require('./support/live');

test.beforeEach(() => harness.reset());

const DESCRIPTION_KEYS = ['serial', 'product', 'manufacturer', 'firmwareVersion'];

test('listCameras lists every camera in the driver\'s order, without sizes', () => {
  assert.deepEqual(addon.listCameras(), []);
  harness.addCamera({ serial: 'S2', product: 'Prism 2', manufacturer: 'Quorvel', firmwareVersion: '1.2.3', width: 8 });
  harness.addCamera({ serial: 'S1', reportedSerial: 'S1-real' });
  const cameras = addon.listCameras();
  assert.deepEqual(cameras, [
    { serial: 'S2', product: 'Prism 2', manufacturer: 'Quorvel', firmwareVersion: '1.2.3' },
    { serial: 'S1-real', product: 'Scripted Camera', manufacturer: 'Harness', firmwareVersion: '0.0' },
  ]);
  for (const camera of cameras) assert.deepEqual(Object.keys(camera), DESCRIPTION_KEYS);
  assert.deepEqual(harness.calls(), []);
});

test('listCameras while a camera streams leaves it and its stream untouched', () => {
  openScriptedCamera();
  harness.addCamera({ serial: 'S2' });
  harness.deliverEvents('S1', [[0, 0, 0, 1]]);
  assert.deepEqual(addon.listCameras().map((camera) => camera.serial), ['S1', 'S2']);
  assert.deepEqual(harness.calls(), []);
  assert.equal(addon.getStatus().streaming, true);
  harness.deliverEvents('S1', [[33000, 1, 0, 1]]);
  assert.deepEqual(latest().bytes, [2, 2, 0, 0, 0, 0, 0, 0], 'the window went on across the listing');
});

test('openCamera answers with the camera\'s own description and its size', () => {
  harness.addCamera({ serial: 'S1', reportedSerial: 'S1-real', product: 'Prism', width: 1280, height: 720 });
  const camera = addon.openCamera('S1', 'ignored');
  assert.deepEqual(Object.keys(camera), [...DESCRIPTION_KEYS, 'width', 'height']);
  assert.deepEqual(camera, {
    serial: 'S1-real', product: 'Prism', manufacturer: 'Harness', firmwareVersion: '0.0', width: 1280, height: 720,
  });
  assert.deepEqual(harness.calls('camera S1'), ['open', 'getWidth', 'getHeight', 'getWidth', 'getHeight']);
  const status = addon.getStatus();
  assert.deepEqual([status.connected, status.streaming, status.frameWidth, status.frameHeight], [true, false, 1280, 720]);
});

test('openCamera with a non-string argument opens the camera of the empty serial', () => {
  for (const argument of [42, undefined, null, {}]) {
    harness.reset();
    assert.throws(() => addon.openCamera(argument), { message: 'failed to open Quorvel camera' }, String(argument));
    harness.addCamera({ serial: '', width: 2, height: 2 });
    assert.equal(addon.openCamera(argument).width, 2, String(argument));
    assert.deepEqual(harness.calls('camera '), ['open', 'getWidth', 'getHeight', 'getWidth', 'getHeight']);
  }
});

test('openCamera of the open camera releases it, stopping recording and stream, and opens it afresh', () => {
  openScriptedCamera();
  addon.startRecording('/tmp/a.raw');
  harness.deliverEvents('S1', [[0, 0, 0, 1], [33000, 0, 0, 1]]);
  harness.deliverStatistics('S1', 2 ** 21, 1000000);
  harness.clearCalls();
  addon.openCamera('S1');
  assert.deepEqual(harness.calls('camera S1'),
    ['stopRecording', 'stopStreaming', 'close', 'open', 'getWidth', 'getHeight', 'getWidth', 'getHeight']);
  const status = addon.getStatus();
  assert.deepEqual([status.connected, status.streaming, status.recording, status.bandwidthMbps, status.eventsMeps],
    [true, false, false, 0, 0]);
  assert.equal(addon.getLatestFrame(), null);
});

test('openCamera of another camera sizes the live frame to it', () => {
  openScriptedCamera();
  harness.addCamera({ serial: 'S2', width: 3, height: 1 });
  addon.openCamera('S2');
  assert.deepEqual(harness.calls('camera S1'), ['stopStreaming', 'close']);
  addon.startLive();
  harness.deliverEvents('S2', [[0, 2, 0, 1], [33000, 3, 0, 1]]);
  assert.deepEqual(latest().bytes, [0, 0, 2]);
});

test('a failed openCamera leaves no camera open and keeps the serial of the one released', () => {
  const cases = [
    ['an unknown serial', () => addon.openCamera('nope'), 'failed to open Quorvel camera', ['stopStreaming', 'close']],
    ['a camera that cannot be opened', () => {
      harness.updateCamera('S1', { behaviour: { open: 'fail' } });
      addon.openCamera('S1');
    }, 'failed to open Quorvel camera', ['stopStreaming', 'close', 'open']],
    // A camera whose size cannot be read is given back at once.
    ['a size query that throws', () => {
      harness.updateCamera('S1', { behaviour: { getWidth: 'throw' } });
      addon.openCamera('S1');
    }, 'scripted getWidth failure', ['stopStreaming', 'close', 'open', 'getWidth', 'close']],
  ];
  for (const [name, open, message, calls] of cases) {
    openScriptedCamera();
    harness.deliverEvents('S1', [[0, 0, 0, 1], [33000, 0, 0, 1]]);
    assert.throws(open, { message }, name);
    assert.deepEqual(harness.calls('camera S1'), calls, name);
    const status = addon.getStatus();
    assert.deepEqual([status.connected, status.streaming, 'frameWidth' in status], [false, false, false], name);
    assert.equal(addon.getLatestFrame(), null, name);

    harness.updateCamera('S1', { behaviour: { open: 'ok', getWidth: 'ok' } });
    harness.clearCalls();
    assert.equal(addon.startLive(), true, `${name}: startLive reopens S1`);
    assert.equal(harness.calls('camera S1')[0], 'open', name);
  }
});

test('closeCamera lets go of the camera and forgets it; with none open it calls nothing', () => {
  harness.addCamera({ serial: 'S1' });
  assert.equal(addon.closeCamera(), undefined);
  assert.deepEqual(harness.calls(), []);

  openScriptedCamera();
  addon.startRecording('/tmp/a.raw');
  harness.deliverEvents('S1', [[0, 0, 0, 1], [33000, 0, 0, 1]]);
  harness.clearCalls();
  assert.equal(addon.closeCamera(), undefined);
  assert.deepEqual(harness.calls('camera S1'), ['stopRecording', 'stopStreaming', 'close']);
  assert.equal(addon.getStatus().connected, false);
  assert.equal(addon.getLatestFrame(), null);
  assert.throws(() => addon.startLive(), { message: 'no Quorvel camera is open' });
});

test('a stop or close that fails while releasing does not keep the record from being cleared', () => {
  const failing = [
    { stopRecording: 'throw' },
    { stopStreaming: 'throw' },
    { close: 'throw' },
    { stopRecording: 'throw', stopStreaming: 'throw', close: 'throw' },
  ];
  const releases = [
    ['closeCamera', () => addon.closeCamera()],
    ['openCamera of another camera', () => addon.openCamera('S2')],
    ['shutdown', () => addon.shutdown()],
  ];
  for (const behaviour of failing) {
    for (const [how, release] of releases) {
      const name = `${how} with ${JSON.stringify(behaviour)}`;
      openScriptedCamera({ behaviour });
      harness.addCamera({ serial: 'S2' });
      addon.startRecording('/tmp/a.raw');
      harness.deliverEvents('S1', [[0, 0, 0, 1], [33000, 0, 0, 1]]);
      harness.deliverStatistics('S1', 2 ** 21, 1000000);
      harness.clearCalls();
      assert.doesNotThrow(release, name);
      assert.deepEqual(harness.calls('camera S1'), ['stopRecording', 'stopStreaming', 'close'], name);
      const status = addon.getStatus();
      assert.deepEqual([status.streaming, status.recording, status.bandwidthMbps, status.eventsMeps],
        [false, false, 0, 0], name);
      assert.equal(addon.getLatestFrame(), null, name);
      assert.equal(harness.deliverEvents('S1', [[0, 0, 0, 1]]), 0, `${name}: the camera object is gone`);
    }
  }
});
