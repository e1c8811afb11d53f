'use strict';
// Opens one file for playback in a process of its own and prints one JSON
// line: how long openPlayback and getPlaybackTimeline took, the timeline's
// length, its native size, and the process's peak memory. With --play N it
// then plays the file for N seconds and reports the frames per second the
// worker published and the slowest frame step. Run by bench/bad_files/run.js,
// which bounds the time a file may take.
//   node bench/bad_files/open_one.js <file> [--play N]
const path = require('path');

const addon = require(path.join(__dirname, '..', '..'));
const file = process.argv[2];
const playAt = process.argv.indexOf('--play');
const playSeconds = playAt > 0 ? Number(process.argv[playAt + 1]) : 0;

const rssBeforeMiB = process.memoryUsage().rss / (1024 * 1024);
const started = process.hrtime.bigint();
let opened = null;
let error = null;
try {
  opened = addon.openPlayback(file);
} catch (failure) {
  error = failure.message;
}
const openedAt = process.hrtime.bigint();
const peakAfterOpenMiB = process.resourceUsage().maxRSS / 1024;
const timeline = opened ? addon.getPlaybackTimeline() : [];
const listedAt = process.hrtime.bigint();

function sleep(ms) {
  const until = Date.now() + ms;
  while (Date.now() < until) Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, Math.max(1, until - Date.now()));
}

let playing = null;
if (opened && playSeconds > 0) {
  // Frame steps render synchronously: the slowest shows what one frame costs.
  let slowestStepMs = 0;
  for (let i = 0; i < 60; i += 1) {
    const t0 = process.hrtime.bigint();
    addon.stepPlaybackFrame(1);
    slowestStepMs = Math.max(slowestStepMs, Number(process.hrtime.bigint() - t0) / 1e6);
  }
  addon.setPlaybackState('stop');
  const before = addon.getLatestPlaybackFrame(0).sequence;
  addon.setPlaybackState('play');
  const t0 = Date.now();
  sleep(playSeconds * 1000);
  const frames = addon.getLatestPlaybackFrame(0).sequence - before;
  playing = { framesPerSecond: frames / ((Date.now() - t0) / 1000), slowestStepMs };
}
addon.shutdown();
console.log(JSON.stringify({
  error,
  spanUs: opened ? opened.endTimestampUs - opened.startTimestampUs : 0,
  events: opened ? opened.eventCount : 0,
  openMs: Number(openedAt - started) / 1e6,
  timelineMs: Number(listedAt - openedAt) / 1e6,
  entries: timeline.length,
  sliceEntries: timeline.filter((entry) => !entry.hasTrigger).length,
  // TimelineEntry: 8 + 4 + 3 bytes, padded to 16.
  nativeTimelineMiB: (timeline.length * 16) / (1024 * 1024),
  rssBeforeMiB,
  peakAfterOpenMiB,
  peakRssMiB: process.resourceUsage().maxRSS / 1024,
  ...(playing || {}),
}));
