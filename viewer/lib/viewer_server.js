'use strict';
// The viewer's HTTP server: Node's own http module, loopback only. Order of
// checks for every request: Host first (nothing is answered to a foreign
// name, nor to a request naming more than one host), then for POST the
// Origin and the session token, then routing.
const fs = require('fs');
const http = require('http');
const path = require('path');
const { loadAddon, repositoryRoot } = require('./addon');
const { HttpError, send, sendError, sendJson, readJsonBody } = require('./http_util');
const { TOKEN_HEADER, createSessionToken, hostRefusal, isOwnOrigin, tokenMatches } = require('./security');
const { resolvePublicFile, contentTypeOf } = require('./static_files');
const { PlaybackOpener } = require('./playback_opener');
const { explainToolRefusal } = require('./event_file_check');
const { RecordingLibrary } = require('./recordings');
const { RecordingMonitor } = require('./recording_monitor');
const { ViewerApi, ROUTES, FRAME_ROUTES } = require('./viewer_api');
const { FileBrowser } = require('./file_browser');
const { BookmarkStore } = require('./bookmarks');
const { RecentRecordings } = require('./recent_recordings');
const { userCacheFolder } = require('./user_cache');
const { readCameraSettingProblems } = require('./camera_setting_report');

const DEFAULT_PUBLIC_DIR = path.resolve(__dirname, '..', 'public');
const DEFAULT_CACHE_DIR = path.join(repositoryRoot, '.cache');
const TOKEN_PLACEHOLDER = '{{SESSION_TOKEN}}';
// Libraries of the npm registry that the page runs, served from
// node_modules by a fixed table (never a path the request chooses).
const VENDOR_FILES = {
  '/vendor/fix-webm-duration.js': path.join(repositoryRoot, 'node_modules', 'fix-webm-duration', 'fix-webm-duration.js'),
};

const PAGE_POLICY = [
  "default-src 'none'",
  "script-src 'self'",
  "style-src 'self'",
  "img-src 'self' data:",
  "connect-src 'self'",
  "frame-ancestors 'none'",
  "base-uri 'none'",
  "form-action 'none'",
].join('; ');

function sendFrame(response, { frame, epoch }) {
  if (!frame) {
    send(response, 204, null, { 'X-Frame-Epoch': String(epoch) });
    return;
  }
  send(response, 200, Buffer.from(frame.buffer), {
    'Content-Type': 'application/octet-stream',
    'X-Frame-Width': String(frame.width),
    'X-Frame-Height': String(frame.height),
    'X-Frame-Sequence': String(frame.sequence),
    'X-Frame-Timestamp-Us': String(frame.timestampUs),
    'X-Frame-Format': frame.format,
    'X-Frame-Epoch': String(epoch),
  });
}

// A frame request may wait (?wait=<ms>, at most MAX_FRAME_WAIT_MS) for a
// frame newer than the one the page has, so that a frame reaches the page
// within a few milliseconds of being published rather than at its next
// poll. The addon has no call that blocks, so the newest frame is asked
// for again every FRAME_RECHECK_MS; each ask is a compare under the frame's
// mutex, and a frame query never waits for a read.
const MAX_FRAME_WAIT_MS = 500;
const FRAME_RECHECK_MS = 2;

async function waitForFrame(ask, query, request) {
  const waitMs = Math.min(MAX_FRAME_WAIT_MS, Math.max(0, Number(query.get('wait')) || 0));
  const deadline = Date.now() + waitMs;
  let gone = false;
  request.once('close', () => { gone = true; });
  for (;;) {
    const answer = ask();
    if (answer.frame || Date.now() >= deadline || gone) return answer;
    await new Promise((resolve) => setTimeout(resolve, FRAME_RECHECK_MS));
  }
}

function serveStatic(request, response, { publicDir, token }, urlPath) {
  if (request.method !== 'GET' && request.method !== 'HEAD') {
    sendError(response, 405, 'method not allowed');
    return;
  }
  const file = VENDOR_FILES[urlPath] && fs.existsSync(VENDOR_FILES[urlPath]) ? VENDOR_FILES[urlPath] : resolvePublicFile(publicDir, urlPath);
  if (!file) {
    sendError(response, 404, 'not found');
    return;
  }
  let body = fs.readFileSync(file);
  const headers = { 'Content-Type': contentTypeOf(file) };
  if (file.endsWith('.html')) {
    body = Buffer.from(body.toString('utf8').split(TOKEN_PLACEHOLDER).join(token));
    headers['Content-Security-Policy'] = PAGE_POLICY;
  }
  send(response, 200, body, headers);
}

async function serveApi(request, response, context, urlPath, query) {
  const { api, token, port } = context;
  if (request.method === 'POST') {
    if (!isOwnOrigin(request.headers.origin, port())) throw new HttpError(403, 'forbidden: foreign origin');
    if (!tokenMatches(request.headers[TOKEN_HEADER], token)) throw new HttpError(403, 'forbidden: missing or wrong session token');
  }
  if (request.method === 'GET' && FRAME_ROUTES[urlPath]) {
    sendFrame(response, await waitForFrame(() => FRAME_ROUTES[urlPath](api, query), query, request));
    return;
  }
  const route = ROUTES[`${request.method} ${urlPath}`];
  if (!route) {
    const known = Object.keys(ROUTES).some((key) => key.endsWith(` ${urlPath}`)) || FRAME_ROUTES[urlPath];
    throw new HttpError(known ? 405 : 404, known ? 'method not allowed' : 'no such endpoint');
  }
  const body = request.method === 'POST' ? await readJsonBody(request) : undefined;
  sendJson(response, 200, await route(api, body, query));
}

// Creates the viewer server and starts it listening on `host`:`port` (port 0
// picks a free one; read it from server.address() once 'listening' fired).
// Why the driver does not take a file, as quorvel-info says it: the reason
// to show, or null when it opens the file. Asked before the addon's open
// closes the file playing, and again when the addon refused a file anyway.
async function toolsRefusal(tools, file, sizeBytes, signal) {
  const info = await tools.opening(file, { signal });
  return info.read ? null : explainToolRefusal(info.refusal, sizeBytes);
}

// Recordings are saved in `recordingsDir` only; the recent-recordings list
// lives in `cacheDir`. The file browser shows the recordings folder and the
// folders of `fileFolders`; bookmarks and the recently opened files are
// kept in `userCacheDir` (the per-user cache folder; null keeps them in
// memory). `pixelEvents` reads a pixel's events (pixel_events.js);
// `tools` are the command-line tools (command_line_tools.js): whether the
// driver takes a file before the addon is asked, why a file the addon
// refused cannot be read, what a loaded file holds, and saving a range of
// it (null: none of these; files are then looked at by the file system
// alone).
// The returned http.Server carries `server.viewer` = { token, api, opener }.
// Closing the server ends the file-opening worker, whose environment's
// teardown stops playback and closes the camera.
function createViewerServer({
  port = 8080,
  host = '127.0.0.1',
  publicDir = DEFAULT_PUBLIC_DIR,
  cacheDir = DEFAULT_CACHE_DIR,
  samplePath = null,
  recordingsDir = path.join(cacheDir, 'recordings'),
  recordingStallAfterMs,
  fileFolders = [],
  userCacheDir = userCacheFolder(),
  pixelEvents = null,
  tools = null,
  checkCameraSetting = true,
} = {}) {
  const addon = loadAddon();
  const token = createSessionToken();
  const refusal = tools ? (file, sizeBytes, signal) => toolsRefusal(tools, file, sizeBytes, signal) : null;
  const opener = new PlaybackOpener({ explainRefusal: refusal, probe: refusal });
  const library = new RecordingLibrary({ recordingsDir, cacheDir, samplePath });
  const monitor = new RecordingMonitor({ stallAfterMs: recordingStallAfterMs });
  const browser = new FileBrowser([
    { name: 'Recordings', folder: recordingsDir },
    ...fileFolders.map((folder) => ({ name: path.basename(path.resolve(folder)) || folder, folder })),
  ]);
  const viewerCache = userCacheDir ? path.join(userCacheDir, 'viewer') : null;
  const api = new ViewerApi({
    addon,
    opener,
    library,
    monitor,
    browser,
    bookmarks: new BookmarkStore(viewerCache ? path.join(viewerCache, 'bookmarks') : null),
    recentFiles: new RecentRecordings(viewerCache, { fileName: 'recent-files.json', key: 'files' }),
    cameraReport: checkCameraSetting ? readCameraSettingProblems() : null,
    pixelEvents,
    tools,
  });

  // Requests without Host are answered by the Host check below, not by
  // Node's generic 400.
  const server = http.createServer({ requireHostHeader: false });
  const boundPort = () => server.address().port;
  const context = { api, token, publicDir, port: boundPort };

  server.on('request', (request, response) => {
    const refusal = hostRefusal(request.rawHeaders, boundPort());
    if (refusal) {
      sendError(response, refusal.status, refusal.message);
      request.resume();
      return;
    }
    const rawUrl = request.url || '/';
    if (!rawUrl.startsWith('/')) {
      sendError(response, 400, 'bad request target');
      return;
    }
    const queryAt = rawUrl.indexOf('?');
    const urlPath = queryAt < 0 ? rawUrl : rawUrl.slice(0, queryAt);
    const query = new URLSearchParams(queryAt < 0 ? '' : rawUrl.slice(queryAt + 1));
    const handled = urlPath.startsWith('/api/')
      ? serveApi(request, response, context, urlPath, query)
      : Promise.resolve().then(() => serveStatic(request, response, context, urlPath));
    handled.catch((error) => {
      const status = error instanceof HttpError ? error.status : 500;
      if (!response.headersSent) sendError(response, status, error.message || 'internal error');
      else response.destroy();
      request.resume();
    });
  });
  server.on('close', () => {
    api.endRecordingAtClose();
    opener.close().catch(() => {});
  });

  server.viewer = { token, api, opener };
  server.listen(port, host);
  return server;
}

module.exports = { createViewerServer, DEFAULT_CACHE_DIR, TOKEN_PLACEHOLDER };
