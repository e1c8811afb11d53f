'use strict';
// Watches the file of the running recording: its size, how fast it grows,
// and whether it stopped growing although events keep arriving (a full disk,
// a failed writer). The size is read from our own descriptor of the file
// (see recording_destination.js), asynchronously, a couple of times a
// second, so that no status request waits for the disk.
const fs = require('fs');

const SAMPLE_INTERVAL_MS = 500;
const GROWTH_SPAN_MS = 2000;
const SAMPLES_KEPT = 16;
// The recorder writes in bursts (it buffers up to a few hundred KiB), so a
// file is called stalled only when it has not grown for a while and the
// events reported meanwhile would have filled well over one burst, at a
// conservative two bytes per event.
const DEFAULT_STALL_AFTER_MS = 4000;
const STALL_MIN_EXPECTED_BYTES = 1024 * 1024;
const MIN_BYTES_PER_EVENT = 2;

class RecordingMonitor {
  constructor({ stallAfterMs = DEFAULT_STALL_AFTER_MS, now = Date.now } = {}) {
    this.stallAfterMs = stallAfterMs;
    this.now = now;
    this.active = null; // { target, startedAtMs, samples: [{ atMs, size }], lastGrowthAtMs, timer }
  }

  get file() {
    return this.active ? this.active.target.file : null;
  }

  start(target) {
    this.stop();
    const startedAtMs = this.now();
    const active = { target, startedAtMs, samples: [{ atMs: startedAtMs, size: 0 }], lastGrowthAtMs: startedAtMs, reading: false };
    active.timer = setInterval(() => this.sample(active), SAMPLE_INTERVAL_MS);
    active.timer.unref();
    this.active = active;
    this.sample(active);
  }

  sample(active) {
    if (active.reading || active.target.fd === null) return;
    active.reading = true;
    fs.fstat(active.target.fd, (error, stat) => {
      active.reading = false;
      if (error || this.active !== active) return;
      const atMs = this.now();
      const previous = active.samples[active.samples.length - 1];
      if (stat.size > previous.size) active.lastGrowthAtMs = atMs;
      active.samples.push({ atMs, size: stat.size });
      if (active.samples.length > SAMPLES_KEPT) active.samples.shift();
    });
  }

  // Ends the watch; returns the recording's target (see
  // recording_destination.js), for its owner to finish, or null.
  stop() {
    const active = this.active;
    if (!active) return null;
    clearInterval(active.timer);
    this.active = null;
    return active.target;
  }

  // What the page shows while recording. `live` is the addon's live status:
  // a stall counts only while the stream runs and the camera reports
  // events.
  describe(live) {
    const active = this.active;
    if (!active) return null;
    const nowMs = this.now();
    const latest = active.samples[active.samples.length - 1];
    const base = active.samples.find((sample) => latest.atMs - sample.atMs <= GROWTH_SPAN_MS) || latest;
    const spanMs = latest.atMs - base.atMs;
    const bytesPerSecond = spanMs > 0 ? ((latest.size - base.size) * 1000) / spanMs : 0;
    const quietMs = nowMs - active.lastGrowthAtMs;
    const eventsPerSecond = (live && Number.isFinite(live.eventsMeps) ? live.eventsMeps : 0) * 1e6;
    const expectedBytes = (eventsPerSecond * MIN_BYTES_PER_EVENT * quietMs) / 1000;
    const stalled = Boolean(live && live.streaming && live.recording) && quietMs >= this.stallAfterMs && expectedBytes >= STALL_MIN_EXPECTED_BYTES;
    return {
      path: active.target.file,
      startedAtMs: active.startedAtMs,
      elapsedMs: nowMs - active.startedAtMs,
      sizeBytes: latest.size,
      bytesPerSecond,
      notGrowingForMs: quietMs,
      stalled,
    };
  }
}

module.exports = { RecordingMonitor, DEFAULT_STALL_AFTER_MS };
