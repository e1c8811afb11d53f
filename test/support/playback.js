'use strict';
// Helpers shared by the playback tests: scripted files, waiting for the
// worker, and a polarity frame drawn independently of the addon.
const { addon, harness } = require('./harness');
const { waitFor, sleep } = require('./waiting');

// Registers a scripted reader under a fresh temp file and returns its path.
function scriptedFile(name, script, events) {
  const file = harness.tempFile(name);
  harness.addReader(file, script, events);
  return file;
}

// `count` events from `from` spread evenly over `spanUs`, all over a frame
// of `width` x `height`, two in three of polarity 1.
function spreadEvents(from, spanUs, count, width, height) {
  const events = [];
  for (let i = 0; i < count; ++i) {
    events.push([from + Math.floor((i * spanUs) / count), (i * 7) % width, (i * 11) % height, i % 3 === 0 ? 0 : 1]);
  }
  return events;
}

// The logged calls of one scripted reader.
function readerCalls(file) {
  return harness.calls(`reader ${file}`);
}

// The spans the reader was asked for, as "readRange <from> <length>": a long
// span is read in pieces, one after the other, which are joined back here.
function readSpans(file) {
  const spans = [];
  for (const call of readerCalls(file)) {
    const match = /^readRange (\d+) (\d+)$/.exec(call);
    if (!match) continue;
    const [from, length] = [Number(match[1]), Number(match[2])];
    const last = spans.at(-1);
    if (last && last.from + last.length === from && last.length % 33333 === 0) {
      last.length += length;
    } else {
      spans.push({ from, length });
    }
  }
  return spans.map(({ from, length }) => `readRange ${from} ${length}`);
}

const waitForState = (flag) => waitFor(() => addon.getPlaybackStatus()[flag], `playback ${flag}`);

// The playback drawing rule, written out again: the last event at a pixel
// wins, non-zero polarity draws 2, zero draws 1, events outside are skipped.
function drawFrame(events, width, height) {
  const frame = new Uint8Array(width * height);
  for (const [, x, y, p] of events) {
    if (x < width && y < height) frame[y * width + x] = p !== 0 ? 2 : 1;
  }
  return frame;
}

// The events of [from, from + length) of a list [[t, x, y, p], ...].
function eventsIn(events, from, length) {
  return events.filter(([t]) => t >= from && t < from + length);
}

function frameBytes(frame) {
  return new Uint8Array(frame.buffer);
}

// Every frame the worker publishes, collected while `until()` is false.
async function collectFrames(until, timeoutMs = 30000) {
  const frames = [];
  let last = addon.getLatestPlaybackFrame();
  if (last) frames.push(last);
  const deadline = Date.now() + timeoutMs;
  while (!until()) {
    if (Date.now() > deadline) throw new Error('timed out collecting frames');
    const frame = addon.getLatestPlaybackFrame(last ? last.sequence : 0);
    if (frame) {
      frames.push(frame);
      last = frame;
    }
    await sleep(2);
  }
  const tail = addon.getLatestPlaybackFrame(last ? last.sequence : 0);
  if (tail) frames.push(tail);
  return frames;
}

// Plays on the held test clock (harness.holdClock()): whenever something
// waits on it (the worker for its next frame, a scripted reader's delay),
// takes the frame published last and moves the clock to the end of the
// wait, until `until()`. Returns every frame published after sequence
// `afterSequence` (1: the one openPlayback drew), each with what the test
// clock read when it was taken, which is when it was drawn: [{ frame, atMs }].
// The real-time bound only keeps a hang from lasting.
async function playOnHeldClock(until, { afterSequence = 1, timeoutMs = 30000 } = {}) {
  const frames = [];
  let last = { sequence: afterSequence };
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (harness.waitingDelays() === 0) {
      if (Date.now() > deadline) throw new Error('timed out playing on the held clock');
      await sleep(1);
      continue;
    }
    const frame = addon.getLatestPlaybackFrame(last.sequence);
    if (frame) {
      frames.push({ frame, atMs: harness.clockNowMs() });
      last = frame;
    }
    if (until()) return frames;
    harness.advanceThroughDelays();
  }
}

module.exports = {
  scriptedFile, readerCalls, readSpans, spreadEvents, waitForState, drawFrame, eventsIn, frameBytes, collectFrames, playOnHeldClock,
};
