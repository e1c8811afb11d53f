'use strict';
// Run by waits.js in a process of its own: plays a scripted file whose every
// read takes READ_MS and times the viewer's calls while the worker reads.
// Prints RESULT {calls: {name: [ms, ...]}, frames (while only polling), reads}.
//   node bench/playback/slow_reader_commands.js <read ms> <seconds>
const path = require('path');
const { addon, harness } = require(path.join(__dirname, '..', '..', 'test', 'support', 'harness'));

const [readMs, seconds] = process.argv.slice(2).map(Number);
const pause = new Int32Array(new SharedArrayBuffer(4));
const sleepMs = (ms) => Atomics.wait(pause, 0, 0, ms);

const file = harness.tempFile('slow-reads.raw');
const events = [];
for (let t = 0; t < 600000000; t += 20000) events.push([t, (t / 20000) % 640, (t / 12800000) % 480, (t / 20000) % 2]);
harness.addReader(file, { width: 640, height: 480, start: 0, end: 600000000, count: events.length, readRangeDelayMs: readMs }, events);
addon.openPlayback(file);
addon.setPlaybackState('play');

const calls = { getPlaybackStatus: [], pause: [], play: [], setPlaybackSpeed: [], getLatestPlaybackFrame: [] };
const time = (name, call) => {
  const started = process.hrtime.bigint();
  call();
  calls[name].push(Number(process.hrtime.bigint() - started) / 1e6);
};
let sequence = addon.getLatestPlaybackFrame().sequence;
const firstSequence = sequence;
// Half the time the viewer polls and moves the speed slider now and then
// (a speed change applies from the next frame, so frames go on); the other
// half it also pauses and plays again twice a second, each pause dropping
// the frame being read.
const started = Date.now();
let framesWhilePolling = 0;
for (let i = 0; Date.now() - started < seconds * 1000; ++i) {
  const pausing = Date.now() - started >= (seconds * 1000) / 2;
  if (pausing && framesWhilePolling === 0) framesWhilePolling = sequence - firstSequence;
  time('getPlaybackStatus', () => addon.getPlaybackStatus());
  time('getLatestPlaybackFrame', () => {
    const frame = addon.getLatestPlaybackFrame(sequence);
    if (frame) sequence = frame.sequence;
  });
  if (i % 50 === 0) time('setPlaybackSpeed', () => addon.setPlaybackSpeed(1 + (i % 3)));
  if (pausing && i % 90 === 0) {
    time('pause', () => addon.setPlaybackState('pause'));
    time('play', () => addon.setPlaybackState('play'));
  }
  sleepMs(5);
}
const reads = harness.calls(`reader ${file}`).filter((c) => c.startsWith('readRange')).length;
addon.shutdown();
console.log('RESULT ' + JSON.stringify({ calls, frames: framesWhilePolling, reads }));
