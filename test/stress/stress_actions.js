'use strict';
// The actions the stress tests fire at the module, as a viewer (or several)
// might: live actions on the cameras given, playback actions on the files
// given. Each action calls the module, checks the answer and counts.
//
// `strict`: one caller drives the module, so each answer must also match
// the state that caller set (after stopLive nothing streams). With several
// callers at once only the shape of each answer is checked, and the errors
// a concurrent caller can cause are accepted.
const assert = require('node:assert/strict');
const path = require('path');
const { actionPicker, raceErrors, tolerating, checkFrame, busyWait } = require('./stress_support');

function liveActions(addon, { serials, recordingsDir, strict, random, counts }) {
  let lastSequence = 0;
  let recordingIndex = 0;
  const restart = () => { lastSequence = 0; };
  const refusedOr = (outcome) => {
    if (outcome.error) counts.refused += 1;
    return outcome.value;
  };
  const actions = [
    [30, function liveFrame() {
      const frame = refusedOr(tolerating(raceErrors, () => addon.getLatestFrame(lastSequence)));
      if (!frame) return;
      // Another caller's restart begins the sequence again.
      if (!strict && frame.sequence <= lastSequence) lastSequence = 0;
      checkFrame(frame, lastSequence, 'live frame');
      lastSequence = frame.sequence;
      counts.liveFrames += 1;
    }],
    [15, function liveStatus() {
      const status = addon.getStatus();
      assert.equal(typeof status.connected, 'boolean');
      assert.ok(status.bandwidthMbps >= 0 && status.eventsMeps >= 0 && status.frameRate >= 0);
      if (strict && status.streaming) assert.ok(status.connected, 'streaming without a camera');
      if (strict && status.connected) assert.ok(status.frameWidth > 0 && status.frameHeight > 0);
      counts.statuses += 1;
    }],
    [8, function startLive() {
      const started = refusedOr(tolerating(raceErrors, () => addon.startLive()));
      if (started === true) {
        if (strict) assert.equal(addon.getStatus().streaming, true);
        counts.starts += 1;
      }
    }],
    [5, function stopLive() {
      assert.equal(addon.stopLive(), true);
      if (strict) assert.equal(addon.getStatus().streaming, false);
      restart();
    }],
    [5, function startRecording() {
      recordingIndex = (recordingIndex + 1) % 4;
      const file = path.join(recordingsDir, `recording-${random() % 1000}-${recordingIndex}.raw`);
      const recording = refusedOr(tolerating(raceErrors, () => addon.startRecording(file)));
      if (recording === true) {
        if (strict) assert.equal(addon.getStatus().recording, true);
        counts.recordings += 1;
      }
    }],
    [5, function stopRecording() {
      assert.equal(addon.stopRecording(), true);
      if (strict) assert.equal(addon.getStatus().recording, false);
    }],
    [4, function openCamera() {
      const serial = serials[random() % serials.length];
      assert.equal(addon.openCamera(serial).serial, serial);
      counts.opens += 1;
      restart();
    }],
    [2, function closeCamera() {
      addon.closeCamera();
      if (strict) assert.equal(addon.getStatus().connected, false);
      restart();
    }],
  ];
  return { actions, reset: restart };
}

function playbackActions(addon, { files, strict, random, counts }) {
  let lastSequence = 0;
  let open = false;
  const refusedOr = (outcome) => {
    if (outcome.error) counts.refused += 1;
    return outcome.value;
  };
  const command = (name, ...args) => refusedOr(tolerating(raceErrors, () => addon[name](...args)));
  const actions = [
    [25, function playbackFrame() {
      const frame = command('getLatestPlaybackFrame', lastSequence);
      if (!frame) return;
      if (!strict && frame.sequence <= lastSequence) lastSequence = 0;
      checkFrame(frame, lastSequence, 'playback frame');
      lastSequence = frame.sequence;
      counts.playbackFrames += 1;
    }],
    [15, function playbackStatus() {
      const status = addon.getPlaybackStatus();
      assert.equal(typeof status.loaded, 'boolean');
      if (status.loaded) {
        assert.ok(status.startTimestampUs <= status.endTimestampUs);
        assert.ok(status.progress >= 0 && status.progress <= 1, `progress ${status.progress}`);
        assert.ok(status.effectiveAccumulationUs >= 0 && status.effectiveAccumulationUs <= 5000000);
      }
      if (strict) assert.equal(status.loaded, open);
      counts.statuses += 1;
    }],
    [4, function openPlayback() {
      const file = files[random() % files.length];
      const opened = command('openPlayback', file);
      if (opened) {
        assert.equal(opened.eventFilePath, file);
        open = true;
        lastSequence = 0;
        counts.opens += 1;
      }
    }],
    [10, function play() {
      const position = random() % 3 === 0 ? random() % 12000000 : undefined;
      if (command('setPlaybackState', 'play', position) === true) counts.commands += 1;
    }],
    [6, function pause() {
      if (command('setPlaybackState', 'pause') === true) counts.commands += 1;
    }],
    [3, function stop() {
      if (command('setPlaybackState', 'stop', random() % 2 ? random() % 12000000 : undefined) === true) counts.commands += 1;
    }],
    [6, function step() {
      const stepped = command('stepPlaybackFrame', random() % 3 === 0 ? -1 : 1);
      if (stepped !== undefined) {
        assert.equal(typeof stepped, 'boolean');
        counts.commands += 1;
      }
    }],
    [4, function speed() {
      const speeds = [0.1, 0.5, 1, 2, 10, 100, 0];
      assert.equal(addon.setPlaybackSpeed(speeds[random() % speeds.length]), true);
      counts.commands += 1;
    }],
    [4, function accumulation() {
      const windows = [1, 1000, 33333, 200000, 5000000];
      assert.equal(addon.setPlaybackAccumulation(windows[random() % windows.length]), true);
      counts.commands += 1;
    }],
    [1, function timeline() {
      const timeline = addon.getPlaybackTimeline();
      assert.ok(Array.isArray(timeline));
      if (strict && !open) assert.equal(timeline.length, 0);
    }],
  ];
  // shutdown closes the file: the next commands meet "no playback file".
  return { actions, reset: () => { open = false; lastSequence = 0; } };
}

// Runs the weighted actions of `parts` (from liveActions, playbackActions)
// for `seconds`, with pauses; `shutdownWeight` adds shutdown, which closes
// camera and file, to the mix.
function runActions(addon, { seconds, seed, parts, shutdownWeight = 1, counts }) {
  const weighted = parts.flatMap((part) => part.actions);
  weighted.push([10, function wait() { busyWait(counts.random() % 4); }]);
  if (shutdownWeight > 0) {
    weighted.push([shutdownWeight, function shutdown() {
      addon.shutdown();
      counts.shutdowns += 1;
      for (const part of parts) part.reset();
    }]);
  }
  const { pick } = actionPicker(seed, weighted);
  const deadline = Date.now() + seconds * 1000;
  while (Date.now() < deadline) {
    pick()();
    counts.actions += 1;
  }
  return counts;
}

function newCounts(seed) {
  const { random } = actionPicker(seed + 1000, [[1, null]]);
  const counts = {
    actions: 0, liveFrames: 0, playbackFrames: 0, statuses: 0, refused: 0, starts: 0, recordings: 0,
    opens: 0, commands: 0, shutdowns: 0,
  };
  Object.defineProperty(counts, 'random', { value: random, enumerable: false });
  return counts;
}

module.exports = { liveActions, playbackActions, runActions, newCounts };
