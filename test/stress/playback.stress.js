'use strict';
// Playback commands fired while the worker renders: play, pause and stop
// with seeks, steps, speed and window changes, status, frame and timeline
// queries, opening another file, and shutdown, on real files of two sizes
// and on a scripted reader whose reads are slow (so the worker holds the
// playback mutex for long while JavaScript waits for it).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { addon, harness } = require('../support/harness');
const { writeSyntheticEvt3 } = require('../support/synthetic_recording');
const { stressSeconds, actionPicker, checkFrame, busyWait, report } = require('./stress_support');
const { playbackActions, runActions, newCounts } = require('./stress_actions');

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-stress-playback-'));
test.after(() => {
  addon.shutdown();
  fs.rmSync(dir, { recursive: true, force: true });
});

function playbackFiles() {
  const files = [path.join(dir, 'dense.raw'), path.join(dir, 'small.raw')];
  writeSyntheticEvt3(files[0], { width: 640, height: 480, durationUs: 10000000, eventsPerMs: 200, seed: 1 });
  writeSyntheticEvt3(files[1], { width: 128, height: 96, durationUs: 3000000, eventsPerMs: 20, startUs: 5000000, seed: 2 });
  const scripted = harness.tempFile('slow.raw');
  const events = [];
  for (let t = 0; t < 2000000; t += 50) events.push([t, (t / 50) % 64, (t / 3200) % 48, (t / 50) % 2]);
  harness.addReader(scripted, { width: 64, height: 48, start: 0, end: 2000000, count: events.length, readRangeDelayMs: 3 }, events);
  return [...files, scripted];
}

// After the stress the module still plays a file to frames that advance.
function expectPlayingAfterwards(file) {
  addon.shutdown();
  addon.openPlayback(file);
  addon.setPlaybackState('play');
  let first = null;
  let later = null;
  const patience = Date.now() + 60000;
  while (!later && Date.now() < patience) {
    const frame = addon.getLatestPlaybackFrame(first ? first.sequence : 0);
    if (frame && !first) first = frame;
    else if (frame) later = frame;
  }
  assert.ok(later, 'frames advance after the stress');
  checkFrame(later, first.sequence, 'frame after the stress');
  assert.ok(later.timestampUs > first.timestampUs);
  addon.shutdown();
}

test('playback commands, queries and reopening while the worker renders', () => {
  harness.reset();
  const files = playbackFiles();
  const counts = newCounts(3);
  addon.openPlayback(files[0]);
  addon.setPlaybackState('play');
  const playback = playbackActions(addon, { files, strict: true, random: counts.random, counts });
  // The file is open before the first action: tell the actions so.
  playback.actions.find(([, action]) => action.name === 'openPlayback')[1]();
  runActions(addon, { seconds: stressSeconds(), seed: 3, parts: [playback], counts });
  expectPlayingAfterwards(files[0]);
  report('playback', counts);
});

test('shutdown while the worker renders, over and over', () => {
  harness.reset();
  const files = playbackFiles();
  const { random } = actionPicker(4, [[1, null]]);
  let cycles = 0;
  const deadline = Date.now() + (stressSeconds() * 1000) / 2;
  while (Date.now() < deadline) {
    addon.openPlayback(files[cycles % files.length]);
    addon.setPlaybackSpeed([1, 10, 100][cycles % 3]);
    addon.setPlaybackState('play');
    busyWait(random() % 40);
    addon.getLatestPlaybackFrame(0);
    addon.shutdown();
    assert.equal(addon.getPlaybackStatus().loaded, false);
    cycles += 1;
  }
  report('playback shutdown', { cycles });
  assert.ok(cycles > 0);
});
