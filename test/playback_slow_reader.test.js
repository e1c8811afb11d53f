'use strict';
// A reader that takes seconds per read (a cold disk, a network share): the
// viewer's polling and its commands must not wait for it. The frame being
// read when a command comes in is dropped, and a frame that a command asks
// for while another thread reads follows that read.
const test = require('node:test');
const assert = require('node:assert/strict');
const { addon, harness } = require('./support/harness');
const { scriptedFile, readerCalls } = require('./support/playback');
const { waitFor } = require('./support/waiting');

// Every read takes its time on the test clock: the worker's reads wait until
// the test moves the clock on, those on this thread move it on themselves.
test.beforeEach(() => {
  harness.reset();
  harness.holdClock();
});

const reads = (file) => readerCalls(file).filter((c) => c.startsWith('readRange'));

// Runs `call` and returns how long it took in milliseconds, with its result.
function timed(call) {
  const started = process.hrtime.bigint();
  const value = call();
  return { ms: Number(process.hrtime.bigint() - started) / 1e6, value };
}

// A file of 10 s whose every read takes `delayMs`; opening it reads once.
function slowFile(name, delayMs) {
  const events = Array.from({ length: 1000 }, (_, i) => [i * 10000, i % 8, i % 4, i % 2]);
  return scriptedFile(name, { width: 8, height: 4, start: 0, end: 10000000, readRangeDelayMs: delayMs }, events);
}

// `predicate` as waitFor polls it, each poll letting the reads that wait on
// the clock end first, as time passing would.
const asReadsEnd = (predicate) => () => {
  harness.advanceThroughDelays();
  return predicate();
};

// Plays until the worker is inside its first read, and returns the frame
// sequence at that moment.
async function playIntoARead(file) {
  const before = reads(file).length;
  addon.setPlaybackState('play');
  await waitFor(() => reads(file).length > before, 'the worker to start a read');
  return addon.getLatestPlaybackFrame().sequence;
}

test('while the worker is inside a 2 s read, pause, speed, window and the queries return at once', async () => {
  const file = slowFile('two-seconds.raw', 2000);
  addon.openPlayback(file);
  const sequence = await playIntoARead(file);

  // Each bound is generous: before the reads were made outside the playback
  // mutex, every one of these waited for the read to end (up to 2 s).
  const calls = [
    ['getPlaybackStatus', () => addon.getPlaybackStatus()],
    ['getLatestPlaybackFrame', () => addon.getLatestPlaybackFrame()],
    ['getPlaybackTimeline', () => addon.getPlaybackTimeline()],
    ['setPlaybackSpeed', () => addon.setPlaybackSpeed(2)],
    ['setPlaybackAccumulation', () => addon.setPlaybackAccumulation(20000)],
    ['pause', () => addon.setPlaybackState('pause')],
  ];
  for (const [name, call] of calls) {
    const { ms } = timed(call);
    assert.ok(ms < 500, `${name} took ${ms.toFixed(1)} ms`);
  }
  const status = addon.getPlaybackStatus();
  assert.deepEqual([status.paused, status.speed, status.accumulationUs], [true, 2, 20000]);

  // The frame that was being read when the commands came is not shown: the
  // next frame is the step's (one sequence on, not two), and the step went
  // back from the cursor the stale frame did not move.
  assert.equal(addon.stepPlaybackFrame(-1), true);
  const back = await waitFor(asReadsEnd(() => addon.getLatestPlaybackFrame(sequence)), 'the step frame');
  assert.deepEqual([back.sequence, back.timestampUs], [sequence + 1, 0]);
  assert.deepEqual(reads(file).slice(2), ['readRange 0 20000']);
});

test('a seek, a stop or a step while the worker reads returns at once, and its frame follows the read', async () => {
  // [command, what it does, its frame's timestamp and read, the state after]
  const cases = [
    ['a seek', () => addon.setPlaybackState('pause', 5000000), 5033333, 'readRange 5000000 33333', 'paused'],
    ['stop', () => addon.setPlaybackState('stop'), 33333, 'readRange 0 33333', 'loaded'],
    ['a step back', () => addon.stepPlaybackFrame(-1), 0, 'readRange 0 33333', 'paused'],
  ];
  for (const [name, command, timestampUs, read, state] of cases) {
    harness.reset();
    harness.holdClock();
    const file = slowFile(`${name}.raw`, 600);
    addon.openPlayback(file);
    const sequence = await playIntoARead(file);

    const { ms, value } = timed(command);
    assert.equal(value, true, name);
    assert.ok(ms < 400, `${name} took ${ms.toFixed(1)} ms`);
    // The frame comes when the worker's read ends, instead of the worker's
    // own (now stale) frame.
    const frame = await waitFor(asReadsEnd(() => addon.getLatestPlaybackFrame(sequence)), `the frame of ${name}`);
    assert.deepEqual([frame.sequence, frame.timestampUs], [sequence + 1, timestampUs], name);
    assert.equal(reads(file).at(-1), read, name);
    const status = addon.getPlaybackStatus();
    assert.deepEqual([status.playing, status.paused, status.currentTimestampUs], [false, state === 'paused', timestampUs], name);
  }
});

test('after a seek handed to the worker, steps go on from the seek', async () => {
  const file = slowFile('seek-then-step.raw', 600);
  addon.openPlayback(file);
  const sequence = await playIntoARead(file);
  addon.setPlaybackState('pause', 5000000);
  // The cursor moved with the command, before the frame was drawn.
  addon.stepPlaybackFrame(1);
  const frame = await waitFor(asReadsEnd(() => {
    const latest = addon.getLatestPlaybackFrame(sequence);
    return latest && latest.timestampUs === 5066666 && latest;
  }), 'the step after the seek');
  assert.ok(frame.sequence <= sequence + 2);
  assert.deepEqual(reads(file).slice(-1), ['readRange 5033333 33333']);
});

test('while every read takes 100 ms, commands and frames alternate instead of the worker starving them', async () => {
  const file = slowFile('hundred.raw', 100);
  addon.openPlayback(file);
  let sequence = await playIntoARead(file);
  // Each round: a status poll and a speed change return at once while the
  // worker plays on, and playback keeps publishing frames in between.
  for (let round = 0; round < 5; ++round) {
    for (const call of [() => addon.getPlaybackStatus(), () => addon.setPlaybackSpeed(1 + (round % 2))]) {
      const { ms } = timed(call);
      assert.ok(ms < 500, `round ${round}: a call took ${ms.toFixed(1)} ms`);
    }
    const frame = await waitFor(asReadsEnd(() => addon.getLatestPlaybackFrame(sequence)), `a frame in round ${round}`);
    sequence = frame.sequence;
  }
  const { ms } = timed(() => addon.setPlaybackState('pause'));
  assert.ok(ms < 500, `the pause took ${ms.toFixed(1)} ms`);
  assert.equal(addon.getPlaybackStatus().playing, false);
});
