'use strict';
// Opens playback files off the main thread and keeps the record the page
// polls while that happens.
//
// Every file is looked at first: what the file system says
// (event_file_check.js), then whether the driver takes it (`probe`: the
// driver's own tool, quorvel-info --opening-only, in a child process). A
// file either refuses is refused without calling the addon, so the file
// that was loaded stays loaded. When the addon itself refuses (the tool is
// not built, could not tell in time, or the file changed meanwhile), its
// open has already closed the previous file; the job then says so
// (`unloaded`), with the reason the tool gives (`explainRefusal`) where the
// addon's message names none.
//
// While openPlayback runs it holds the playback mutex, so any playback call
// made meanwhile on the main thread would block the whole server until the
// timeline is built. `busy` is therefore the gate: while it is true the
// server makes no playback call at all and answers from this record.
const path = require('path');
const { Worker } = require('node:worker_threads');
const { checkEventFile, explainAddonRefusal } = require('./event_file_check');

const ADDON_KEEPS_SESSION = /^playback file not found: /;
// How long the reason of a refusal may take; a file the tool reads whole
// (the addon refused it for a reason of its own) is not waited for.
const EXPLAIN_TIMEOUT_MS = 15000;
// How long the look waits for the tool to open the file, about what the
// addon's own open of a very large file takes on a slow disk; past it the
// addon is asked anyway, as it would be without the tool.
const PROBE_TIMEOUT_MS = 30000;

class PlaybackOpener {
  // `probe(file, sizeBytes, signal)` resolves with the reason to refuse
  // `file` before the addon is asked, or null when the driver takes it; a
  // rejection leaves the question to the addon. `explainRefusal` (the same
  // form) says why a file the addon refused cannot be read, or null. Either
  // may be null: without a probe, the file system's look alone.
  constructor({ explainRefusal = null, probe = null } = {}) {
    this.explainRefusal = explainRefusal;
    this.probe = probe;
    this.worker = null;
    this.nextId = 1;
    this.pending = null; // { id, resolve }
    // What the page sees: the file being opened or last opened.
    this.job = null; // { eventFilePath, sizeBytes, startedAtMs, finishedAtMs?, opened?, error?, reason?, unloaded? }
    this.generation = 0; // grows whenever an open reached the addon: its session changed
    this.loaded = null; // what the last successful open returned, while the addon still holds it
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
    if (message.error !== undefined && this.explainRefusal && !('toolReason' in message) && !ADDON_KEEPS_SESSION.test(message.error)) {
      // The job stays open (busy) while the tool answers.
      const signal = AbortSignal.timeout(EXPLAIN_TIMEOUT_MS);
      this.explainRefusal(this.job.eventFilePath, this.job.sizeBytes, signal).then(
        (toolReason) => this.settle({ ...message, toolReason }),
        () => this.settle({ ...message, toolReason: null }),
      );
      return;
    }
    const { resolve } = this.pending;
    this.pending = null;
    this.job.finishedAtMs = Date.now();
    if (message.refused !== undefined) {
      // Refused before the addon was asked: the loaded file stays.
      this.job.reason = message.refused;
      this.job.error = `cannot open ${path.basename(this.job.eventFilePath)}: ${message.refused}`;
    } else if (message.error !== undefined) {
      this.job.addonError = message.error;
      this.job.reason = message.toolReason || explainAddonRefusal(message.error, this.job.sizeBytes);
      this.job.error = `cannot open ${path.basename(this.job.eventFilePath)}: ${this.job.reason}`;
      // The addon's open resets the session before it asks the driver; only
      // a file that vanished since the look is refused before that.
      if (!ADDON_KEEPS_SESSION.test(message.error)) {
        this.job.unloaded = this.loaded !== null;
        this.loaded = null;
        this.generation += 1;
      }
    } else {
      this.job.opened = message.opened;
      this.loaded = message.opened;
      this.generation += 1;
    }
    resolve(this.job);
  }

  // Starts opening `eventFilePath`; resolves with the finished job. Refuses
  // a second opening while one runs.
  open(eventFilePath) {
    if (this.closed) throw new Error('the viewer is shutting down');
    if (this.busy) throw new Error(`a file is already being opened: ${this.job.eventFilePath}`);
    const id = this.nextId++;
    this.job = { id, eventFilePath, sizeBytes: null, startedAtMs: Date.now() };
    const finished = new Promise((resolve) => {
      this.pending = { id, resolve };
    });
    const current = () => this.pending && this.pending.id === id;
    checkEventFile(eventFilePath).then(async (check) => {
      if (!current()) return;
      this.job.sizeBytes = check.sizeBytes;
      if (!check.ok) {
        this.settle({ id, refused: check.reason });
        return;
      }
      const refusal = await this.probeRefusal(eventFilePath, check.sizeBytes);
      if (!current()) return;
      if (refusal) this.settle({ id, refused: refusal });
      else if (this.closed) this.settle({ id, refused: 'the viewer is shutting down' });
      else this.ensureWorker().postMessage({ id, eventFilePath });
    });
    return finished;
  }

  // The probe's reason to refuse the file, or null (it takes the file, it
  // could not tell, or there is none).
  async probeRefusal(eventFilePath, sizeBytes) {
    if (!this.probe || this.closed) return null;
    try {
      return await this.probe(eventFilePath, sizeBytes, AbortSignal.timeout(PROBE_TIMEOUT_MS));
    } catch {
      return null;
    }
  }

  // Forgets the loaded file when the addon no longer holds one (a shutdown,
  // a reset from elsewhere).
  noteUnloaded() {
    this.loaded = null;
  }

  // The job as the page shows it.
  describe() {
    if (!this.job) return null;
    const { id, eventFilePath, sizeBytes, startedAtMs, finishedAtMs, opened, error, reason, addonError, unloaded } = this.job;
    return {
      id,
      eventFilePath,
      sizeBytes,
      opening: this.busy,
      elapsedMs: (finishedAtMs ?? Date.now()) - startedAtMs,
      ...(opened ? { opened } : {}),
      ...(error !== undefined ? { error, reason, unloaded: Boolean(unloaded) } : {}),
      ...(addonError !== undefined ? { addonError } : {}),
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
