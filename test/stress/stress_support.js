'use strict';
// Shared by the stress tests: their duration, a seeded choice of actions,
// the errors a racing caller may legitimately meet, and checks of what the
// module hands back.
const assert = require('node:assert/strict');
const { makeRandom } = require('../support/synthetic_recording');

// Seconds each stress test runs (scripts/stress.js passes STRESS_SECONDS).
function stressSeconds() {
  const seconds = Number(process.env.STRESS_SECONDS || 10);
  return seconds > 0 ? seconds : 10;
}

// Picks actions by weight, from a seeded sequence so that a failure replays
// the same choices.
function actionPicker(seed, weighted) {
  const random = makeRandom(seed);
  const total = weighted.reduce((sum, [weight]) => sum + weight, 0);
  const pick = () => {
    let r = random() % total;
    for (const [weight, action] of weighted) {
      if (r < weight) return action;
      r -= weight;
    }
    return weighted[weighted.length - 1][1];
  };
  return { pick, random };
}

// Errors that a call may throw when another caller (another environment, or
// an earlier action of the same loop) changed the state under it. Anything
// else fails the test.
const raceErrors = new Set([
  'no Quorvel camera is open',
  'no playback file is open',
  'openPlayback was cancelled: ',
]);

function tolerating(allowed, call) {
  try {
    return { value: call() };
  } catch (error) {
    const known = allowed.has(error.message) || [...allowed].some((m) => m.endsWith(': ') && error.message.startsWith(m));
    if (!known) throw error;
    return { error: error.message };
  }
}

// A frame object as the module must hand it out, whoever asked.
function checkFrame(frame, lastSequence, label) {
  assert.equal(frame.format, 'luma8-polarity', label);
  assert.ok(frame.width > 0 && frame.height > 0, label);
  assert.ok(frame.sequence > lastSequence, `${label}: sequence ${frame.sequence} after ${lastSequence}`);
  assert.equal(frame.buffer.byteLength, frame.width * frame.height, label);
  const bytes = new Uint8Array(frame.buffer);
  // Every byte is one of the three pixel values; a torn copy would show others.
  for (let i = 0; i < bytes.length; i += 97) assert.ok(bytes[i] <= 2, `${label}: pixel value ${bytes[i]}`);
}

// Spins the JavaScript thread for about `ms` milliseconds, so that the
// driver and worker threads run while nothing is called.
function busyWait(ms) {
  const until = Date.now() + ms;
  while (Date.now() < until) { /* nothing */ }
}

function report(name, figures) {
  const text = Object.entries(figures).map(([key, value]) => `${key} ${value}`).join(', ');
  console.log(`stress ${name}: ${text}`);
}

module.exports = { stressSeconds, actionPicker, raceErrors, tolerating, checkFrame, busyWait, report };
