'use strict';
// Bad files through openPlayback: random bytes behind a valid header, and
// small files whose span is huge. Each must open or fail with the module's
// message within a generous bound, and give a bounded timeline that still
// covers the file. (Speed and size targets are measured in
// bench/bad_files, not here.)
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { addon } = require('./support/harness');
const { randomBytesBehindHeader, formats } = require('./support/synthetic_recording');

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-bad-files-'));
test.after(() => {
  addon.shutdown();
  fs.rmSync(dir, { recursive: true, force: true });
});

// A bound against hangs only: the target is far below.
const GENEROUS_MS = 20000;
// The timeline's slice entries never exceed this many (a timeline of 4 MiB).
const MAX_SLICES = 2 ** 18;

// Opens `file`; returns the description, or the error's message.
function openTimed(file) {
  const started = Date.now();
  let opened;
  try {
    opened = addon.openPlayback(file);
  } catch (error) {
    opened = { error: error.message };
  }
  const elapsed = Date.now() - started;
  assert.ok(elapsed < GENEROUS_MS, `${path.basename(file)} took ${elapsed} ms to open`);
  return opened;
}

// The slices cover [start, end] in order, and hold every event.
function checkTimelineCovers(opened, label) {
  const slices = addon.getPlaybackTimeline().filter((entry) => !entry.hasTrigger);
  assert.ok(slices.length <= MAX_SLICES, `${label}: ${slices.length} slices`);
  let previous = opened.startTimestampUs;
  for (const slice of slices) {
    assert.ok(slice.timestampUs > previous, `${label}: slices in order`);
    previous = slice.timestampUs;
  }
  if (opened.endTimestampUs > opened.startTimestampUs) {
    assert.equal(previous, opened.endTimestampUs, `${label}: the timeline reaches the end`);
  }
  assert.equal(slices.reduce((sum, s) => sum + s.eventCount, 0), opened.eventCount, `${label}: every event counted`);
  return slices;
}

test('100 kB of random bytes behind a valid header opens or fails quickly with a small timeline', () => {
  for (const format of formats) {
    for (let seed = 1; seed <= 3; seed += 1) {
      const label = `${format} seed ${seed}`;
      const file = path.join(dir, `random-${format}-${seed}`);
      fs.writeFileSync(file, randomBytesBehindHeader(format, 100 * 1000, seed));
      const opened = openTimed(file);
      if (opened.error) {
        assert.equal(opened.error, `failed to open playback file: ${file}`, label);
        continue;
      }
      // Random time words may claim days (a reader cannot tell a long
      // pause from garbage): the timeline still stays within its bound.
      checkTimelineCovers(opened, label);
    }
  }
});

test('a tiny file whose times span days gets a bounded timeline that still covers it', () => {
  // [name, contents]: times ten days apart, which is what the lines say;
  // the span is 26 million frame-sized slices.
  const tenDaysUs = 10 * 24 * 3600 * 1e6;
  const cases = [
    ['text', `# width=8 height=8\n0,1,1,1\n${tenDaysUs},2,2,0\n${tenDaysUs + 10},3,3,1\n${tenDaysUs + 20},4,4,0\n`],
  ];
  for (const [name, contents] of cases) {
    const file = path.join(dir, `days-${name}`);
    fs.writeFileSync(file, contents);
    const opened = openTimed(file);
    assert.equal(opened.error, undefined, name);
    assert.equal(opened.endTimestampUs - opened.startTimestampUs, tenDaysUs + 21, name);
    const slices = checkTimelineCovers(opened, name);
    assert.equal(slices.length, MAX_SLICES, `${name}: the span needs longer slices`);
    // Playback still reaches every part of the file.
    assert.equal(addon.setPlaybackState('pause', tenDaysUs), true);
    const frame = addon.getLatestPlaybackFrame(0);
    assert.ok(frame && frame.timestampUs > tenDaysUs, name);
  }
});
