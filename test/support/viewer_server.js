'use strict';
// Helpers for the viewer's server tests: a server on a free loopback port,
// and requests whose Host, Origin and token the test chooses.
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const { once } = require('events');
const { createViewerServer } = require('../../viewer/server');
const { loadAddon } = require('../../viewer/lib/addon');

// Harmless calls that tell whether a function of the addon is built yet:
// each fails for another reason (or does nothing) once it is.
const PROBES = {
  listCameras: [],
  openCamera: ['viewer-probe-no-such-camera'],
  startLive: [],
  stopLive: [],
  startRecording: [''],
  stopRecording: [],
  getStatus: [],
  getLatestFrame: [],
  openPlayback: [''],
  getPlaybackStatus: [],
  getPlaybackTimeline: [],
  getLatestPlaybackFrame: [],
  setPlaybackState: ['play'],
  stepPlaybackFrame: [1],
  setPlaybackSpeed: [1],
  setPlaybackAccumulation: [33333],
  listParams: [],
  setParam: ['viewer.probe', 0],
  closeCamera: [],
  shutdown: [],
};

// false when every named function is built, else a skip reason naming those
// that still answer "<name> is not yet available".
function waitingFor(...names) {
  const addon = loadAddon();
  const missing = names.filter((name) => {
    try {
      addon[name](...PROBES[name]);
      return false;
    } catch (error) {
      return /is not yet available$/.test(error.message);
    }
  });
  return missing.length ? `waiting for the addon's ${missing.join(', ')}` : false;
}
const ALL_FUNCTIONS = Object.keys(PROBES);

// A server on a free port. Unless the test names one, its per-user cache
// folder (bookmarks, files opened lately) is a fresh one of its own, never
// the user's, and goes when the server is closed.
async function startViewerServer(options = {}) {
  const ownCache = options.userCacheDir === undefined ? fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-viewer-user-cache-')) : null;
  const server = createViewerServer({ port: 0, host: '127.0.0.1', ...(ownCache ? { userCacheDir: ownCache } : {}), ...options });
  await once(server, 'listening');
  const port = server.address().port;
  return {
    server,
    port,
    origin: `http://127.0.0.1:${port}`,
    userCacheDir: ownCache ?? options.userCacheDir,
    async close() {
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
      if (ownCache) fs.rmSync(ownCache, { recursive: true, force: true });
    },
  };
}

// One request with exactly the headers given. `host` undefined sends
// 127.0.0.1:<port>; null sends no Host header at all.
function request(port, { method = 'GET', path = '/', host, headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const allHeaders = { ...headers };
    if (host !== null) allHeaders.Host = host === undefined ? `127.0.0.1:${port}` : host;
    const payload = body === undefined ? undefined : Buffer.isBuffer(body) ? body : Buffer.from(typeof body === 'string' ? body : JSON.stringify(body));
    if (payload) allHeaders['Content-Length'] = payload.length;
    const outgoing = http.request({ host: '127.0.0.1', port, method, path, headers: allHeaders, setHost: false, agent: false }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => {
        const bytes = Buffer.concat(chunks);
        let json;
        try {
          json = JSON.parse(bytes.toString('utf8'));
        } catch {
          json = undefined;
        }
        resolve({ status: response.statusCode, headers: response.headers, body: bytes, json });
      });
    });
    outgoing.on('error', reject);
    outgoing.end(payload);
  });
}

// The session token as the page gets it: from the served index.html.
async function pageToken(port) {
  const page = await request(port, { path: '/' });
  const match = /<meta name="quorvel-token" content="([0-9a-f]+)">/.exec(page.body.toString('utf8'));
  if (!match) throw new Error('index.html carries no session token');
  return match[1];
}

// A JSON command as the page sends it.
function command(port, token, path, body = {}) {
  return request(port, {
    method: 'POST',
    path,
    headers: { 'Content-Type': 'application/json', 'X-Quorvel-Token': token },
    body,
  });
}

module.exports = { startViewerServer, request, pageToken, command, waitingFor, ALL_FUNCTIONS };
