'use strict';
// End to end with the driver's simulated camera: live frames at the camera's
// pace, the driver's rates in the status, a recording that holds exactly the
// streamed events, and teardown of an environment or of the whole process
// while the camera streams.
const SERIAL = 'QV-SIM-0001';
const WIDTH = 640;
const HEIGHT = 480;
process.env.QUORVEL_CAMERAS = JSON.stringify([
  { type: 'simulated', serial: SERIAL, width: WIDTH, height: HEIGHT, eventRate: 2000000 },
]);

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');
const { Worker } = require('node:worker_threads');
const { addon, harness } = require('./support/harness');
const { sleep } = require('./support/waiting');

const simulated = addon.listCameras().some((camera) => camera.serial === SERIAL);
const skip = simulated ? false : `the driver lists no simulated camera ${SERIAL}`;


// Moves the held test clock on by `ms`, polling getLatestFrame every 5 ms of
// it as a viewer would; returns every frame received.
function framesOver(ms, since = 0) {
  const frames = [];
  let last = since;
  for (let passed = 0; passed < ms; passed += 5) {
    harness.runClock(5);
    const frame = addon.getLatestFrame(last);
    if (frame) {
      frames.push(frame);
      last = frame.sequence;
    }
  }
  return frames;
}

// The events of (afterUs, throughUs] of a decoded recording, drawn with the
// live rule.
function drawRecorded(recorded, afterUs, throughUs) {
  const bytes = new Uint8Array(WIDTH * HEIGHT);
  let count = 0;
  for (const [t, x, y, polarity] of recorded) {
    if (t <= afterUs || t > throughUs) continue;
    if (x < WIDTH && y < HEIGHT) bytes[y * WIDTH + x] = polarity === 1 ? 2 : 1;
    count += 1;
  }
  return { bytes, count };
}

test.beforeEach(() => harness.reset());
test.after(() => addon.shutdown());

test('live frames arrive at about 30 per second, in sequence, with the driver\'s rates in the status', { skip }, () => {
  // The camera streams, and the addon counts its frame rate, on the test
  // clock, which stands still but for what framesOver() moves it on by.
  harness.holdClock();
  assert.deepEqual(addon.openCamera(SERIAL).width, WIDTH);
  assert.equal(addon.startLive(), true);
  const seconds = 1.5;
  const frames = framesOver(seconds * 1000);

  assert.ok(frames.length > 0, 'frames arrive');
  frames.forEach((frame, i) => {
    assert.equal(frame.buffer.byteLength, WIDTH * HEIGHT);
    assert.equal(frame.format, 'luma8-polarity');
    if (i === 0) return;
    assert.ok(frame.sequence > frames[i - 1].sequence, 'sequence numbers increase');
    assert.ok(frame.timestampUs - frames[i - 1].timestampUs >= 33000, 'a frame covers at least 33000 us');
  });
  // The clock's pace, judged loosely: the camera streams in its time.
  const perSecond = frames[frames.length - 1].sequence / seconds;
  assert.ok(perSecond > 15 && perSecond < 45, `${perSecond.toFixed(1)} frames per second`);

  const status = addon.getStatus();
  assert.deepEqual([status.connected, status.streaming, status.frameWidth, status.frameHeight],
    [true, true, WIDTH, HEIGHT]);
  assert.ok(status.frameRate > 15 && status.frameRate < 45, `frameRate ${status.frameRate}`);
  assert.ok(status.eventsMeps > 0.5 && status.eventsMeps < 4, `eventsMeps ${status.eventsMeps} for 2 Mev/s`);
  assert.ok(status.bandwidthMbps > 0, `bandwidthMbps ${status.bandwidthMbps}`);

  assert.equal(addon.stopLive(), true);
  const stopped = addon.getStatus();
  assert.deepEqual([stopped.connected, stopped.streaming, stopped.frameRate, stopped.eventsMeps], [true, false, 0, 0]);
});

test('a recording holds exactly the events that were drawn into the live frames', { skip }, () => {
  const file = harness.tempFile('live-recording.raw');
  fs.rmSync(file);
  harness.holdClock();
  addon.openCamera(SERIAL);
  addon.startLive();
  framesOver(200);
  assert.equal(addon.startRecording(file), true);
  const atStart = addon.getLatestFrame();
  const frames = framesOver(1000, atStart ? atStart.sequence : 0);
  assert.equal(addon.stopRecording(), true);
  assert.deepEqual([addon.getStatus().streaming, addon.getStatus().recording], [true, false]);
  addon.stopLive();

  const header = fs.readFileSync(file).subarray(0, 9).toString('latin1');
  assert.equal(header, '% evt 3.0');
  const recording = harness.readEventFile(file);
  assert.ok(recording, 'the driver\'s reader opens the recording');
  assert.deepEqual([recording.width, recording.height], [WIDTH, HEIGHT]);
  // Another decoder than the driver's (the test codec, from the format
  // notes) reads as many events, and never a time that goes back.
  const decoded = harness.decodeEventFile('evt3', fs.readFileSync(file));
  assert.deepEqual([decoded.width, decoded.height], [WIDTH, HEIGHT]);
  assert.equal(decoded.events.length, recording.eventCount);
  const backwards = decoded.events.filter(([t], i) => i > 0 && t < decoded.events[i - 1][0]).length;
  assert.equal(backwards, 0, 'times never go back');

  // A frame's window is (previous frame's time, its own time]. From the
  // second frame received after startRecording on, its whole window was
  // streamed while the recording ran.
  let compared = 0;
  let drawnEvents = 0;
  for (let i = 1; i < frames.length; i++) {
    if (frames[i].sequence !== frames[i - 1].sequence + 1) continue;
    const { bytes, count } = drawRecorded(decoded.events, frames[i - 1].timestampUs, frames[i].timestampUs);
    assert.ok(count > 0, `frame ${frames[i].sequence} has recorded events`);
    assert.ok(Buffer.from(bytes).equals(Buffer.from(frames[i].buffer)),
      `frame ${frames[i].sequence} equals its window drawn from the recording`);
    compared += 1;
    drawnEvents += count;
  }
  assert.ok(compared >= 10, `${compared} frames compared`);
  assert.ok(recording.eventCount >= drawnEvents, 'the recording holds at least the compared windows');
});

test('tearing down a worker environment closes the simulated camera it streamed and recorded', { skip }, async () => {
  const file = harness.tempFile('worker-recording.raw');
  fs.rmSync(file);
  const messages = await new Promise((resolve, reject) => {
    const worker = new Worker(`
      const { parentPort, workerData } = require('node:worker_threads');
      const addon = require(workerData.root);
      addon.openCamera(workerData.serial);
      addon.startLive();
      addon.startRecording(workerData.file);
      setTimeout(() => parentPort.postMessage(addon.getStatus()), 300);
    `, { eval: true, workerData: { root: path.join(__dirname, '..'), serial: SERIAL, file } });
    const received = [];
    worker.on('message', (message) => received.push(message));
    worker.on('error', reject);
    worker.on('exit', (code) => (code === 0 ? resolve(received) : reject(new Error(`worker exited with ${code}`))));
  });
  assert.deepEqual([messages[0].streaming, messages[0].recording], [true, true]);
  assert.equal(addon.getStatus().connected, false);
  // The driver hands out an open camera only once: opening it again shows
  // that the worker's teardown let go of it.
  assert.equal(addon.openCamera(SERIAL).serial, SERIAL);
  const recording = harness.readEventFile(file);
  assert.ok(recording && recording.eventCount > 0, 'the recording was finished');
});

test('the process ends cleanly when it exits while the camera streams and records', { skip }, () => {
  const file = harness.tempFile('exit-recording.raw');
  const endings = [
    // Runs no cleanup hook: the module's records are destroyed at unload
    // while the camera's thread still delivers batches.
    ['process.exit()', 'setTimeout(() => process.exit(0), 200);'],
    // Tears the environment down first, through the cleanup hook.
    ['the event loop running dry', 'setTimeout(() => {}, 200);'],
  ];
  for (const [name, ending] of endings) {
    for (let run = 0; run < 3; run++) {
      const child = spawnSync(process.execPath, ['-e', `
        const addon = require(${JSON.stringify(path.join(__dirname, '..'))});
        addon.openCamera(${JSON.stringify(SERIAL)});
        addon.startLive();
        addon.startRecording(${JSON.stringify(file)});
        const poll = setInterval(() => addon.getLatestFrame(), 5);
        setTimeout(() => clearInterval(poll), 150);
        ${ending}
      `], { env: process.env, encoding: 'utf8', timeout: 30000 });
      assert.equal(child.signal, null, `${name}: ${child.stderr}`);
      assert.equal(child.status, 0, `${name}: ${child.stderr}`);
    }
  }
});

test('two environments cycling the live functions while the camera streams stay consistent', { skip }, async () => {
  // Every release here stops a stream whose thread is delivering batches;
  // both environments share the one camera.
  const cycle = (addon, serial, rounds) => {
    const errors = [];
    for (let i = 0; i < rounds; i++) {
      const step = [
        () => addon.openCamera(serial),
        () => addon.startLive(),
        () => addon.getLatestFrame(),
        () => addon.getStatus(),
        () => addon.stopLive(),
        () => addon.startRecording(''),  // a path the driver refuses
        () => addon.stopRecording(),
        () => addon.closeCamera(),
      ][i % 8];
      try {
        const frame = step();
        if (frame && frame.buffer && frame.buffer.byteLength !== frame.width * frame.height) errors.push('torn frame');
      } catch (error) {
        errors.push(error.message);
      }
    }
    return errors;
  };
  const rounds = 400;
  const worker = new Promise((resolve, reject) => {
    const thread = new Worker(`
      const { parentPort, workerData } = require('node:worker_threads');
      const addon = require(workerData.root);
      parentPort.postMessage((${cycle.toString()})(addon, workerData.serial, ${rounds}));
    `, { eval: true, workerData: { root: path.join(__dirname, '..'), serial: SERIAL } });
    let errors = [];
    thread.on('message', (message) => { errors = message; });
    thread.on('error', reject);
    thread.on('exit', (code) => (code === 0 ? resolve(errors) : reject(new Error(`worker exited with ${code}`))));
  });
  const errors = [];
  for (let chunk = 0; chunk < rounds / 40; chunk++) {
    errors.push(...cycle(addon, SERIAL, 40));
    await sleep(2);  // let batches arrive in between
  }
  errors.push(...await worker);
  // What one environment sees when the other has just closed the camera.
  for (const message of errors) assert.ok(['no Quorvel camera is open'].includes(message), message);
  addon.shutdown();
  assert.equal(addon.getStatus().connected, false);
  assert.equal(addon.openCamera(SERIAL).serial, SERIAL, 'the camera was let go of');
});
