'use strict';
// getStatus: connection flags, the driver's reported rates, the live frame
// rate and the camera's frame size.
const test = require('node:test');
const assert = require('node:assert/strict');
const { addon, harness } = require('./support/harness');
const { openScriptedCamera } = require('./support/live');

test.beforeEach(() => harness.reset());

test('with no camera ever opened everything is off and there is no frame size', () => {
  harness.addCamera({ serial: 'S1' });
  const status = addon.getStatus();
  assert.deepEqual(Object.keys(status), ['connected', 'streaming', 'recording', 'bandwidthMbps', 'eventsMeps', 'frameRate']);
  assert.deepEqual(status, {
    connected: false, streaming: false, recording: false, bandwidthMbps: 0, eventsMeps: 0, frameRate: 0,
  });
  assert.deepEqual(harness.calls(), []);
});

test('an open camera that is not streaming shows its size and no frame rate', () => {
  openScriptedCamera({ width: 640, height: 480 }, { stream: false });
  const status = addon.getStatus();
  assert.deepEqual(Object.keys(status),
    ['connected', 'streaming', 'recording', 'bandwidthMbps', 'eventsMeps', 'frameRate', 'frameWidth', 'frameHeight']);
  assert.deepEqual(status, {
    connected: true, streaming: false, recording: false, bandwidthMbps: 0, eventsMeps: 0, frameRate: 0,
    frameWidth: 640, frameHeight: 480,
  });
  assert.deepEqual(harness.calls(), [], 'getStatus asks the driver nothing');
});

test('the driver\'s rates are shown in 2^20 bytes and 10^6 events per second', () => {
  const cases = [
    [2 ** 21, 1500000, 2, 1.5],
    [0, 0, 0, 0],
    [3 * 2 ** 19, 250000, 1.5, 0.25],
    [1, 1, 1 / 1048576, 0.000001],
    [2 ** 40, 5e10, 2 ** 20, 50000],
  ];
  openScriptedCamera();
  for (const [bytesPerSecond, eventsPerSecond, bandwidthMbps, eventsMeps] of cases) {
    assert.equal(harness.deliverStatistics('S1', bytesPerSecond, eventsPerSecond), true);
    const status = addon.getStatus();
    assert.deepEqual([status.bandwidthMbps, status.eventsMeps], [bandwidthMbps, eventsMeps],
      `${bytesPerSecond} B/s, ${eventsPerSecond} ev/s`);
  }
});

test('the rates are the last ones reported, whatever the stream does; stopLive and closing clear them', () => {
  // A recording whose stream failed to start still takes the driver's
  // reports: the callbacks accept them until the stream is stopped.
  openScriptedCamera({ behaviour: { startStreaming: 'fail' } }, { stream: false });
  assert.equal(addon.startRecording('/tmp/quorvel-status.raw'), true);
  harness.deliverStatistics('S1', 2 ** 21, 1500000);
  let status = addon.getStatus();
  assert.deepEqual([status.streaming, status.recording, status.bandwidthMbps, status.eventsMeps, status.frameRate],
    [false, true, 2, 1.5, 0]);
  addon.stopLive();
  status = addon.getStatus();
  assert.deepEqual([status.connected, status.bandwidthMbps, status.eventsMeps], [true, 0, 0]);

  openScriptedCamera();
  harness.deliverStatistics('S1', 2 ** 21, 1500000);
  addon.closeCamera();
  status = addon.getStatus();
  assert.deepEqual([status.connected, status.bandwidthMbps, status.eventsMeps], [false, 0, 0]);
});

test('frameRate counts the frames published in the last whole second, only while streaming', () => {
  openScriptedCamera();
  // The period is a second of the test clock, which stands still between
  // the batches unless moved on.
  harness.holdClock();
  // A batch more than a second after the last mark starts a fresh period.
  harness.advanceClock(1100);
  harness.deliverEvents('S1', [[0, 0, 0, 1]]);
  assert.equal(addon.getStatus().frameRate, 0);
  for (const t of [33000, 66000, 99000]) harness.deliverEvents('S1', [[t, 0, 0, 1]]);
  assert.equal(addon.getStatus().frameRate, 0, 'the period has not ended yet');
  harness.advanceClock(1100);
  // Drawn without publishing: the period ends and its three frames count.
  harness.deliverEvents('S1', [[100000, 1, 0, 1]]);
  assert.equal(addon.getStatus().frameRate, 3);
  assert.equal(addon.getStatus().frameRate, 3, 'kept while no batches arrive');
  addon.stopRecording();
  assert.equal(addon.getStatus().frameRate, 3, 'stopRecording leaves the stream alone');
  addon.stopLive();
  assert.equal(addon.getStatus().frameRate, 0);
});

test('frameRate falls to 0 once a whole period passed without a frame, and counts again when frames come back', () => {
  // A camera whose filters let nothing through delivers no batches at all:
  // only the status can tell that the last count is old.
  openScriptedCamera();
  harness.holdClock();
  harness.advanceClock(1100);
  harness.deliverEvents('S1', [[0, 0, 0, 1]]);
  for (const t of [33000, 66000, 99000]) harness.deliverEvents('S1', [[t, 0, 0, 1]]);
  harness.advanceClock(1100);
  harness.deliverEvents('S1', [[100000, 1, 0, 1]]);
  assert.equal(addon.getStatus().frameRate, 3);
  harness.advanceClock(2000);
  assert.equal(addon.getStatus().frameRate, 0, 'no batch for two periods: no frame in the last one');
  assert.equal(addon.getStatus().streaming, true, 'still streaming, only idle');
  // The first batch after the pause publishes a frame and ends the old
  // period; the next period counts the frames that follow.
  harness.deliverEvents('S1', [[133000, 0, 0, 1]]);
  assert.equal(addon.getStatus().frameRate, 1);
  for (const t of [166000, 199000]) harness.deliverEvents('S1', [[t, 0, 0, 1]]);
  harness.advanceClock(1100);
  harness.deliverEvents('S1', [[200000, 1, 0, 1]]);
  assert.equal(addon.getStatus().frameRate, 2, 'frames count again');
});
