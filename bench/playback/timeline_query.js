'use strict';
// Run by waits.js in a process of its own: opens a scripted file of 2^18
// timeline slices (the most a timeline holds) and times getPlaybackTimeline.
// Prints RESULT {ms: [...], entries}.
//   node bench/playback/timeline_query.js <runs>
const path = require('path');
const { addon, harness } = require(path.join(__dirname, '..', '..', 'test', 'support', 'harness'));

const runs = Number(process.argv[2]);
const SLICES = 262144;
const file = harness.tempFile('long-timeline.raw');
// A trigger now and then, so that entries of both kinds are made.
const triggers = [];
for (let k = 1; k < SLICES; k += 997) triggers.push([k * 33333 + 5, k % 100, 1]);
harness.addReader(file, { width: 640, height: 480, start: 0, end: SLICES * 33333, triggers });
addon.openPlayback(file);
const ms = [];
let entries = 0;
for (let i = 0; i < runs; ++i) {
  const started = process.hrtime.bigint();
  entries = addon.getPlaybackTimeline().length;
  ms.push(Number(process.hrtime.bigint() - started) / 1e6);
}
addon.shutdown();
console.log('RESULT ' + JSON.stringify({ ms, entries }));
