'use strict';
// The recordings that other tools wrote (shared/real/ beside the
// repository), played through the addon and held against the facts that
// readers written apart from ours found in them: one table with the
// driver's test, quorvel_driver/tests/real_recordings.json. What the addon
// shows of a file is checked here: its description, its timeline (the
// events of every slice, the rising trigger edges), and where a row says
// what the scene is, that its image shows it there.
//
// The folder is ../shared/real from the repository's root (or from a folder
// above it), or the one QUORVEL_REAL_RECORDINGS names; without it every
// case skips, saying so.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { addon, harness } = require('./support/harness');

const root = path.join(__dirname, '..');
const table = JSON.parse(fs.readFileSync(path.join(root, 'quorvel_driver', 'tests', 'real_recordings.json'), 'utf8'));
// shared/real beside the repository, or beside a folder above it (a
// worktree lies deeper), or the folder QUORVEL_REAL_RECORDINGS names.
function realRecordingsFolder() {
  if (process.env.QUORVEL_REAL_RECORDINGS) return fs.existsSync(process.env.QUORVEL_REAL_RECORDINGS) ? process.env.QUORVEL_REAL_RECORDINGS : null;
  for (let at = path.dirname(root); ; at = path.dirname(at)) {
    if (fs.existsSync(path.join(at, 'shared', 'real'))) return path.join(at, 'shared', 'real');
    if (path.dirname(at) === at) return null;
  }
}
const folder = realRecordingsFolder();
const absent = folder ? false
  : 'the real recordings are absent (no folder shared/real beside the repository or a folder above it, and QUORVEL_REAL_RECORDINGS names none)';

test.beforeEach(() => harness.reset());

// The share of a box's pixels that an event was drawn at.
function fillOf(frame, [x0, y0, x1, y1]) {
  const pixels = new Uint8Array(frame.buffer);
  let set = 0;
  for (let y = y0; y < y1; ++y) for (let x = x0; x < x1; ++x) if (pixels[y * frame.width + x] !== 0) ++set;
  return set / ((x1 - x0) * (y1 - y0));
}

for (const facts of table.recordings) {
  test(`${facts.file} (${facts.format}) plays with the facts other readers found`, { skip: absent }, () => {
    const file = path.join(folder, facts.file);
    const start = Math.min(facts.firstUs, ...facts.triggers.map(([t]) => t));
    const end = Math.max(facts.lastUs, ...facts.triggers.map(([t]) => t)) + 1;
    assert.deepEqual(addon.openPlayback(file), {
      eventFilePath: file, width: facts.width, height: facts.height, startTimestampUs: start, endTimestampUs: end, eventCount: facts.events,
    });

    const timeline = addon.getPlaybackTimeline();
    const slices = timeline.filter((entry) => !entry.hasTrigger);
    assert.equal(slices.reduce((sum, entry) => sum + entry.eventCount, 0), facts.events);
    assert.equal(slices.at(-1).timestampUs, end);
    assert.deepEqual(timeline.filter((entry) => entry.hasTrigger).map((entry) => [entry.timestampUs, entry.triggerId]),
      facts.triggers.filter(([, , value]) => value === 1).map(([t, channel]) => [t, channel]));

    if (facts.scene) {
      // The events of the scene's window, drawn.
      assert.equal(addon.setPlaybackAccumulation(facts.scene.windowUs), true);
      assert.equal(addon.setPlaybackState('pause', start + (facts.scene.fromUs || 0)), true);
      const frame = addon.getLatestPlaybackFrame();
      for (const box of facts.scene.dense) assert.ok(fillOf(frame, box) > 0.5, `events at most of [${box}]: ${fillOf(frame, box)}`);
      for (const box of facts.scene.sparse) assert.ok(fillOf(frame, box) < 0.1, `few events at [${box}]: ${fillOf(frame, box)}`);
    }
    addon.setPlaybackState('stop');
  });
}

test('every file of the folder has a row of facts or a reason why no reader takes it', { skip: absent }, () => {
  const known = new Set([...table.recordings, ...table.unread].map((row) => row.file));
  for (const name of fs.readdirSync(folder)) {
    if (name !== 'FACTS.md') assert.ok(known.has(name), `${name} has neither a row of facts nor a reason`);
  }
});
