'use strict';
// startRecording and stopRecording: what reaches the driver, and how the
// stream and recording flags follow the driver's answers.
const test = require('node:test');
const assert = require('node:assert/strict');
const { addon, harness } = require('./support/harness');
const { openScriptedCamera, latest } = require('./support/live');

test.beforeEach(() => harness.reset());

test('startRecording refuses a call without a path or without an open camera', () => {
  const cases = [
    ['no argument', () => openScriptedCamera(), [], 'startRecording requires a file path'],
    ['no camera ever opened', () => harness.addCamera({ serial: 'S1' }), ['/tmp/a.raw'], 'no Quorvel camera is open'],
    ['a remembered serial is not reopened', () => {
      openScriptedCamera();
      assert.throws(() => addon.openCamera('nope'));
      harness.clearCalls();
    }, ['/tmp/a.raw'], 'no Quorvel camera is open'],
  ];
  for (const [name, setup, args, message] of cases) {
    harness.reset();
    setup();
    const before = addon.getStatus();
    assert.throws(() => addon.startRecording(...args), { message }, name);
    assert.deepEqual(harness.calls(), [], name);
    assert.deepEqual(addon.getStatus(), before, name);
  }
});

test('on a camera that is not streaming the stream is started before the recording is asked for', () => {
  // [startStreaming, startRecording] behaviours -> [result, streaming, recording]
  const cases = [
    ['ok', 'ok', true, true, true],
    ['fail', 'ok', true, false, true],
    ['ok', 'fail', false, true, false],
    ['fail', 'fail', false, false, false],
  ];
  for (const [startStreaming, startRecording, result, streaming, recording] of cases) {
    const name = `startStreaming ${startStreaming}, startRecording ${startRecording}`;
    openScriptedCamera({ behaviour: { startStreaming, startRecording } }, { stream: false });
    assert.equal(addon.startRecording('/tmp/quorvel-rec.raw'), result, name);
    assert.deepEqual(harness.calls('camera S1'),
      ['setStatisticsCallback', 'addEventCallback', 'startStreaming', 'startRecording /tmp/quorvel-rec.raw'], name);
    const status = addon.getStatus();
    assert.deepEqual([status.streaming, status.recording], [streaming, recording], name);
  }
});

test('while streaming, startRecording asks the driver only, again for every path', () => {
  openScriptedCamera();
  harness.deliverEvents('S1', [[0, 0, 0, 1], [33000, 0, 0, 1]]);
  assert.equal(addon.startRecording('/tmp/first.raw'), true);
  assert.equal(addon.startRecording('/tmp/second.raw'), true);
  assert.deepEqual(harness.calls('camera S1'), ['startRecording /tmp/first.raw', 'startRecording /tmp/second.raw']);
  assert.equal(latest().sequence, 1, 'the running stream and its frame are left alone');

  harness.updateCamera('S1', { behaviour: { startRecording: 'fail' } });
  assert.equal(addon.startRecording('/tmp/third.raw'), false);
  assert.equal(addon.getStatus().recording, false, 'the flag takes the newest answer');
});

test('the path reaches the driver as the bytes it came as; a non-string is the empty path', () => {
  const cases = [
    [42, 'startRecording'],
    [undefined, 'startRecording'],
    ['', 'startRecording'],
  ];
  // Where file functions take UTF-8 the bytes pass unchanged; on Windows they
  // reach the driver in the ANSI code page, which the Windows tests of the
  // path conversion check.
  if (process.platform !== 'win32') {
    cases.push(['/tmp/caméra/录制 1.raw', 'startRecording /tmp/caméra/录制 1.raw']);
  }
  for (const [path, call] of cases) {
    openScriptedCamera();
    assert.equal(addon.startRecording(path), true, String(path));
    assert.deepEqual(harness.calls('camera S1'), [call], String(path));
  }
});

test('a path holding a NUL byte is refused without reaching the driver, after the stream has started', () => {
  // The driver's file functions would take the path only up to the NUL,
  // and record into another file ("ab").
  for (const path of ['ab\0cd.raw', '\0', '/tmp/quorvel-rec.raw\0.txt']) {
    openScriptedCamera({}, { stream: false });
    assert.equal(addon.startRecording(path), false, JSON.stringify(path));
    assert.deepEqual(harness.calls('camera S1'), ['setStatisticsCallback', 'addEventCallback', 'startStreaming'],
      JSON.stringify(path));
    const status = addon.getStatus();
    assert.deepEqual([status.streaming, status.recording], [true, false], JSON.stringify(path));
  }
  // While recording, a refused path takes the flag down like a refusal of
  // the driver would.
  openScriptedCamera();
  assert.equal(addon.startRecording('/tmp/first.raw'), true);
  assert.equal(addon.startRecording('ab\0cd.raw'), false);
  assert.deepEqual(harness.calls('camera S1'), ['startRecording /tmp/first.raw']);
  assert.equal(addon.getStatus().recording, false);
});

test('a recording request that throws reaches JavaScript and the stream it started stays', () => {
  openScriptedCamera({ behaviour: { startRecording: 'throw' } }, { stream: false });
  assert.throws(() => addon.startRecording('/tmp/a.raw'), { message: 'scripted startRecording failure' });
  const status = addon.getStatus();
  assert.deepEqual([status.streaming, status.recording], [true, false]);
  harness.deliverEvents('S1', [[0, 0, 0, 1], [33000, 0, 0, 1]]);
  assert.equal(latest().sequence, 1);
});

test('stopRecording answers true, and calls the driver only while recording', () => {
  const cases = [
    ['no camera', () => harness.addCamera({ serial: 'S1' }), []],
    ['streaming, not recording', () => openScriptedCamera(), []],
    ['recording', () => {
      openScriptedCamera();
      addon.startRecording('/tmp/a.raw');
      harness.clearCalls();
    }, ['stopRecording']],
    ['a refused recording', () => {
      openScriptedCamera({ behaviour: { startRecording: 'fail' } });
      addon.startRecording('/tmp/a.raw');
      harness.clearCalls();
    }, []],
  ];
  for (const [name, setup, calls] of cases) {
    harness.reset();
    setup();
    const streaming = addon.getStatus().streaming;
    assert.equal(addon.stopRecording(), true, name);
    assert.deepEqual(harness.calls('camera S1'), calls, name);
    const status = addon.getStatus();
    assert.deepEqual([status.streaming, status.recording], [streaming, false], `${name}: the stream goes on`);
  }
});

test('a stopRecording that throws reaches JavaScript; the recording is stopped again when the camera closes', () => {
  openScriptedCamera({ behaviour: { stopRecording: 'throw' } });
  addon.startRecording('/tmp/a.raw');
  assert.throws(() => addon.stopRecording(), { message: 'scripted stopRecording failure' });
  assert.equal(addon.getStatus().recording, true);
  harness.clearCalls();
  addon.closeCamera();
  assert.deepEqual(harness.calls('camera S1'), ['stopRecording', 'stopStreaming', 'close']);
});
