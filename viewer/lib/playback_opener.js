'use strict';
// Opens playback files off the main thread and keeps the record the page
// polls while that happens.
//
// While openPlayback runs it holds the playback mutex, so any playback call
// made meanwhile on the main thread would block the whole server until the
// timeline is built. `busy` is therefore the gate: while it is true the
// server makes no playback call at all and answers from this record.
const fs = require('fs');
const path = require('path');
const { Worker } = require('node:worker_threads');

class PlaybackOpener {
  constructor() {
    this.worker = null;
    this.nextId = 1;
    this.pending = null; // { id, resolve }
    // What the page sees: the file being opened or last opened.
    this.job = null; // { eventFilePath, sizeBytes, startedAtMs, finishedAtMs?, opened?, error? }
    this.generation = 0; // grows with every successful open
    this.closed = false;
  }

  get busy() {
    return this.pending !== null;
  }

  ensureWorker() {
    if (this.worker) return this.worker;
    const worker = new Worker(path.join(__dirname, 'playback_open_worker.js'));
    worker.on('message', (message) => this.settle(message));
    const fail = (reason) => {
      if (this.worker === worker) this.worker = null;
      if (this.pending) this.settle({ id: this.pending.id, error: reason });
    };
    worker.on('error', (error) => fail(`the file-opening thread failed: ${error.message}`));
    worker.on('exit', () => fail('the file-opening thread stopped'));
    this.worker = worker;
    return worker;
  }

  settle(message) {
    if (!this.pending || message.id !== this.pending.id) return;
    const { resolve } = this.pending;
    this.pending = null;
    this.job.finishedAtMs = Date.now();
    if (message.error !== undefined) {
      this.job.error = message.error;
    } else {
      this.job.opened = message.opened;
      this.generation += 1;
    }
    resolve(this.job);
  }

  // Starts opening `eventFilePath`; resolves with the finished job. Refuses
  // a second opening while one runs.
  open(eventFilePath) {
    if (this.closed) throw new Error('the viewer is shutting down');
    if (this.busy) throw new Error(`a file is already being opened: ${this.job.eventFilePath}`);
    let sizeBytes = null;
    try {
      sizeBytes = fs.statSync(eventFilePath).size;
    } catch {
      // The addon reports a missing file in its own words.
    }
    const id = this.nextId++;
    this.job = { eventFilePath, sizeBytes, startedAtMs: Date.now() };
    const finished = new Promise((resolve) => {
      this.pending = { id, resolve };
    });
    this.ensureWorker().postMessage({ id, eventFilePath });
    return finished;
  }

  // The job as the page shows it.
  describe() {
    if (!this.job) return null;
    const { eventFilePath, sizeBytes, startedAtMs, finishedAtMs, opened, error } = this.job;
    return {
      eventFilePath,
      sizeBytes,
      opening: this.busy,
      elapsedMs: (finishedAtMs ?? Date.now()) - startedAtMs,
      ...(opened ? { opened } : {}),
      ...(error !== undefined ? { error } : {}),
    };
  }

  // Ends the worker; its environment's teardown stops playback and closes
  // the camera, which is what closing the viewer means anyway.
  async close() {
    this.closed = true;
    const worker = this.worker;
    this.worker = null;
    if (worker) await worker.terminate();
  }
}

module.exports = { PlaybackOpener };
