'use strict';
// What no JavaScript call of playback waits for, on the steady clock: a
// command that wants a frame hands it to the worker and returns long before
// a slow read ends (its frame follows), and no call of one environment
// waits for another environment's open, which shows no file until it is
// whole.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('path');
const { Worker } = require('node:worker_threads');
const { addon, harness } = require('./support/harness');
const { scriptedFile, readerCalls, waitForState } = require('./support/playback');
const { waitFor } = require('./support/waiting');

test.beforeEach(() => harness.reset());

// Each read takes this long; each bound below is half of it, far above the
// 50 ms a command waits for its frame and far below a command that reads.
const READ_MS = 1000;
const BOUND_MS = READ_MS / 2;

function timed(call) {
  const started = process.hrtime.bigint();
  const value = call();
  return { ms: Number(process.hrtime.bigint() - started) / 1e6, value };
}

const reads = (file) => readerCalls(file).filter((c) => c.startsWith('readRange'));

test('a seek, a step, "stop" and "play" from the end return before a slow read ends, and the frame follows', async () => {
  // [the command, its result, the frame's timestamp, its read]
  const cases = [
    ['a seek', () => addon.setPlaybackState('pause', 400000), true, 433333, 'readRange 400000 33333'],
    ['a step forwards', () => addon.stepPlaybackFrame(1), true, 66666, 'readRange 33333 33333'],
    ['a step back', () => addon.stepPlaybackFrame(-1), true, 0, 'readRange 0 33333'],
    ['stop', () => addon.setPlaybackState('stop'), true, 33333, 'readRange 0 33333'],
    ['play from the end', () => addon.setPlaybackState('play'), true, 33333, 'readRange 0 33333'],
  ];
  for (const [name, command, result, timestampUs, read] of cases) {
    harness.reset();
    const events = Array.from({ length: 500 }, (_, i) => [i * 1000, i % 8, i % 4, i % 2]);
    const file = scriptedFile(`waits-${cases.findIndex((c) => c[0] === name)}.raw`,
      { width: 8, height: 4, start: 0, end: 500000, readRangeDelayMs: READ_MS }, events);
    addon.openPlayback(file);
    if (name === 'play from the end') {
      // Finished, with nothing being read.
      addon.setPlaybackState('play', 499000);
      await waitForState('finished');
    }
    const sequence = addon.getLatestPlaybackFrame().sequence;
    harness.clearCalls();
    const { ms, value } = timed(command);
    assert.equal(value, result, name);
    assert.ok(ms < BOUND_MS, `${name} took ${ms.toFixed(1)} ms`);
    const frame = await waitFor(() => addon.getLatestPlaybackFrame(sequence), `the frame of ${name}`);
    assert.deepEqual([frame.sequence, frame.timestampUs], [sequence + 1, timestampUs], name);
    assert.equal(reads(file)[0], read, name);
  }
});

test('while another environment opens, every call answers at once and sees no file open', async () => {
  // 10 s of file whose every timeline slice takes 50 ms: the open takes 15 s.
  const file = scriptedFile('long-open.raw', { width: 8, height: 4, start: 0, end: 10000000, readNextDelayMs: 50 });
  const worker = new Worker(`
    const { parentPort, workerData } = require('node:worker_threads');
    const addon = require(workerData.root);
    try {
      addon.openPlayback(workerData.file);
      parentPort.postMessage('opened');
    } catch (error) {
      parentPort.postMessage(error.message);
    }
  `, { eval: true, workerData: { root: path.join(__dirname, '..'), file } });
  const outcome = new Promise((resolve) => worker.once('message', resolve));
  const exited = new Promise((resolve) => worker.on('exit', resolve));
  await waitFor(() => readerCalls(file).filter((c) => c.startsWith('readNext')).length >= 2, 'the open to build its timeline');

  const calls = [
    ['getPlaybackStatus', () => addon.getPlaybackStatus().loaded, false],
    ['getPlaybackTimeline', () => addon.getPlaybackTimeline().length, 0],
    ['getLatestPlaybackFrame', () => addon.getLatestPlaybackFrame(), null],
    ['setPlaybackSpeed', () => addon.setPlaybackSpeed(2), true],
    ['setPlaybackAccumulation', () => addon.setPlaybackAccumulation(1000), true],
    ['setPlaybackState', () => { try { return addon.setPlaybackState('play'); } catch (error) { return error.message; } },
      'no playback file is open'],
    ['stepPlaybackFrame', () => { try { return addon.stepPlaybackFrame(1); } catch (error) { return error.message; } },
      'no playback file is open'],
  ];
  for (const [name, call, expected] of calls) {
    const { ms, value } = timed(call);
    assert.ok(ms < BOUND_MS, `${name} took ${ms.toFixed(1)} ms`);
    assert.deepEqual(value, expected, name);
  }
  addon.shutdown();
  assert.equal(await outcome, `openPlayback was cancelled: ${file}`);
  await exited;
});
