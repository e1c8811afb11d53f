'use strict';
// Opens one file for playback in a process of its own and prints one JSON
// line: how long openPlayback and getPlaybackTimeline took, the timeline's
// length, its native size, and the process's peak memory. Run by
// bench/bad_files/run.js, which bounds the time a file may take.
//   node bench/bad_files/open_one.js <file>
const path = require('path');

const addon = require(path.join(__dirname, '..', '..'));
const file = process.argv[2];
const started = process.hrtime.bigint();
let opened = null;
let error = null;
try {
  opened = addon.openPlayback(file);
} catch (failure) {
  error = failure.message;
}
const openedAt = process.hrtime.bigint();
const timeline = opened ? addon.getPlaybackTimeline() : [];
const listedAt = process.hrtime.bigint();
addon.shutdown();
console.log(JSON.stringify({
  error,
  spanUs: opened ? opened.endTimestampUs - opened.startTimestampUs : 0,
  events: opened ? opened.eventCount : 0,
  openMs: Number(openedAt - started) / 1e6,
  timelineMs: Number(listedAt - openedAt) / 1e6,
  entries: timeline.length,
  // TimelineEntry: 8 + 4 + 3 bytes, padded to 16.
  nativeTimelineMiB: (timeline.length * 16) / (1024 * 1024),
  peakRssMiB: process.resourceUsage().maxRSS / 1024,
}));
