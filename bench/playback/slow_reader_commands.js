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

const END_US = 600000000;
const file = harness.tempFile('slow-reads.raw');
const events = [];
for (let t = 0; t < END_US; t += 20000) events.push([t, (t / 20000) % 640, (t / 12800000) % 480, (t / 20000) % 2]);
harness.addReader(file, { width: 640, height: 480, start: 0, end: END_US, count: events.length, readRangeDelayMs: readMs }, events);
addon.openPlayback(file);
addon.setPlaybackState('play');

const calls = {
  getPlaybackStatus: [], getLatestPlaybackFrame: [], getPlaybackTimeline: [], setPlaybackSpeed: [],
  setPlaybackAccumulation: [], pause: [], play: [], seek: [], 'step forwards': [], 'step back': [], stop: [],
  'play from the end': [],
};
const time = (name, call) => {
  const started = process.hrtime.bigint();
  const value = call();
  calls[name].push(Number(process.hrtime.bigint() - started) / 1e6);
  return value;
};
let sequence = addon.getLatestPlaybackFrame().sequence;
const firstSequence = sequence;
const poll = () => {
  time('getPlaybackStatus', () => addon.getPlaybackStatus());
  time('getLatestPlaybackFrame', () => {
    const frame = addon.getLatestPlaybackFrame(sequence);
    if (frame) sequence = frame.sequence;
  });
};

// A third of the time the viewer polls and moves the speed slider now and
// then (a speed change applies from the next frame, so frames go on); a
// third it also pauses and plays, seeks, steps and stops, each a few times
// a second, each asking for a frame that a read of READ_MS follows; the
// last third it plays from the end again and again (a seek to the last
// millisecond, which finishes playback at once once shown).
const third = (seconds * 1000) / 3;
const started = Date.now();
let framesWhilePolling = 0;
const frameCommands = [
  ['seek', () => addon.setPlaybackState('pause', (Date.now() * 1000) % END_US)],
  ['step forwards', () => addon.stepPlaybackFrame(1)],
  ['step back', () => addon.stepPlaybackFrame(-1)],
  ['stop', () => addon.setPlaybackState('stop')],
  ['pause', () => addon.setPlaybackState('pause')],
  ['play', () => addon.setPlaybackState('play')],
];
for (let i = 0; Date.now() - started < 2 * third; ++i) {
  const commanding = Date.now() - started >= third;
  if (commanding && framesWhilePolling === 0) framesWhilePolling = sequence - firstSequence;
  poll();
  if (i % 50 === 0) time('setPlaybackSpeed', () => addon.setPlaybackSpeed(1 + (i % 3)));
  if (i % 100 === 0) time('setPlaybackAccumulation', () => addon.setPlaybackAccumulation(33333));
  if (i % 200 === 0) time('getPlaybackTimeline', () => addon.getPlaybackTimeline());
  if (commanding && i % 30 === 0) {
    const [name, command] = frameCommands[(i / 30) % frameCommands.length];
    time(name, command);
  }
  sleepMs(5);
}
while (Date.now() - started < 3 * third) {
  addon.setPlaybackState('pause', END_US - 1000);
  while (addon.getPlaybackStatus().currentTimestampUs !== END_US && Date.now() - started < 3 * third) {
    poll();
    sleepMs(5);
  }
  addon.setPlaybackState('play');
  while (!addon.getPlaybackStatus().finished && Date.now() - started < 3 * third) sleepMs(1);
  if (!addon.getPlaybackStatus().finished) break;
  time('play from the end', () => addon.setPlaybackState('play'));
}
const reads = harness.calls(`reader ${file}`).filter((c) => c.startsWith('readRange')).length;
addon.shutdown();
console.log('RESULT ' + JSON.stringify({ calls, frames: framesWhilePolling, reads }));
