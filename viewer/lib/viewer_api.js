'use strict';
// The API the page polls and drives. Every addon call is short, except
// openPlayback, which runs in the opener's worker; while it runs no playback
// call is made here (see playback_opener.js).
const fs = require('fs');
const path = require('path');
const { HttpError } = require('./http_util');
const { BrowseError } = require('./file_browser');
const { BookmarkError } = require('./bookmarks');
const { readPixelRequest, checkedAnswer, PixelEventsError, NOT_AVAILABLE } = require('./pixel_events');
const { readSaveRequest, SaveError, SAVE_FORMATS } = require('./range_saving');
const { withRecordingExtension } = require('./recording_destination');
const { explainParamRefusal } = require('./param_refusal');
const { applyRegion, RegionError } = require('./region_of_interest');
const { RecordingMonitor } = require('./recording_monitor');

const PLAYBACK_STATES = ['play', 'pause', 'stop'];

function errorMessage(error) {
  return error && error.message ? error.message : String(error);
}

// An addon failure is a refusal of the request in the addon's own words.
function callAddon(body) {
  try {
    return body();
  } catch (error) {
    throw new HttpError(409, errorMessage(error));
  }
}

function requireString(body, key) {
  const value = body[key];
  if (typeof value !== 'string' || value.length === 0) throw new HttpError(400, `"${key}" must be a non-empty string`);
  return value;
}

function requireNumber(body, key) {
  const value = body[key];
  if (typeof value !== 'number' || !Number.isFinite(value)) throw new HttpError(400, `"${key}" must be a finite number`);
  return value;
}

// The sequence the page already has: a non-negative integer, 0 otherwise.
function readSequence(text) {
  const value = Number(text);
  return Number.isSafeInteger(value) && value > 0 ? value : 0;
}

// The timeline in columns: far smaller than one object per slice, and what
// the histogram needs.
function compactTimeline(entries) {
  const sliceEndUs = [];
  const sliceEventCount = [];
  const triggers = [];
  for (const entry of entries) {
    if (entry.hasTrigger) {
      triggers.push({ timestampUs: entry.timestampUs, triggerId: entry.triggerId, triggerPolarity: entry.triggerPolarity });
    }
    if (!entry.hasTrigger || entry.eventCount > 0) {
      sliceEndUs.push(entry.timestampUs);
      sliceEventCount.push(entry.eventCount);
    }
  }
  return { sliceEndUs, sliceEventCount, triggers };
}

function requireInteger(body, key) {
  const value = requireNumber(body, key);
  if (!Number.isInteger(value)) throw new HttpError(400, `"${key}" must be a whole number`);
  return value;
}

// A file opened lately, as the file list shows it; null when it is gone.
function describeRecentFile(file) {
  try {
    const stat = fs.statSync(file);
    return stat.isFile() ? { path: file, name: path.basename(file), kind: 'recent', sizeBytes: stat.size, modifiedMs: stat.mtimeMs } : null;
  } catch {
    return null;
  }
}

// How long /api/cameras waits for the check of the camera setting before
// it answers without it (the page asks again).
const CAMERA_REPORT_WAIT_MS = 3000;

class ViewerApi {
  constructor({ addon, opener, library, monitor = new RecordingMonitor(), browser = null, bookmarks = null, recentFiles = null, cameraReport = null, pixelEvents = null, tools = null }) {
    this.addon = addon;
    this.opener = opener;
    this.library = library;
    this.browser = browser; // FileBrowser over the folders the page may browse
    this.bookmarks = bookmarks; // BookmarkStore
    this.recentFiles = recentFiles; // RecentRecordings of the files opened lately
    this.cameraReport = cameraReport; // Promise of { problems } from camera_setting_report.js
    this.cameraProblems = null;
    if (cameraReport) cameraReport.then((report) => { this.cameraProblems = report.problems; });
    this.pixelEvents = pixelEvents; // see pixel_events.js
    this.pixelRequest = null; // the AbortController of the pixel read in progress
    this.tools = tools; // the command-line tools (command_line_tools.js), or null
    this.about = null; // { generation, file, state, info?, error?, controller } of quorvel-info on the loaded file
    this.saving = null; // the name being saved, while quorvel-convert writes it
    this.monitor = monitor; // the file of the recording started from here
    this.camera = null; // what openCamera returned, while open
    // Frame sequences start again at 1 when the camera or the file is
    // (re)opened; an epoch that changes with every such call lets the page
    // know that its last sequence no longer counts.
    this.liveEpoch = 1;
    this.playbackEpoch = 1;
    this.timelineCache = null; // { generation, timeline }
  }

  requirePlaybackIdleOpener() {
    if (this.opener.busy) throw new HttpError(409, `a file is being opened: ${this.opener.job.eventFilePath}`);
  }

  // ---- queries -----------------------------------------------------------

  // The cameras, and the entries of the camera setting that the driver
  // skipped with its reasons (null while that check still runs).
  async cameras() {
    const cameras = callAddon(() => this.addon.listCameras());
    if (this.cameraProblems === null && this.cameraReport) {
      await Promise.race([this.cameraReport, new Promise((resolve) => setTimeout(resolve, CAMERA_REPORT_WAIT_MS).unref())]);
    }
    return { cameras, skipped: this.cameraProblems };
  }

  get recordingPath() {
    return this.monitor.file;
  }

  // Ends the watch of the recording started from here, once the addon
  // stopped it: the file is put at its name in the recordings folder and
  // joins the recent list. Returns { file, problem } (see
  // RecordingTarget.finish), or null when no recording was watched.
  endRecordingWatch() {
    const target = this.monitor.stop();
    if (!target) return null;
    const { path: file, problem } = target.finish();
    if (file) this.library.recent.remember(file);
    return { file, problem };
  }

  // The server closes, and the camera with it: a recording started from
  // here is stopped first, so that it is put at its name.
  endRecordingAtClose() {
    if (!this.monitor.file) return;
    try {
      this.addon.stopRecording();
    } catch {
      // The camera's teardown stops it; the file is put at its name anyway.
    }
    this.endRecordingWatch();
  }

  status() {
    const result = { camera: this.camera, liveEpoch: this.liveEpoch, recordingsDir: this.library.recordingsDir };
    try {
      result.live = this.addon.getStatus();
      if (!result.live.recording) this.endRecordingWatch();
    } catch (error) {
      result.liveError = errorMessage(error);
    }
    result.recordingPath = this.recordingPath;
    result.recordingFile = this.monitor.describe(result.live);
    result.opening = this.opener.describe();
    result.playbackEpoch = this.playbackEpoch;
    result.playbackGeneration = this.opener.generation;
    if (!this.opener.busy) {
      try {
        result.playback = this.addon.getPlaybackStatus();
        if (!result.playback.loaded) this.opener.noteUnloaded();
        result.playbackFile = result.playback.loaded ? this.opener.loaded : null;
      } catch (error) {
        result.playbackError = errorMessage(error);
      }
    }
    return result;
  }

  params() {
    return { params: callAddon(() => this.addon.listParams()) };
  }

  recordings() {
    const recent = this.recentFiles ? this.recentFiles.paths().map(describeRecentFile).filter(Boolean) : [];
    return { files: this.library.list(), recentFiles: recent, folder: this.library.recordingsDir, suggestedName: this.library.destination.suggestName() };
  }

  // A folder of the file browser: ?root=<index>&path=<names joined by />.
  files(query) {
    try {
      return this.browser.list(query.get('root') ?? 0, query.get('path') ?? '');
    } catch (error) {
      if (error instanceof BrowseError) throw new HttpError(error.status, error.message);
      throw error;
    }
  }

  liveFrame(query) {
    const after = Number(query.get('epoch')) === this.liveEpoch ? readSequence(query.get('after')) : 0;
    return { frame: callAddon(() => this.addon.getLatestFrame(after)), epoch: this.liveEpoch };
  }

  playbackFrame(query) {
    if (this.opener.busy) return { frame: null, epoch: this.playbackEpoch };
    const after = Number(query.get('epoch')) === this.playbackEpoch ? readSequence(query.get('after')) : 0;
    return { frame: callAddon(() => this.addon.getLatestPlaybackFrame(after)), epoch: this.playbackEpoch };
  }

  timeline() {
    this.requirePlaybackIdleOpener();
    const generation = this.opener.generation;
    if (!this.timelineCache || this.timelineCache.generation !== generation) {
      const entries = callAddon(() => this.addon.getPlaybackTimeline());
      this.timelineCache = { generation, timeline: compactTimeline(entries) };
    }
    return { generation, ...this.timelineCache.timeline };
  }

  // ---- commands ----------------------------------------------------------

  openCamera(body) {
    const serial = requireString(body, 'serial');
    this.liveEpoch += 1;
    this.camera = null;
    try {
      this.camera = callAddon(() => this.addon.openCamera(serial));
    } finally {
      this.endRecordingWatch();
    }
    return { camera: this.camera };
  }

  closeCamera() {
    this.liveEpoch += 1;
    try {
      callAddon(() => this.addon.closeCamera());
    } finally {
      this.endRecordingWatch();
    }
    this.camera = null;
    return { closed: true };
  }

  startLive() {
    this.liveEpoch += 1;
    return { streaming: callAddon(() => this.addon.startLive()) };
  }

  stopLive() {
    this.liveEpoch += 1;
    try {
      callAddon(() => this.addon.stopLive());
    } finally {
      this.endRecordingWatch();
    }
    return { streaming: false };
  }

  // Records to a new file `name` in the recordings folder. The file is
  // created here, exclusively, in a private folder, before the driver is
  // asked to write it, and put at its name when the recording ends (see
  // recording_destination.js); a refusal removes it again.
  startRecording(body) {
    if (!this.camera) throw new HttpError(409, 'no camera is open');
    const live = callAddon(() => this.addon.getStatus());
    if (live.recording) throw new HttpError(409, `already recording${this.recordingPath ? ` to ${path.basename(this.recordingPath)}` : ''}: stop that recording first`);
    let target;
    try {
      target = this.library.destination.create(withRecordingExtension(body.name));
    } catch (error) {
      throw new HttpError(400, errorMessage(error));
    }
    let recording = false;
    try {
      recording = callAddon(() => this.addon.startRecording(target.writingPath));
    } finally {
      if (!recording) target.discard();
    }
    if (!recording) throw new HttpError(409, `the camera refused to record to ${target.file}`);
    if (!target.stillOurs()) {
      // Something replaced the file between its creation and the driver's
      // open: whatever the driver opened is not ours to fill.
      callAddon(() => this.addon.stopRecording());
      target.close();
      throw new HttpError(409, `${target.writingPath} was replaced while the recording started; the recording was stopped`);
    }
    this.monitor.start(target);
    return { recording, path: target.file };
  }

  // Answers where the recording now is, and a `problem` when it could not
  // be put at its own name.
  stopRecording() {
    let ended = null;
    try {
      callAddon(() => this.addon.stopRecording());
    } finally {
      ended = this.endRecordingWatch();
    }
    return { recording: false, path: ended ? ended.file : null, ...(ended && ended.problem ? { problem: ended.problem } : {}) };
  }

  sensor() {
    return this.camera ? { width: this.camera.width, height: this.camera.height } : null;
  }

  setParam(body) {
    const name = requireString(body, 'name');
    const { value } = body;
    if (!['number', 'boolean', 'string'].includes(typeof value) || (typeof value === 'number' && !Number.isFinite(value))) {
      throw new HttpError(400, '"value" must be a finite number, a boolean or a string');
    }
    const accepted = callAddon(() => this.addon.setParam(name, value));
    if (accepted) return { accepted };
    const params = callAddon(() => this.addon.listParams());
    return { accepted, reason: explainParamRefusal({ params, name, value, sensor: this.sensor() }) };
  }

  // The region of interest as one rectangle {x, y, width, height}.
  setRegion(body) {
    const region = {};
    for (const key of ['x', 'y', 'width', 'height']) region[key] = requireInteger(body, key);
    return { applied: this.applyRegion(region, true) };
  }

  // No region: the whole sensor, and the region switched off.
  clearRegion() {
    const sensor = this.sensor();
    if (!sensor) throw new HttpError(409, 'no camera is open');
    return { applied: this.applyRegion({ x: 0, y: 0, width: sensor.width, height: sensor.height }, false) };
  }

  applyRegion(region, enabled) {
    const sensor = this.sensor();
    if (!sensor) throw new HttpError(409, 'no camera is open');
    try {
      return applyRegion(this.addon, region, sensor, { enabled });
    } catch (error) {
      throw error instanceof RegionError ? new HttpError(error.status, error.message) : new HttpError(409, errorMessage(error));
    }
  }

  // Answers at once with the job; the page polls status for its end.
  openPlayback(body) {
    const requested = requireString(body, 'path');
    if (requested.includes('\0')) throw new HttpError(400, 'invalid file path');
    let finished;
    try {
      finished = this.opener.open(path.resolve(requested));
    } catch (error) {
      throw new HttpError(409, errorMessage(error));
    }
    this.playbackEpoch += 1;
    finished.then((job) => {
      this.playbackEpoch += 1;
      this.timelineCache = null;
      if (job.opened && this.recentFiles) this.recentFiles.remember(job.eventFilePath);
    });
    return { opening: this.opener.describe() };
  }

  setPlaybackState(body) {
    this.requirePlaybackIdleOpener();
    const state = requireString(body, 'state');
    if (!PLAYBACK_STATES.includes(state)) throw new HttpError(400, `unsupported playback state: ${state}`);
    const hasPosition = body.positionUs !== undefined && body.positionUs !== null;
    const positionUs = hasPosition ? requireNumber(body, 'positionUs') : undefined;
    const ok = callAddon(() => (hasPosition ? this.addon.setPlaybackState(state, positionUs) : this.addon.setPlaybackState(state)));
    return { ok };
  }

  stepPlayback(body) {
    this.requirePlaybackIdleOpener();
    const direction = requireNumber(body, 'direction');
    return { stepped: callAddon(() => this.addon.stepPlaybackFrame(direction)) };
  }

  setPlaybackSpeed(body) {
    this.requirePlaybackIdleOpener();
    const speed = requireNumber(body, 'speed');
    return { ok: callAddon(() => this.addon.setPlaybackSpeed(speed)) };
  }

  // The addon keeps a new window for the next frame; a player that is not
  // playing would show the old one until then. So a file that stands still
  // is drawn again at once, with the new window ending where the frame
  // shown ends (its position stays, unless the window then reaches back
  // before the file's start) and the player paused there.
  setPlaybackAccumulation(body) {
    this.requirePlaybackIdleOpener();
    const windowUs = requireNumber(body, 'windowUs');
    const ok = callAddon(() => this.addon.setPlaybackAccumulation(windowUs));
    const playback = callAddon(() => this.addon.getPlaybackStatus());
    if (!playback.loaded || playback.playing) return { ok, rendered: false };
    const fromUs = Math.max(playback.startTimestampUs, playback.currentTimestampUs - playback.accumulationUs);
    callAddon(() => this.addon.setPlaybackState('pause', fromUs));
    return { ok, rendered: true };
  }

  // ---- bookmarks of the loaded file ----------------------------------------

  bookmarkedFile() {
    const file = this.opener.busy ? null : this.opener.loaded && this.opener.loaded.eventFilePath;
    if (!file) throw new HttpError(409, 'no playback file is open');
    return file;
  }

  bookmarkCall(body) {
    try {
      return body();
    } catch (error) {
      if (error instanceof BookmarkError) throw new HttpError(error.status, error.message);
      throw error;
    }
  }

  listBookmarks() {
    const file = this.bookmarkedFile();
    return { file, kept: this.bookmarks.kept, bookmarks: this.bookmarks.list(file) };
  }

  addBookmark(body) {
    const file = this.bookmarkedFile();
    const bookmark = this.bookmarkCall(() => this.bookmarks.add(file, { name: body.name, timestampUs: body.timestampUs }));
    return { bookmark, ...this.listBookmarks() };
  }

  renameBookmark(body) {
    const file = this.bookmarkedFile();
    this.bookmarkCall(() => this.bookmarks.rename(file, requireString(body, 'id'), body.name));
    return this.listBookmarks();
  }

  removeBookmark(body) {
    const file = this.bookmarkedFile();
    this.bookmarkCall(() => this.bookmarks.remove(file, requireString(body, 'id')));
    return this.listBookmarks();
  }

  // ---- the loaded file: what quorvel-info says of it, saving a range ---------

  // What quorvel-info found in the loaded file: { state: 'none' } without
  // one, else { file, state: 'reading' | 'ready' | 'failed', info?, error? }.
  // The first question after an open starts the reading; it runs beside the
  // playback, a process of its own.
  fileAbout() {
    if (this.opener.busy || !this.opener.loaded) return { state: 'none' };
    if (!this.tools) return { state: 'failed', file: this.opener.loaded.eventFilePath, error: 'the command-line tools (quorvel-info) are not built' };
    const generation = this.opener.generation;
    const file = this.opener.loaded.eventFilePath;
    if (!this.about || this.about.generation !== generation) {
      if (this.about) this.about.controller.abort();
      const controller = new AbortController();
      const about = { generation, file, state: 'reading', controller };
      this.about = about;
      this.tools.info(file, { signal: controller.signal }).then(
        (info) => Object.assign(about, { state: 'ready', info }),
        (error) => Object.assign(about, { state: 'failed', error: errorMessage(error) }),
      );
    }
    const { state, info, error } = this.about;
    return { file, state, ...(info ? { info } : {}), ...(error ? { error } : {}) };
  }

  // Writes [fromUs, toUs] of the loaded file into the recordings folder as
  // `name` in `format` (range_saving.js); answers when the file is whole.
  async saveRange(body) {
    this.requirePlaybackIdleOpener();
    const loaded = this.opener.loaded;
    if (!loaded) throw new HttpError(409, 'no playback file is open');
    if (!this.tools) throw new HttpError(503, 'saving a range needs the command-line tools (quorvel-convert), which this build does not have');
    if (this.saving) throw new HttpError(409, `${this.saving} is being saved: wait for it to end`);
    let request;
    try {
      request = readSaveRequest(body, { recordingsDir: this.library.recordingsDir, ...loaded });
    } catch (error) {
      if (error instanceof SaveError) throw new HttpError(error.status, error.message);
      throw error;
    }
    this.saving = body.name;
    try {
      await fs.promises.mkdir(this.library.recordingsDir, { recursive: true });
      const { summary } = await this.tools.convert({ input: loaded.eventFilePath, output: request.output, format: request.format.id, fromUs: request.fromUs, toUs: request.toUs });
      return { saved: request.output, name: body.name, format: request.format.label, summary };
    } catch (error) {
      const message = errorMessage(error);
      if (/exists: give --force|something is at that name/.test(message)) {
        throw new HttpError(409, `"${body.name}" is taken in the recordings folder: choose another name`);
      }
      throw new HttpError(409, `the range could not be saved: ${message}`);
    } finally {
      this.saving = null;
    }
  }

  saveFormats() {
    return { formats: SAVE_FORMATS, available: Boolean(this.tools) };
  }

  // ---- a pixel's events (see pixel_events.js) --------------------------------

  async pixelEventsOf(query) {
    this.requirePlaybackIdleOpener();
    const loaded = this.opener.loaded;
    if (!loaded) throw new HttpError(409, 'no playback file is open');
    let request;
    try {
      request = readPixelRequest(query, loaded);
    } catch (error) {
      if (error instanceof PixelEventsError) throw new HttpError(error.status, error.message);
      throw error;
    }
    if (!this.pixelEvents) throw new HttpError(503, NOT_AVAILABLE);
    // The pointer moves on: only the newest question is worth an answer.
    if (this.pixelRequest) this.pixelRequest.abort();
    const controller = new AbortController();
    this.pixelRequest = controller;
    try {
      const answer = await this.pixelEvents({ file: loaded.eventFilePath, ...request, signal: controller.signal });
      if (controller.signal.aborted) throw new HttpError(409, 'a newer pixel was asked for');
      return checkedAnswer(answer, request);
    } catch (error) {
      if (error instanceof HttpError) throw error;
      if (error instanceof PixelEventsError) throw new HttpError(error.status, error.message);
      throw new HttpError(502, `the pixel's events could not be read: ${errorMessage(error)}`);
    } finally {
      if (this.pixelRequest === controller) this.pixelRequest = null;
    }
  }
}

// Method and path to handler; queries get the URLSearchParams, commands the
// parsed body.
const ROUTES = {
  'GET /api/cameras': (api) => api.cameras(),
  'GET /api/status': (api) => api.status(),
  'GET /api/params': (api) => api.params(),
  'GET /api/recordings': (api) => api.recordings(),
  'GET /api/playback/timeline': (api) => api.timeline(),
  'GET /api/playback/pixel-events': (api, body, query) => api.pixelEventsOf(query),
  'GET /api/playback/about': (api) => api.fileAbout(),
  'GET /api/playback/save-formats': (api) => api.saveFormats(),
  'POST /api/playback/save': (api, body) => api.saveRange(body),
  'GET /api/files': (api, body, query) => api.files(query),
  'GET /api/bookmarks': (api) => api.listBookmarks(),
  'POST /api/bookmarks/add': (api, body) => api.addBookmark(body),
  'POST /api/bookmarks/rename': (api, body) => api.renameBookmark(body),
  'POST /api/bookmarks/remove': (api, body) => api.removeBookmark(body),
  'POST /api/camera/open': (api, body) => api.openCamera(body),
  'POST /api/camera/close': (api) => api.closeCamera(),
  'POST /api/live/start': (api) => api.startLive(),
  'POST /api/live/stop': (api) => api.stopLive(),
  'POST /api/recording/start': (api, body) => api.startRecording(body),
  'POST /api/recording/stop': (api) => api.stopRecording(),
  'POST /api/params/set': (api, body) => api.setParam(body),
  'POST /api/roi/set': (api, body) => api.setRegion(body),
  'POST /api/roi/clear': (api) => api.clearRegion(),
  'POST /api/playback/open': (api, body) => api.openPlayback(body),
  'POST /api/playback/state': (api, body) => api.setPlaybackState(body),
  'POST /api/playback/step': (api, body) => api.stepPlayback(body),
  'POST /api/playback/speed': (api, body) => api.setPlaybackSpeed(body),
  'POST /api/playback/accumulation': (api, body) => api.setPlaybackAccumulation(body),
};

const FRAME_ROUTES = {
  '/api/live/frame': (api, query) => api.liveFrame(query),
  '/api/playback/frame': (api, query) => api.playbackFrame(query),
};

module.exports = { ViewerApi, ROUTES, FRAME_ROUTES, compactTimeline };
