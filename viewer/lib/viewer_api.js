'use strict';
// The API the page polls and drives. Every addon call is short, except
// openPlayback, which runs in the opener's worker; while it runs no playback
// call is made here (see playback_opener.js).
const path = require('path');
const { HttpError } = require('./http_util');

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

class ViewerApi {
  constructor({ addon, opener, library }) {
    this.addon = addon;
    this.opener = opener;
    this.library = library;
    this.camera = null; // what openCamera returned, while open
    this.recordingPath = null;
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

  cameras() {
    return { cameras: callAddon(() => this.addon.listCameras()) };
  }

  status() {
    const result = { camera: this.camera, recordingPath: this.recordingPath, liveEpoch: this.liveEpoch };
    try {
      result.live = this.addon.getStatus();
      if (!result.live.recording) this.recordingPath = null;
      result.recordingPath = this.recordingPath;
    } catch (error) {
      result.liveError = errorMessage(error);
    }
    result.opening = this.opener.describe();
    result.playbackEpoch = this.playbackEpoch;
    result.playbackGeneration = this.opener.generation;
    if (!this.opener.busy) {
      try {
        result.playback = this.addon.getPlaybackStatus();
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
    return { files: this.library.list(), suggestedPath: this.library.suggestPath() };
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
    this.recordingPath = null;
    this.camera = callAddon(() => this.addon.openCamera(serial));
    return { camera: this.camera };
  }

  closeCamera() {
    this.liveEpoch += 1;
    callAddon(() => this.addon.closeCamera());
    this.camera = null;
    this.recordingPath = null;
    return { closed: true };
  }

  startLive() {
    this.liveEpoch += 1;
    return { streaming: callAddon(() => this.addon.startLive()) };
  }

  stopLive() {
    this.liveEpoch += 1;
    callAddon(() => this.addon.stopLive());
    this.recordingPath = null;
    return { streaming: false };
  }

  startRecording(body) {
    const target = this.library.resolveRecordingTarget(body.path);
    if (target.error) throw new HttpError(400, target.error);
    const recording = callAddon(() => this.addon.startRecording(target.file));
    if (!recording) throw new HttpError(409, `the camera refused to record to ${target.file}`);
    this.recordingPath = target.file;
    return { recording, path: target.file };
  }

  stopRecording() {
    callAddon(() => this.addon.stopRecording());
    const file = this.recordingPath;
    this.recordingPath = null;
    return { recording: false, path: file };
  }

  setParam(body) {
    const name = requireString(body, 'name');
    const { value } = body;
    if (!['number', 'boolean', 'string'].includes(typeof value) || (typeof value === 'number' && !Number.isFinite(value))) {
      throw new HttpError(400, '"value" must be a finite number, a boolean or a string');
    }
    return { accepted: callAddon(() => this.addon.setParam(name, value)) };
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
    finished.then(() => {
      this.playbackEpoch += 1;
      this.timelineCache = null;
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

  setPlaybackAccumulation(body) {
    this.requirePlaybackIdleOpener();
    const windowUs = requireNumber(body, 'windowUs');
    return { ok: callAddon(() => this.addon.setPlaybackAccumulation(windowUs)) };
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
  'POST /api/camera/open': (api, body) => api.openCamera(body),
  'POST /api/camera/close': (api) => api.closeCamera(),
  'POST /api/live/start': (api) => api.startLive(),
  'POST /api/live/stop': (api) => api.stopLive(),
  'POST /api/recording/start': (api, body) => api.startRecording(body),
  'POST /api/recording/stop': (api) => api.stopRecording(),
  'POST /api/params/set': (api, body) => api.setParam(body),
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
