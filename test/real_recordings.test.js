'use strict';
// The recordings that other tools wrote (shared/real/ beside the
// repository), played through the addon and held against the facts that
// readers written apart from ours found in them: one table with the
// driver's test, quorvel_driver/tests/real_recordings.json. What the addon
// shows of a file is checked here: its description, its timeline (the
// events of every slice, the rising trigger edges), the events the driver's
// reader gives for the whole span (counts, first and last, the source projects' sums where
// a row has them), and where a row says what the scene is, that its image
// shows it there.
//
// The folder is ../shared/real from the repository's root (or from a folder
// above it), or the one QUORVEL_REAL_RECORDINGS names; without it every
// case skips, saying so.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { addon, harness } = require('./support/harness');
const { realRecordingsDir, realRecordingsAbsence, realRecordingTable: table } = require('./support/real_recordings');

const folder = realRecordingsDir();
const absent = folder ? false : realRecordingsAbsence;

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

    // The events as the driver's reader gives them; t in ns from microseconds
    // plus what a file of nanoseconds holds below them, modulo 2^64.
    const { events } = harness.readEventFile(file, start, end - start);
    assert.equal(events.length, facts.events);
    assert.deepEqual([events[0][0], events.at(-1)[0]], [facts.firstUs, facts.lastUs]);
    assert.equal(events.reduce((sum, [, , , p]) => sum + p, 0), facts.onEvents);
    if (facts.sums) {
      const remainder = BigInt(facts.sums.timeNsRemainder || 0);
      let t = 0n;
      let x = 0;
      let y = 0;
      for (const [time, ex, ey] of events) {
        t += BigInt(time) * 1000n + remainder;
        x += ex;
        y += ey;
      }
      assert.deepEqual({ timeNs: String(t % 2n ** 64n), x, y }, { timeNs: facts.sums.timeNs, x: facts.sums.x, y: facts.sums.y });
    }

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
