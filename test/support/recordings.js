'use strict';
// Checks of a finished recording, read back with the driver's own reader.
const assert = require('node:assert/strict');
const { harness } = require('./harness');

// Asserts that `file` holds events and that every 33 ms of its span holds
// some (a stream at a steady rate has thousands in each): what was written
// is all there, without a gap. Returns {startUs, endUs, eventCount}.
function expectContiguousRecording(file) {
  const whole = harness.readEventFile(file);
  assert.ok(whole, `${file} opens`);
  assert.ok(whole.eventCount > 0, `${file} holds events`);
  const { events } = harness.readEventFile(file, whole.startUs, whole.endUs - whole.startUs);
  assert.equal(events.length, whole.eventCount);
  const slices = new Set(events.map(([t]) => Math.floor((t - whole.startUs) / 33333)));
  assert.equal(slices.size, Math.ceil((whole.endUs - whole.startUs) / 33333), `no slice of ${file} is empty`);
  return whole;
}

module.exports = { expectContiguousRecording };
