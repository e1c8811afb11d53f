'use strict';
// Helpers for the live-camera tests: a scripted camera brought to a given
// state, and frames read as plain arrays.
const { addon, harness } = require('./harness');

// Resets everything, adds the scripted camera S1 (4 x 2 unless the script
// says otherwise), opens it and, unless `stream` is false, starts its live
// stream. The call log is cleared afterwards.
function openScriptedCamera(script = {}, { stream = true } = {}) {
  harness.reset();
  harness.addCamera({ serial: 'S1', width: 4, height: 2, ...script });
  addon.openCamera(script.serial || 'S1');
  if (stream) addon.startLive();
  harness.clearCalls();
}

function frameBytes(frame) {
  return [...new Uint8Array(frame.buffer)];
}

// The newest frame as {sequence, timestampUs, bytes}, or null.
function latest(lastSequence = 0) {
  const frame = addon.getLatestFrame(lastSequence);
  return frame && { sequence: frame.sequence, timestampUs: frame.timestampUs, bytes: frameBytes(frame) };
}

module.exports = { openScriptedCamera, frameBytes, latest };
