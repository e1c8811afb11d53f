'use strict';
// The viewer's server: who it answers (its own loopback Host only), which
// requests may change state (those carrying the page's token), which files
// it serves (its public folder's, nothing else), and how frames and the
// off-thread file opening reach the page.
process.env.QUORVEL_CAMERAS = '[]';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { harness } = require('./support/harness');
const { startViewerServer, request, pageToken, command, waitFor, waitingFor } = require('./support/viewer_server');
const { parseArguments } = require('../viewer/server');

let viewer;
let token;
let recordingsDir;

test.before(async () => {
  recordingsDir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-viewer-recordings-'));
  viewer = await startViewerServer({ recordingsDir });
  token = await pageToken(viewer.port);
});
test.after(() => viewer.close());
test.beforeEach(() => harness.reset());

const status = async () => (await request(viewer.port, { path: '/api/status' })).json;

test('answers only requests whose Host is its own loopback address and port', async () => {
  const port = viewer.port;
  const cases = [
    [`127.0.0.1:${port}`, 200],
    [`localhost:${port}`, 200],
    [`LocalHost:${port}`, 200],
    [null, 421],
    ['', 421],
    ['evil.example', 421],
    [`evil.example:${port}`, 421],
    [`localhost.evil.example:${port}`, 421],
    [`127.0.0.1.evil.example:${port}`, 421],
    [`127.0.0.1:${port + 1}`, 421],
    [`127.0.0.1:${port}0`, 421],
    ['127.0.0.1', 421],
    [`[::1]:${port}`, 421],
    [`127.0.0.1:${port}@evil.example`, 421],
  ];
  for (const [host, expected] of cases) {
    const answer = await request(port, { path: '/', host });
    assert.equal(answer.status, expected, `Host ${JSON.stringify(host)}`);
    // A refused page must not carry the token: a rebinding page would read it.
    if (expected !== 200) assert.ok(!answer.body.toString().includes(token), `Host ${JSON.stringify(host)} leaks the token`);
  }
  // The Host check comes before everything: not even the token helps.
  const withToken = await request(port, {
    method: 'POST',
    path: '/api/playback/speed',
    host: `evil.example:${port}`,
    headers: { 'Content-Type': 'application/json', 'X-Quorvel-Token': token },
    body: { speed: 4 },
  });
  assert.equal(withToken.status, 421);
});

test('a state-changing request needs the page\'s token and our own origin, and a refused one changes nothing', { skip: waitingFor('setPlaybackSpeed', 'getPlaybackStatus') }, async () => {
  const port = viewer.port;
  const other = token.replace(/^./, (c) => (c === 'a' ? 'b' : 'a'));
  const refused = [
    ['no token', {}],
    ['an empty token', { 'X-Quorvel-Token': '' }],
    ['a wrong token of the same length', { 'X-Quorvel-Token': other }],
    ['a prefix of the token', { 'X-Quorvel-Token': token.slice(0, 16) }],
    ['the token and more', { 'X-Quorvel-Token': token + '0' }],
    ['the token but a foreign origin', { 'X-Quorvel-Token': token, Origin: 'http://evil.example' }],
    ['the token but an origin on another port', { 'X-Quorvel-Token': token, Origin: `http://127.0.0.1:${port + 1}` }],
  ];
  for (const [name, headers] of refused) {
    const answer = await request(port, {
      method: 'POST',
      path: '/api/playback/speed',
      headers: { 'Content-Type': 'application/json', ...headers },
      body: { speed: 4 },
    });
    assert.equal(answer.status, 403, name);
  }
  const inQuery = await request(port, { method: 'POST', path: `/api/playback/speed?token=${token}`, headers: { 'Content-Type': 'application/json' }, body: { speed: 4 } });
  assert.equal(inQuery.status, 403, 'the token in the query string');
  assert.equal((await status()).playback.speed, 1, 'refused requests changed nothing');

  const accepted = await request(port, {
    method: 'POST',
    path: '/api/playback/speed',
    headers: { 'Content-Type': 'application/json', 'X-Quorvel-Token': token, Origin: `http://localhost:${port}` },
    body: { speed: 4 },
  });
  assert.equal(accepted.status, 200);
  assert.equal((await status()).playback.speed, 4);
  // Queries need no token: the browser keeps their answers from other pages.
  assert.equal((await request(port, { path: '/api/status' })).status, 200);
});

test('every server has a token of its own', async () => {
  const second = await startViewerServer({ recordingsDir });
  try {
    const secondToken = await pageToken(second.port);
    assert.notEqual(secondToken, token);
    assert.match(secondToken, /^[0-9a-f]{64}$/);
    assert.equal((await command(second.port, token, '/api/playback/speed', { speed: 2 })).status, 403);
  } finally {
    await second.close();
  }
});

test('serves its own static files and nothing outside the public folder', async () => {
  const port = viewer.port;
  const notFound = [
    '/../package.json',
    '/../../package.json',
    '/%2e%2e/package.json',
    '/%2e%2e%2fpackage.json',
    '/..%2f..%2fpackage.json',
    '/%2E%2E%2F%2E%2E%2Fviewer%2Fserver.js',
    '/%2e%2e%5cpackage.json',
    '/..\\..\\package.json',
    '/%252e%252e/package.json',
    '/%00index.html',
    '/index.html%00.css',
    '/%E0%A4%A',
    '/server.js',
    '/lib/viewer_server.js',
    '/nothing-here.js',
  ];
  for (const urlPath of notFound) {
    const answer = await request(port, { path: urlPath });
    assert.equal(answer.status, 404, urlPath);
    assert.ok(!answer.body.toString().includes('"devDependencies"'), `${urlPath} served package.json`);
  }

  const page = await request(port, { path: '/' });
  assert.equal(page.status, 200);
  assert.match(page.headers['content-type'], /^text\/html/);
  assert.match(page.headers['content-security-policy'], /script-src 'self'/);
  assert.equal(page.headers['x-content-type-options'], 'nosniff');
  assert.ok(!page.body.toString().includes('{{SESSION_TOKEN}}'), 'the placeholder is replaced');
  for (const [urlPath, type] of [['/app.js', /^text\/javascript/], ['/style.css', /^text\/css/], ['/index.html', /^text\/html/]]) {
    const answer = await request(port, { path: urlPath });
    assert.equal(answer.status, 200, urlPath);
    assert.match(answer.headers['content-type'], type, urlPath);
  }
  assert.equal((await request(port, { method: 'POST', path: '/index.html', headers: { 'X-Quorvel-Token': token } })).status, 405);
});

test('a folder or a link leading out of the public folder is never served', async (t) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-viewer-public-'));
  const publicDir = path.join(root, 'public');
  fs.mkdirSync(path.join(publicDir, 'folder.js'), { recursive: true });
  fs.mkdirSync(path.join(publicDir, 'sub'));
  fs.writeFileSync(path.join(publicDir, 'index.html'), '<p>{{SESSION_TOKEN}}</p>');
  fs.writeFileSync(path.join(publicDir, 'sub', 'inner.css'), 'p {}');
  fs.writeFileSync(path.join(root, 'secret.js'), 'secret');
  fs.writeFileSync(path.join(publicDir, 'notes.txt'), 'not a page file');
  fs.symlinkSync(path.join(root, 'secret.js'), path.join(publicDir, 'link.js'));
  const server = await startViewerServer({ publicDir, recordingsDir });
  t.after(() => server.close());
  const cases = [
    ['/sub', 404],
    ['/sub/', 404],
    ['/folder.js', 404],
    ['/link.js', 404],
    ['/notes.txt', 404],
    ['/sub/inner.css', 200],
    ['/sub/../sub/inner.css', 200],
  ];
  for (const [urlPath, expected] of cases) {
    const answer = await request(server.port, { path: urlPath });
    assert.equal(answer.status, expected, urlPath);
    assert.ok(!answer.body.toString().includes('secret'), urlPath);
  }
});

test('commands refuse bodies that are not small JSON objects of the right shape', async () => {
  const port = viewer.port;
  const headers = { 'X-Quorvel-Token': token };
  const cases = [
    ['not JSON', { path: '/api/camera/open', headers: { ...headers, 'Content-Type': 'application/json' }, body: 'serial=S1' }, 400],
    ['a JSON array', { path: '/api/camera/open', headers: { ...headers, 'Content-Type': 'application/json' }, body: '["S1"]' }, 400],
    ['form encoding', { path: '/api/camera/open', headers: { ...headers, 'Content-Type': 'application/x-www-form-urlencoded' }, body: 'serial=S1' }, 415],
    ['too large', { path: '/api/camera/open', headers: { ...headers, 'Content-Type': 'application/json' }, body: JSON.stringify({ serial: 'x'.repeat(20000) }) }, 413],
    ['a serial that is not a string', { path: '/api/camera/open', headers: { ...headers, 'Content-Type': 'application/json' }, body: { serial: 5 } }, 400],
    ['an unknown playback state', { path: '/api/playback/state', headers: { ...headers, 'Content-Type': 'application/json' }, body: { state: 'jump' } }, 400],
    ['a position that is not a number', { path: '/api/playback/state', headers: { ...headers, 'Content-Type': 'application/json' }, body: { state: 'pause', positionUs: '10' } }, 400],
    ['a parameter value that is an object', { path: '/api/params/set', headers: { ...headers, 'Content-Type': 'application/json' }, body: { name: 'a.b', value: {} } }, 400],
    ['an unknown endpoint', { path: '/api/self-destruct', headers }, 404],
  ];
  for (const [name, options, expected] of cases) {
    const answer = await request(port, { method: 'POST', ...options });
    assert.equal(answer.status, expected, name);
    assert.equal(typeof answer.json.error, 'string', name);
  }
  assert.equal((await request(port, { path: '/api/camera/open' })).status, 405, 'GET on a command');
});

test('live frames travel as bytes, with size, sequence and time in headers, and only when newer', { skip: waitingFor('openCamera', 'startLive', 'getStatus') }, async () => {
  const port = viewer.port;
  // The addon's refusal reaches the page in its own words.
  const missing = await command(port, token, '/api/camera/open', { serial: 'NO-SUCH-CAMERA' });
  assert.equal(missing.status, 409);
  assert.equal(missing.json.error, 'failed to open Quorvel camera');

  harness.addCamera({ serial: 'S1', width: 4, height: 2 });
  assert.equal((await command(port, token, '/api/camera/open', { serial: 'S1' })).status, 200);
  assert.equal((await command(port, token, '/api/live/start')).json.streaming, true);
  const { liveEpoch } = await status();

  const before = await request(port, { path: `/api/live/frame?after=0&epoch=${liveEpoch}` });
  assert.equal(before.status, 204, 'nothing published yet');
  assert.equal(before.headers['x-frame-epoch'], String(liveEpoch));

  harness.deliverEvents('S1', [[0, 1, 1, 1], [33000, 2, 1, 0]]);
  const frame = await request(port, { path: `/api/live/frame?after=0&epoch=${liveEpoch}` });
  assert.equal(frame.status, 200);
  assert.equal(frame.headers['content-type'], 'application/octet-stream');
  assert.equal(frame.headers['x-frame-width'], '4');
  assert.equal(frame.headers['x-frame-height'], '2');
  assert.equal(frame.headers['x-frame-sequence'], '1');
  assert.equal(frame.headers['x-frame-timestamp-us'], '33000');
  assert.equal(frame.headers['x-frame-format'], 'luma8-polarity');
  assert.equal(frame.headers['cache-control'], 'no-store');
  assert.deepEqual([...frame.body], [0, 0, 0, 0, 0, 2, 1, 0]);

  assert.equal((await request(port, { path: `/api/live/frame?after=1&epoch=${liveEpoch}` })).status, 204, 'the page has it already');
  for (const odd of ['after=abc', 'after=-5', 'after=1e400', '']) {
    const answer = await request(port, { path: `/api/live/frame?${odd}&epoch=${liveEpoch}` });
    assert.equal(answer.status, 200, `${odd} reads as "no frame yet"`);
  }

  // Reopening starts the sequence again at 1; a page still holding sequence
  // 1 of the old epoch must get the new frame 1, not wait for a frame 2.
  assert.equal((await command(port, token, '/api/camera/open', { serial: 'S1' })).status, 200);
  await command(port, token, '/api/live/start');
  harness.deliverEvents('S1', [[0, 0, 0, 1], [33000, 3, 0, 1]]);
  const afterReopen = await request(port, { path: `/api/live/frame?after=1&epoch=${liveEpoch}` });
  assert.equal(afterReopen.status, 200);
  assert.equal(afterReopen.headers['x-frame-sequence'], '1');
  assert.notEqual(afterReopen.headers['x-frame-epoch'], String(liveEpoch));
  assert.deepEqual([...afterReopen.body], [2, 0, 0, 2, 0, 0, 0, 0]);
});

test('a file is opened off the main thread: the server keeps answering, then serves its frames and timeline', { skip: waitingFor('openPlayback', 'getPlaybackStatus', 'getLatestPlaybackFrame', 'getPlaybackTimeline') }, async () => {
  const port = viewer.port;
  const file = harness.tempFile('viewer-open.raw');
  harness.addReader(file, {
    width: 4, height: 2, start: 0, end: 100000, count: 2,
    events: [[10, 1, 0, 1], [20, 2, 1, 0]],
    triggers: [[50000, 3, 1], [60000, 4, 0]],
    // The first frame is rendered inside openPlayback with the playback
    // mutex held: a slow read keeps the file "being opened" for a while.
    readRangeDelayMs: 1500,
  });
  const opened = await command(port, token, '/api/playback/open', { path: file });
  assert.equal(opened.status, 200);
  assert.equal(opened.json.opening.opening, true);
  assert.equal(opened.json.opening.sizeBytes, 0);
  assert.equal(opened.json.opening.eventFilePath, file);

  // Meanwhile: status, live queries and refusals of playback commands all
  // answer, because the main thread never waits for the playback mutex.
  const during = await status();
  assert.equal(during.opening.opening, true);
  assert.equal(during.playback, undefined, 'no playback call while the file opens');
  assert.equal((await request(port, { path: '/api/playback/frame?after=0&epoch=0' })).status, 204);
  const busy = await command(port, token, '/api/playback/state', { state: 'play' });
  assert.equal(busy.status, 409);
  assert.match(busy.json.error, /being opened/);
  const second = await command(port, token, '/api/playback/open', { path: file });
  assert.equal(second.status, 409);

  const done = await waitFor(async () => {
    const current = await status();
    return current.opening.opening ? null : current;
  });
  assert.equal(done.opening.error, undefined);
  assert.deepEqual(
    { path: done.opening.opened.eventFilePath, width: done.opening.opened.width, height: done.opening.opened.height, events: done.opening.opened.eventCount },
    { path: file, width: 4, height: 2, events: 2 },
  );
  assert.equal(done.playback.loaded, true);

  const frame = await request(port, { path: `/api/playback/frame?after=0&epoch=${done.playbackEpoch}` });
  assert.equal(frame.status, 200);
  assert.equal(frame.headers['x-frame-sequence'], '1');
  assert.equal(frame.headers['x-frame-width'], '4');
  assert.deepEqual([...frame.body], [0, 2, 0, 0, 0, 0, 1, 0]);
  assert.equal((await request(port, { path: `/api/playback/frame?after=1&epoch=${done.playbackEpoch}` })).status, 204);

  const timeline = (await request(port, { path: '/api/playback/timeline' })).json;
  assert.deepEqual(timeline.sliceEndUs, [33333, 66666, 99999, 100000]);
  assert.deepEqual(timeline.sliceEventCount, [2, 0, 0, 0]);
  assert.deepEqual(timeline.triggers, [{ timestampUs: 50000, triggerId: 3, triggerPolarity: 1 }]);
});

test('a file that cannot be opened is reported on the opening, with the addon\'s message', { skip: waitingFor('openPlayback', 'getPlaybackStatus') }, async () => {
  const missing = path.join(os.tmpdir(), 'quorvel-viewer-no-such-file.raw');
  const answer = await command(viewer.port, token, '/api/playback/open', { path: missing });
  assert.equal(answer.status, 200);
  assert.equal(answer.json.opening.sizeBytes, null);
  const done = await waitFor(async () => {
    const current = await status();
    return current.opening.opening ? null : current;
  });
  assert.equal(done.opening.error, `playback file not found: ${missing}`);
  assert.equal(done.playback.loaded, false);
});

test('recordings go only to new .raw files, and the list offers them', { skip: waitingFor('openCamera', 'startRecording', 'stopRecording', 'getStatus') }, async () => {
  const port = viewer.port;
  harness.addCamera({ serial: 'S1', width: 4, height: 2 });
  await command(port, token, '/api/camera/open', { serial: 'S1' });
  const existing = path.join(recordingsDir, 'kept.raw');
  fs.writeFileSync(existing, 'precious');
  const refused = [
    ['no path', {}],
    ['another file type', { path: 'notes.txt' }],
    ['an existing file', { path: existing }],
    ['an existing file by bare name', { path: 'kept.raw' }],
  ];
  for (const [name, body] of refused) {
    const answer = await command(port, token, '/api/recording/start', body);
    assert.equal(answer.status, 400, name);
  }
  assert.equal(fs.readFileSync(existing, 'utf8'), 'precious');
  assert.deepEqual(harness.calls('camera S1').filter((call) => call.startsWith('startRecording')), []);

  const started = await command(port, token, '/api/recording/start', { path: 'take-1.raw' });
  assert.equal(started.status, 200);
  assert.equal(started.json.path, path.join(recordingsDir, 'take-1.raw'));
  assert.equal((await status()).recordingPath, started.json.path);
  assert.equal((await command(port, token, '/api/recording/stop')).json.path, started.json.path);
  assert.equal((await status()).recordingPath, null);

  const listing = (await request(port, { path: '/api/recordings' })).json;
  assert.ok(listing.files.some((file) => file.path === existing && file.kind === 'recording'));
  assert.equal(path.dirname(listing.suggestedPath), recordingsDir);
  assert.ok(!fs.existsSync(listing.suggestedPath));
});

test('npm start reads its port from --port', () => {
  const cases = [
    [[], 8080],
    [['--port', '9000'], 9000],
    [['--port=9001'], 9001],
    [['--port', '0'], 0],
  ];
  for (const [argv, port] of cases) assert.deepEqual(parseArguments(argv), { port }, argv.join(' '));
  for (const argv of [['--port'], ['--port', 'x'], ['--port', '70000'], ['--port', '80.5'], ['--verbose']]) {
    assert.throws(() => parseArguments(argv), /port|argument/, argv.join(' '));
  }
});
