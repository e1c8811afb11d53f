'use strict';
// A reader that offers span access (quorvel/span_access.h), as our driver's
// readers do: the timeline counts its slices with countNext instead of
// making their events, with the very calls a readNext build makes; windows
// are drawn from readRangeInPieces in pieces of 64 Ki events, into frames
// identical to those drawn from readRange; and a draw stops between two
// pieces once its frame is no longer wanted.
const test = require('node:test');
const assert = require('node:assert/strict');
const { addon, harness } = require('./support/harness');
const { scriptedFile, readerCalls, drawFrame, eventsIn, frameBytes, waitForState, playOnHeldClock } = require('./support/playback');
const { waitFor } = require('./support/waiting');

test.beforeEach(() => harness.reset());
test.afterEach(() => {
  delete process.env.QUORVEL_OPEN_THREADS;
});

const WIDTH = 64;
const HEIGHT = 48;
const PIECE = 65536;

// Two seconds of 200 000 events and triggers on slice boundaries: windows
// of 33333 µs hold about 3300 events, and the whole span four pieces.
function dense() {
  const events = [];
  for (let i = 0; i < 200000; ++i) events.push([i * 10, (i * 7) % WIDTH, (i * 13) % HEIGHT, i % 3 === 0 ? 0 : 1]);
  const triggers = [[33333, 1, 1], [66666, 2, 0], [99999, 3, 1], [1000000, 4, 1]];
  return { events, triggers };
}

function filePair(name, extra = {}) {
  const { events, triggers } = dense();
  const script = { width: WIDTH, height: HEIGHT, start: 0, end: 2000000, count: events.length, triggers, ...extra };
  return {
    events,
    plain: scriptedFile(`${name}-plain.raw`, script, events),
    spans: scriptedFile(`${name}-spans.raw`, { ...script, spans: true }, events),
  };
}

test('the timeline counts slices with countNext, in the calls and order a readNext build makes', () => {
  const { plain, spans } = filePair('timeline');
  for (const threads of ['1', '4']) {
    process.env.QUORVEL_OPEN_THREADS = threads;
    addon.shutdown();
    harness.clearCalls();
    addon.openPlayback(plain);
    const plainTimeline = addon.getPlaybackTimeline();
    const plainCalls = readerCalls(plain).filter((c) => !c.startsWith('readRange'));
    addon.openPlayback(spans);
    assert.deepEqual(addon.getPlaybackTimeline(), plainTimeline, `${threads} threads`);
    const spanCalls = readerCalls(spans).filter((c) => !c.startsWith('readRangeInPieces'));
    assert.ok(spanCalls.some((c) => c.startsWith('countNext')), `${threads} threads: slices counted`);
    assert.ok(!spanCalls.some((c) => c.startsWith('readNext')), `${threads} threads: no slice made`);
    // On several threads the ranges interleave: compare the calls as a set.
    const asReads = spanCalls.map((c) => c.replace(/^countNext/, 'readNext'));
    if (threads === '1') assert.deepEqual(asReads, plainCalls);
    else assert.deepEqual([...asReads].sort(), [...plainCalls].sort());
  }
});

test('frames drawn from pieces are those drawn from readRange, window for window', async () => {
  const { events, plain, spans } = filePair('frames');
  // [what is shown, how]
  const shows = [
    ['a seek', () => addon.setPlaybackState('pause', 500000)],
    ['a step forwards', () => addon.stepPlaybackFrame(1)],
    ['a step back', () => addon.stepPlaybackFrame(-1)],
    ['a window of 1.5 s, three pieces', () => {
      addon.setPlaybackAccumulation(1500000);
      addon.setPlaybackState('pause', 100000);
    }],
  ];
  const describe = (name, frame) => {
    const status = addon.getPlaybackStatus();
    return { name, sequence: frame.sequence, timestampUs: frame.timestampUs, bytes: frameBytes(frame),
      effectiveAccumulationUs: status.effectiveAccumulationUs, eventsMeps: status.eventsMeps };
  };
  const framesOf = async (file) => {
    addon.openPlayback(file);
    const frames = [describe('the first frame', addon.getLatestPlaybackFrame())];
    for (const [name, show] of shows) {
      const before = frames.at(-1).sequence;
      show();
      frames.push(describe(name, await waitFor(() => addon.getLatestPlaybackFrame(before), `${name}: its frame`)));
    }
    return frames;
  };
  const fromRanges = await framesOf(plain);
  const fromPieces = await framesOf(spans);
  assert.deepEqual(fromPieces, fromRanges);
  // Against the events themselves, with the window of the last show.
  const last = fromPieces.at(-1);
  assert.deepEqual(last.bytes, drawFrame(eventsIn(events, 100000, 1500000), WIDTH, HEIGHT));
  assert.ok(last.eventsMeps > 0);
  const draws = readerCalls(spans).filter((c) => c.startsWith('read'));
  assert.ok(draws.length > 0 && draws.every((c) => c.startsWith('readRangeInPieces') && c.endsWith(` ${PIECE}`)),
    draws.join(', '));
  assert.ok(draws.includes(`readRangeInPieces 100000 1500000 ${PIECE}`));

  // The worker's frames too, played to the end.
  const played = async (file) => {
    addon.openPlayback(file);
    addon.setPlaybackSpeed(10);
    harness.holdClock();
    addon.setPlaybackState('play');
    const frames = await playOnHeldClock(() => addon.getPlaybackStatus().finished);
    harness.reset();
    return frames.map(({ frame }) => [frame.sequence, frame.timestampUs, [...frameBytes(frame)].join('')]);
  };
  const playedPieces = await played(filePair('played').spans);
  const playedRanges = await played(filePair('played').plain);
  assert.deepEqual(playedPieces, playedRanges);
});

test('a draw stops between pieces once a command wants another frame', async () => {
  const { spans } = filePair('abandoned', { pieceDelayMs: 100 });
  addon.openPlayback(spans);
  harness.holdClock();
  // One window over the whole file: four pieces, each 100 ms on the held
  // clock, which the worker waits in until the test moves it on.
  addon.setPlaybackAccumulation(2000000);
  harness.clearCalls();
  addon.setPlaybackState('play', 0);
  await waitFor(() => harness.waitingDelays() > 0, 'the worker inside its first piece');
  addon.setPlaybackState('pause', 1000000);
  await waitForState('paused');
  const frame = await waitFor(() => {
    harness.advanceThroughDelays();
    return addon.getLatestPlaybackFrame(1);
  }, 'the seek\'s frame');
  assert.equal(frame.timestampUs, 2000000);
  const calls = readerCalls(spans).filter((c) => c.startsWith('readRangeInPieces'));
  assert.deepEqual(calls, [
    `readRangeInPieces 0 2000000 ${PIECE}`,
    'readRangeInPieces stopped after 1 of 4',
    `readRangeInPieces 1000000 1000000 ${PIECE}`,
  ]);
});
