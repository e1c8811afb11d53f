'use strict';
// Faults from outside while a file plays: the file shrinks, empties,
// disappears or is written over under the reader, and a reader throws on
// the playback worker. The process survives, playback stays usable, the
// error reaches JavaScript with the reader's message, and what was drawn or
// recorded meanwhile is kept.
process.env.QUORVEL_CAMERAS = JSON.stringify([
  { type: 'simulated', serial: 'SIM', width: 320, height: 240, eventRate: 2000000, seed: 3 },
]);

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { addon, harness } = require('./support/harness');
const { writeSyntheticEvt3 } = require('./support/synthetic_recording');
const { waitFor } = require('./support/waiting');
const { playOnHeldClock } = require('./support/playback');
const { expectContiguousRecording } = require('./support/recordings');

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-playback-faults-'));
test.after(() => {
  addon.shutdown();
  fs.rmSync(scratch, { recursive: true, force: true });
});
test.beforeEach(() => harness.reset());

test('a file that shrinks, empties, disappears or is written over while it plays never brings the process down', async () => {
  // [what happens to the file while it plays]
  const changes = [
    ['cut to a third', (file) => fs.truncateSync(file, Math.floor(fs.statSync(file).size / 3))],
    ['cut inside the header', (file) => fs.truncateSync(file, 10)],
    ['emptied', (file) => fs.truncateSync(file, 0)],
    ['deleted', (file) => fs.rmSync(file)],
    ['written over by a shorter recording', (file) => writeSyntheticEvt3(file, { durationUs: 500000, eventsPerMs: 5, seed: 9 })],
  ];
  // The worker's frames come as the test moves the clock on.
  harness.holdClock();
  for (const [name, change] of changes) {
    const file = path.join(scratch, 'played.raw');
    writeSyntheticEvt3(file, { width: 64, height: 48, durationUs: 4000000, eventsPerMs: 50, seed: 4 });
    const opened = addon.openPlayback(file);
    addon.setPlaybackSpeed(3);
    addon.setPlaybackState('play');
    const first = await waitFor(() => addon.getLatestPlaybackFrame(1), `${name}: a frame past the first`);
    assert.ok(first, name);

    change(file);
    // The worker reads on, across and past the change, to the end of the
    // span it indexed, publishing frames all the way.
    await playOnHeldClock(() => addon.getPlaybackStatus().finished, { afterSequence: first.sequence });
    assert.ok(addon.getPlaybackStatus().finished, `${name}: playback finishes`);
    assert.equal(addon.getPlaybackStatus().currentTimestampUs, opened.endTimestampUs, name);
    const last = addon.getLatestPlaybackFrame(first.sequence);
    assert.ok(last && last.sequence > first.sequence, `${name}: frames were published after the change`);

    // Seeking and stepping read the changed file on the JavaScript thread.
    assert.equal(addon.setPlaybackState('pause', opened.startTimestampUs + 100000), true, name);
    assert.equal(addon.stepPlaybackFrame(1), true, name);
    assert.equal(addon.stepPlaybackFrame(-1), true, name);
    addon.shutdown();
  }
});

test('a reader that throws on the worker pauses playback with its frames kept, and recording goes on', async () => {
  const file = harness.tempFile('throws.raw');
  const events = [];
  for (let t = 0; t < 1000000; t += 100) events.push([t, (t / 100) % 8, (t / 800) % 4, 1]);
  // openPlayback renders the first frame with one readRange; the worker's
  // fourth frame is the one that fails.
  harness.addReader(file, { width: 8, height: 4, start: 0, end: 1000000, count: events.length, throws: { readRange: 4 } }, events);
  const recording = path.join(scratch, 'while-playback-failed.raw');
  addon.openCamera('SIM');
  addon.startLive();
  assert.equal(addon.startRecording(recording), true);

  // Held once the camera streams (on the steady clock, as it was opened
  // before), so that only the worker's frames wait for the test.
  harness.holdClock();
  addon.openPlayback(file);
  addon.setPlaybackState('play');
  await playOnHeldClock(() => addon.getPlaybackStatus().paused);
  assert.ok(addon.getPlaybackStatus().paused, 'the failed frame pauses playback');
  const status = addon.getPlaybackStatus();
  assert.deepEqual([status.loaded, status.playing, status.finished], [true, false, false]);
  // The frames published before the failure stay available.
  const kept = addon.getLatestPlaybackFrame(0);
  assert.ok(kept && kept.sequence >= 2, 'the frames drawn before the failure are kept');

  // A render on the JavaScript thread meets the same reader and says what
  // went wrong; the file stays open.
  assert.throws(() => addon.stepPlaybackFrame(1), { message: 'scripted readRange failure' });
  assert.throws(() => addon.setPlaybackState('play', 500000), { message: 'scripted readRange failure' });
  assert.equal(addon.getPlaybackStatus().loaded, true);

  // The live side never noticed: frames go on and the recording is whole.
  const before = addon.getLatestFrame(0);
  assert.ok(await waitFor(() => addon.getLatestFrame(before ? before.sequence : 0), 'a live frame after the failure'), 'live frames go on');
  addon.stopRecording();
  addon.stopLive();
  expectContiguousRecording(recording);
});
