'use strict';
// Bringing the live camera to rest: shutdown, and the teardown of one of
// several worker_threads environments that share the module's records.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('path');
const { Worker } = require('node:worker_threads');
const { addon, harness } = require('./support/harness');
const { openScriptedCamera, latest } = require('./support/live');

test.beforeEach(() => harness.reset());

// Runs `source` in a new environment that has loaded the addon (as `addon`)
// and the harness (as `harness`); resolves with the messages it posted once
// its environment has been torn down.
function runInWorker(source, onMessage = () => {}) {
  return new Promise((resolve, reject) => {
    const worker = new Worker(`
      const { parentPort, workerData } = require('node:worker_threads');
      const { addon, harness } = require(workerData.support);
      const post = (value) => parentPort.postMessage(value);
      ${source}
    `, { eval: true, workerData: { support: path.join(__dirname, 'support', 'harness.js') } });
    const messages = [];
    worker.on('message', (value) => {
      messages.push(value);
      onMessage(value, worker);
    });
    worker.on('error', reject);
    worker.on('exit', (code) => (code === 0 ? resolve(messages) : reject(new Error(`worker exited with ${code}`))));
  });
}

test('shutdown while streaming and recording stops the recording before the stream, then closes', () => {
  openScriptedCamera();
  addon.startRecording('/tmp/a.raw');
  harness.deliverEvents('S1', [[0, 0, 0, 1], [33000, 0, 0, 1]]);
  harness.clearCalls();
  assert.equal(addon.shutdown(), undefined);
  assert.deepEqual(harness.calls(), ['camera S1 stopRecording', 'camera S1 stopStreaming', 'camera S1 close']);
  const status = addon.getStatus();
  assert.deepEqual([status.connected, status.streaming, status.recording], [false, false, false]);
  assert.equal(addon.getLatestFrame(), null);
  assert.throws(() => addon.startLive(), { message: 'no Quorvel camera is open' }, 'the serial is forgotten');

  // Afterwards the module works as freshly loaded.
  harness.clearCalls();
  assert.equal(addon.shutdown(), undefined);
  assert.deepEqual(harness.calls(), []);
  assert.equal(addon.openCamera('S1').width, 4);
  assert.equal(addon.startLive(), true);
  harness.deliverEvents('S1', [[7, 1, 1, 1], [33007, 9, 9, 1]]);
  assert.deepEqual(latest(), { sequence: 1, timestampUs: 33007, bytes: [0, 0, 0, 0, 0, 2, 0, 0] });
});

test('tearing down a worker environment closes the camera that the main environment opened', async () => {
  openScriptedCamera();
  harness.deliverEvents('S1', [[0, 0, 0, 1], [33000, 0, 0, 1]]);
  harness.clearCalls();
  const [status] = await runInWorker(`post(addon.getStatus());`);
  assert.equal(status.streaming, true, 'the worker sees the same records');
  assert.deepEqual(harness.calls('camera S1'), ['stopStreaming', 'close']);
  assert.equal(addon.getStatus().connected, false);
  assert.equal(addon.getLatestFrame(), null);
});

test('a camera opened in a worker environment is closed when that environment goes', async () => {
  harness.addCamera({ serial: 'S1', width: 4, height: 2 });
  const [frame] = await runInWorker(`
    addon.openCamera('S1');
    addon.startLive();
    addon.startRecording('/tmp/a.raw');
    harness.deliverEvents('S1', [[0, 3, 1, 1], [33000, 9, 9, 1]]);
    post(addon.getLatestFrame());
  `);
  assert.equal(frame.sequence, 1);
  assert.deepEqual(harness.calls('camera S1').slice(-3), ['stopRecording', 'stopStreaming', 'close']);
  assert.equal(addon.getStatus().connected, false);
});

// Opens, streams, polls and stops the cameras while events arrive; returns
// the error messages met. Runs in both environments at once.
function exerciseSharedRecords(addon, harness, rounds) {
  const answers = [];
  for (let i = 0; i < rounds; i++) {
    const serial = i % 2 ? 'S1' : 'S2';
    try { addon.openCamera(serial); } catch (error) { answers.push(error.message); }
    try { addon.startLive(); } catch (error) { answers.push(error.message); }
    harness.deliverEvents(serial, [[i * 40000, 1, 1, 1], [i * 40000 + 33000, 2, 1, 0]]);
    const frame = addon.getLatestFrame();
    if (frame && frame.buffer.byteLength !== frame.width * frame.height) answers.push('torn frame');
    addon.getStatus();
    addon.listCameras();
    if (i % 7 === 0) addon.stopLive();
    if (i % 11 === 0) addon.closeCamera();
  }
  return answers;
}

test('calls from two environments at once are serialised on the shared records', async () => {
  harness.addCamera({ serial: 'S1', width: 64, height: 48 });
  harness.addCamera({ serial: 'S2', width: 32, height: 16 });
  const rounds = 300;
  let started;
  const ready = new Promise((resolve) => { started = resolve; });
  const worker = runInWorker(`
    post('ready');
    post((${exerciseSharedRecords.toString()})(addon, harness, ${rounds}));
  `, (message) => { if (message === 'ready') started(); });
  await ready;
  const answers = exerciseSharedRecords(addon, harness, rounds);
  const [, workerAnswers] = await worker;
  // Every error is one the functions give when the other environment has
  // just closed the camera.
  const allowed = new Set(['no Quorvel camera is open']);
  for (const answer of [...answers, ...workerAnswers]) assert.ok(allowed.has(answer), answer);
  addon.shutdown();
  assert.equal(addon.getStatus().connected, false);
});
