'use strict';
// The viewer's server: who it answers (its own loopback Host only), which
// requests may change state (those carrying the page's token), which files
// it serves (its public folder's, nothing else), and how frames and the
// off-thread file opening reach the page.
process.env.QUORVEL_CAMERAS = '[]';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');
const { harness } = require('./support/harness');
const { startViewerServer, request, pageToken, command, waitingFor } = require('./support/viewer_server');
const { waitFor } = require('./support/waiting');
const { parseArguments } = require('../viewer/server');

let viewer;
let token;
let work;
let recordingsDir;
let cacheDir;

test.before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-viewer-server-'));
  recordingsDir = path.join(work, 'recordings');
  cacheDir = path.join(work, 'cache');
  viewer = await startViewerServer({ recordingsDir, cacheDir, recordingStallAfterMs: 300 });
  token = await pageToken(viewer.port);
});
test.after(async () => {
  await viewer.close();
  fs.rmSync(work, { recursive: true, force: true });
});
test.beforeEach(() => harness.reset());

const status = async () => (await request(viewer.port, { path: '/api/status' })).json;

// A path for a scripted reader. The server looks at a file before it asks
// the addon, so the file holds what an EVT 3.0 file begins with.
function scriptedFile(name) {
  const file = harness.tempFile(name);
  fs.writeFileSync(file, '% evt 3.0\n% format EVT3;height=2;width=4\n% end\n');
  return file;
}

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

// Node keeps the first of several Host headers: a request that names us
// first and another host second must not be answered as ours, nor one the
// other way round, in any letter case of the header's name.
test('a request with more than one Host header is refused, whichever comes first', async () => {
  const port = viewer.port;
  const raw = (lines) => new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    let answer = '';
    socket.setEncoding('latin1');
    socket.on('data', (chunk) => { answer += chunk; });
    socket.on('end', () => resolve(answer));
    socket.on('error', reject);
    socket.end(`${lines.join('\r\n')}\r\n\r\n`);
  });
  const own = `127.0.0.1:${port}`;
  const cases = [
    ['ours, then a foreign one', ['Host: ' + own, 'Host: evil.example']],
    ['a foreign one, then ours', ['Host: evil.example', 'Host: ' + own]],
    ['ours twice', ['Host: ' + own, 'Host: ' + own]],
    ['ours, then another name of ours', ['Host: ' + own, `host: localhost:${port}`]],
    ['ours, then an empty one', ['Host: ' + own, 'HOST: ']],
  ];
  for (const [name, hosts] of cases) {
    for (const target of ['/', '/api/status']) {
      const answer = await raw([`GET ${target} HTTP/1.1`, ...hosts, 'Connection: close']);
      assert.match(answer, /^HTTP\/1\.1 400 /, `${name}, ${target}: ${answer.split('\r\n')[0]}`);
      assert.match(answer, /more than one Host header/, name);
      assert.ok(!answer.includes(token), `${name} leaks the token`);
    }
  }
  // One Host header of ours is answered, over the same raw path.
  assert.match(await raw(['GET /api/status HTTP/1.1', `Host: ${own}`, 'Connection: close']), /^HTTP\/1\.1 200 /);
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
  const second = await startViewerServer({ recordingsDir, cacheDir });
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
  const server = await startViewerServer({ publicDir, recordingsDir, cacheDir });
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
  const file = scriptedFile('viewer-open.raw');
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
  }, 'the open to end');
  assert.equal(done.opening.error, undefined);
  assert.equal(done.opening.sizeBytes, fs.statSync(file).size);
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

const openingDone = () => waitFor(async () => {
  const current = await status();
  return current.opening && !current.opening.opening ? current : null;
}, 'the open to end');

// Loads a scripted 4 × 2 file and waits until it is open.
async function loadScriptedFile(name) {
  const file = scriptedFile(name);
  // A minute long, so that it still plays when the test looks.
  harness.addReader(file, { width: 4, height: 2, start: 0, end: 60000000, count: 2, events: [[10, 1, 0, 1], [20, 2, 1, 0]] });
  assert.equal((await command(viewer.port, token, '/api/playback/open', { path: file })).status, 200);
  const done = await openingDone();
  assert.equal(done.playback.loaded, true, `${name} opens`);
  return file;
}

// What the file system tells is looked at without the tools; whether a
// reader takes the content is the tools' to say (viewer_file_tools.test.js).
test('a path that holds no file to read is refused before the addon sees it, and the loaded file stays', { skip: waitingFor('openPlayback', 'getPlaybackStatus', 'setPlaybackState') }, async () => {
  const folder = fs.mkdtempSync(path.join(work, 'bad-files-'));
  const write = (name, bytes) => {
    const file = path.join(folder, name);
    fs.writeFileSync(file, bytes);
    return file;
  };
  const cases = [
    ['a missing file', path.join(folder, 'no-such.raw'), /there is no file at this path/],
    ['a path through a file', path.join(write('plain.raw', 'x'), 'inner.raw'), /a part of this path is a file, not a folder/],
    ['a folder', folder, /this is a folder, not an event file/],
    ['an empty file', write('empty.raw', ''), /the file is empty \(0 bytes\)/],
  ];
  if (process.platform !== 'win32') {
    const fifo = path.join(folder, 'pipe.raw');
    require('child_process').execFileSync('mkfifo', [fifo]);
    cases.push(['a named pipe', fifo, /this is a named pipe, not an event file/]);
  }
  const loaded = await loadScriptedFile('kept.raw');
  assert.equal((await command(viewer.port, token, '/api/playback/state', { state: 'play' })).status, 200);
  const before = await status();
  harness.clearCalls();
  for (const [name, file, reason] of cases) {
    const answer = await command(viewer.port, token, '/api/playback/open', { path: file });
    assert.equal(answer.status, 200, name);
    const done = await openingDone();
    assert.match(done.opening.error, reason, name);
    assert.ok(done.opening.error.startsWith(`cannot open ${path.basename(file)}: `), `${name}: ${done.opening.error}`);
    assert.equal(done.opening.unloaded, false, name);
    assert.equal(done.playback.loaded, true, `${name}: the previous file stays loaded`);
    assert.equal(done.playback.playing, true, `${name}: and keeps playing`);
    assert.equal(done.playbackFile.eventFilePath, loaded, name);
    assert.equal(done.playbackGeneration, before.playbackGeneration, `${name}: nothing for the page to reload`);
  }
  assert.deepEqual(harness.calls().filter((call) => / (createFileReader|isOpen|closed)$/.test(call)), [], 'the driver was never asked, the loaded file never closed');
});

test('files of every format the driver reads pass the look and open', { skip: waitingFor('openPlayback', 'getPlaybackStatus') }, async (t) => {
  // The look at their content is the tools' (when they are built).
  const { findCommandLineTools } = require('../viewer/lib/command_line_tools');
  const tools = findCommandLineTools();
  const looking = tools ? await startViewerServer({ recordingsDir, cacheDir, tools, checkCameraSetting: false }) : viewer;
  if (tools) t.after(() => looking.close());
  const lookingToken = tools ? await pageToken(looking.port) : token;
  const lookingStatus = async () => (await request(looking.port, { path: '/api/status' })).json;
  const { writeText, writeEvt2, writeEvt3, writeDat, writeEvt21, writeAedat4, writeAedat2, writeAedat31, writeEventStream, writeRos2Db3, writeRos2Mcap, writeHdf5 } = require('./support/event_files');
  const events = [[1000, 1, 2, 1], [2000, 3, 1, 0], [40000, 0, 0, 1]];
  const cases = [
    ['text', 'events.csv', writeText],
    ['EVT 2.0', 'events-evt2.raw', writeEvt2],
    ['EVT 3.0', 'events-evt3.raw', writeEvt3],
    ['DAT', 'events.dat', writeDat],
    ['EVT 2.1', 'events-evt21.raw', writeEvt21],
    ['EVT 2.1 named EVT2.1', 'events-evt2.1.raw', (file, content) => writeEvt21(file, { ...content, formatName: 'EVT2.1' })],
    ['AEDAT 4', 'events.aedat4', writeAedat4],
    ['AEDAT 3.1', 'events-31.aedat', (file, content) => writeAedat31(file, { ...content, device: 'Test camera' })],
    ['Event Stream DVS', 'events.es', writeEventStream],
    ['Event Stream ATIS', 'events-atis.es', (file, content) => writeEventStream(file, { ...content, type: 'atis' })],
    // AEDAT 2.0 tells its size only by the chip it names.
    ['AEDAT 2.0', 'events-20.aedat', (file, content) => writeAedat2(file, { ...content, layout: 'dvs128', chip: 'ch.unizh.ini.jaer.chip.retina.DVS128' }), [128, 128]],
    ['ROS 2 bag (SQLite)', 'events.db3', writeRos2Db3],
    ['ROS 2 bag (MCAP)', 'events.mcap', (file, content) => writeRos2Mcap(file, { ...content, compression: 'zstd' })],
    ['HDF5', 'events.h5', writeHdf5],
    ['HDF5 after a user block of 512 bytes', 'events.hdf5', (file, content) => {
      writeHdf5(file, content);
      fs.writeFileSync(file, Buffer.concat([Buffer.alloc(512), fs.readFileSync(file)]));
    }],
  ];
  for (const [name, fileName, write, size = [4, 3]] of cases) {
    const file = path.join(work, fileName);
    write(file, { width: 4, height: 3, events });
    await command(looking.port, lookingToken, '/api/playback/open', { path: file });
    const done = await waitFor(async () => {
      const current = await lookingStatus();
      return current.opening && !current.opening.opening ? current : null;
    }, 'the open to end');
    assert.equal(done.opening.error, undefined, `${name}: ${done.opening.error}`);
    assert.equal(done.playback.loaded, true, name);
    assert.equal(done.playbackFile.eventFilePath, file, name);
    assert.deepEqual([done.playbackFile.width, done.playbackFile.height], size, name);
  }
});

test('a damaged recent-recordings list reads as empty and is written anew', async () => {
  const { RecentRecordings } = require('../viewer/lib/recent_recordings');
  const folder = fs.mkdtempSync(path.join(work, 'recent-'));
  const recent = new RecentRecordings(folder);
  for (const damage of ['{', '[]', '{"recordings": "x"}', '{"recordings": [5, "relative.raw"]}']) {
    fs.writeFileSync(recent.file, damage);
    assert.deepEqual(recent.paths(), [], damage);
  }
  const first = path.join(folder, 'a.raw');
  const second = path.join(folder, 'b.raw');
  recent.remember(first);
  recent.remember(second);
  recent.remember(first);
  assert.deepEqual(recent.paths(), [first, second], 'newest first, no repeats');
  assert.deepEqual(fs.readdirSync(folder), ['recent-recordings.json'], 'no partial file left');
});

test('a file that the addon refuses after closing the loaded one says why and that nothing is loaded now', { skip: waitingFor('openPlayback', 'getPlaybackStatus') }, async () => {
  await loadScriptedFile('before-refusal.raw');
  // '%' lines that name no EVT format may open a DAT or a text file: only
  // the driver can tell, and its open closes the loaded file first.
  const file = path.join(work, 'not-dat.raw');
  fs.writeFileSync(file, Buffer.concat([Buffer.from('% Data file\n'), Buffer.from([0x07, 0x03, 0xff, 0xfe])]));
  await command(viewer.port, token, '/api/playback/open', { path: file });
  const done = await openingDone();
  assert.equal(done.opening.addonError, `failed to open playback file: ${file}`);
  assert.match(done.opening.error, /^cannot open not-dat\.raw: no event-file reader recognised its content \(16 bytes\)/);
  assert.equal(done.opening.unloaded, true);
  assert.equal(done.playback.loaded, false);
  assert.equal(done.playbackFile, null);
});

test('recordings are created by name in the recordings folder, never through an existing file or link', { skip: waitingFor('openCamera', 'startRecording', 'stopRecording', 'getStatus') }, async () => {
  const port = viewer.port;
  harness.addCamera({ serial: 'S1', width: 4, height: 2 });
  await command(port, token, '/api/camera/open', { serial: 'S1' });
  fs.mkdirSync(recordingsDir, { recursive: true });
  const existing = path.join(recordingsDir, 'kept.raw');
  fs.writeFileSync(existing, 'precious');
  const outside = path.join(work, 'outside.raw');
  fs.writeFileSync(outside, 'also precious');
  const linkTarget = path.join(work, 'link-target.raw');
  // Windows lets only privileged users make links, and wine reports a link
  // made that is not there; without links the link cases cannot be set up.
  const linked = (target, name) => {
    const link = path.join(recordingsDir, name);
    try {
      fs.symlinkSync(target, link);
    } catch (error) {
      if (process.platform === 'win32' && error.code === 'EPERM') return false;
      throw error;
    }
    let made = false;
    try {
      made = fs.lstatSync(link).isSymbolicLink();
    } catch {
      made = false;
    }
    if (!made && process.platform !== 'win32') throw new Error(`no link was made at ${link}`);
    return made;
  };
  const links = linked(linkTarget, 'dangling.raw') && linked(outside, 'linked.raw');
  const refused = [
    ['no name', {}, /name is required/],
    ['another file type', { name: 'notes.txt' }, /must end in \.raw/],
    ['a bare extension', { name: '.raw' }, /must end in \.raw/],
    ['a path separator', { name: 'sub/take.raw' }, /path separator/],
    ['a backslash', { name: 'sub\\take.raw' }, /path separator/],
    ['an absolute path', { name: path.join(work, 'absolute.raw') }, /path separator/],
    ['a parent folder', { name: '..' }, /must end in \.raw|"\.\."/],
    ['a name with ..', { name: '..take.raw' }, /"\.\."/],
    ['a control character', { name: 'take\u0007.raw' }, /control characters \(U\+0007\)/],
    ['a line break', { name: 'take\n1.raw' }, /control characters \(U\+000A\)/],
    ['a C1 control character', { name: 'take\u009b.raw' }, /control characters \(U\+009B\)/],
    ['DEL', { name: 'take\u007f.raw' }, /control characters \(U\+007F\)/],
    ['a Windows device name', { name: 'con.raw' }, /device name on Windows \(CON\)/],
    ['a device name in capitals', { name: 'NUL.raw' }, /device name on Windows \(NUL\)/],
    ['a device name with two extensions', { name: 'Com1.take.raw' }, /device name on Windows \(COM1\)/],
    ['a device name with trailing blanks', { name: 'aux .raw' }, /device name on Windows \(AUX\)/],
    ['a device name with a dot and a blank', { name: 'prn. .raw' }, /device name on Windows \(PRN\)/],
    ['a device name with a superscript digit', { name: 'com\u00b9.raw' }, /device name on Windows/],
    ['the console input', { name: 'CONIN$.raw' }, /device name on Windows \(CONIN\$\)/],
    ['a stream of another file', { name: 'take.raw:hidden.raw' }, /Windows does not allow/],
    ['a character Windows refuses', { name: 'take?.raw' }, /Windows does not allow/],
    ['an existing file', { name: 'kept.raw' }, /already exists/],
    ...(links ? [
      ['a dangling link', { name: 'dangling.raw' }, /already exists|is a link/],
      ['a link to an existing file', { name: 'linked.raw' }, /already exists|is a link/],
    ] : []),
  ];
  for (const [name, body, reason] of refused) {
    const answer = await command(port, token, '/api/recording/start', body);
    assert.equal(answer.status, 400, name);
    assert.match(answer.json.error, reason, name);
  }
  assert.equal(fs.readFileSync(existing, 'utf8'), 'precious');
  assert.equal(fs.readFileSync(outside, 'utf8'), 'also precious');
  assert.equal(fs.existsSync(linkTarget), false, 'nothing was written through the dangling link');
  if (links) assert.equal(fs.lstatSync(path.join(recordingsDir, 'dangling.raw')).isSymbolicLink(), true, 'the link is left as it was');
  assert.equal(fs.existsSync(path.join(work, 'absolute.raw')), false);
  assert.equal(fs.existsSync(path.join(recordingsDir, 'sub')), false, 'no folder was made');
  assert.deepEqual(harness.calls('camera S1').filter((call) => call.startsWith('startRecording')), []);

  // The driver is handed a file that the server has just created, in a
  // private folder of its own inside the recordings folder; the recording
  // is put at its name when it ends.
  const started = await command(port, token, '/api/recording/start', { name: 'take-1.raw' });
  assert.equal(started.status, 200);
  const file = path.join(recordingsDir, 'take-1.raw');
  assert.equal(started.json.path, file);
  const asked = harness.calls('camera S1').filter((call) => call.startsWith('startRecording '));
  assert.equal(asked.length, 1);
  const writing = asked[0].slice('startRecording '.length);
  const privateFolder = path.dirname(writing);
  assert.equal(path.basename(writing), 'take-1.raw');
  assert.equal(path.dirname(privateFolder), recordingsDir);
  assert.match(path.basename(privateFolder), /^\.recording-/);
  if (process.platform !== 'win32') assert.equal(fs.lstatSync(privateFolder).mode & 0o777, 0o700, 'the private folder is ours alone');
  assert.ok(fs.lstatSync(writing).isFile());
  assert.equal(fs.existsSync(file), false, 'nothing is at the name before the recording ends');
  const during = await status();
  assert.equal(during.recordingPath, file);
  assert.equal(during.recordingFile.path, file);
  assert.equal(during.recordingFile.sizeBytes, 0);
  assert.equal((await command(port, token, '/api/recording/start', { name: 'take-2.raw' })).status, 409, 'one recording at a time');
  fs.writeFileSync(writing, 'the recorded events');
  const stopped = (await command(port, token, '/api/recording/stop')).json;
  assert.deepEqual(stopped, { recording: false, path: file });
  assert.equal(fs.readFileSync(file, 'utf8'), 'the recorded events');
  assert.equal(fs.existsSync(privateFolder), false, 'the private folder is gone');
  const after = await status();
  assert.equal(after.recordingPath, null);
  assert.equal(after.recordingFile, null);

  const listing = (await request(port, { path: '/api/recordings' })).json;
  assert.equal(listing.folder, recordingsDir);
  assert.ok(listing.files.some((entry) => entry.path === file && entry.kind === 'recording'));
  assert.ok(listing.files.some((entry) => entry.path === existing && entry.kind === 'recording'));
  assert.ok(!fs.existsSync(path.join(recordingsDir, listing.suggestedName)));

  // A server started with another recordings folder still offers the
  // recordings made from the page.
  const elsewhere = await startViewerServer({ recordingsDir: path.join(work, 'other-recordings'), cacheDir });
  try {
    const files = (await request(elsewhere.port, { path: '/api/recordings' })).json.files;
    assert.ok(files.some((entry) => entry.path === file), 'the recent list remembers it');
    assert.ok(!files.some((entry) => entry.path === existing), 'a file only found in the old folder is not');
  } finally {
    await elsewhere.close();
  }
});

test('a recording the camera refuses leaves no file behind', { skip: waitingFor('openCamera', 'startRecording', 'getStatus') }, async () => {
  harness.addCamera({ serial: 'S1', width: 4, height: 2, behaviour: { startRecording: 'fail' } });
  await command(viewer.port, token, '/api/camera/open', { serial: 'S1' });
  const answer = await command(viewer.port, token, '/api/recording/start', { name: 'refused.raw' });
  assert.equal(answer.status, 409);
  assert.match(answer.json.error, /refused to record/);
  assert.equal(fs.existsSync(path.join(recordingsDir, 'refused.raw')), false);
  assert.deepEqual(fs.readdirSync(recordingsDir).filter((name) => name.startsWith('.recording-')), [], 'no private folder is left');
  assert.equal((await status()).recordingFile, null);
});

test('a finished recording is put at its name without replacing what appeared there meanwhile', { skip: waitingFor('openCamera', 'startRecording', 'stopRecording', 'getStatus') }, async () => {
  const port = viewer.port;
  harness.addCamera({ serial: 'S1', width: 4, height: 2 });
  await command(port, token, '/api/camera/open', { serial: 'S1' });
  const outside = path.join(work, 'meanwhile-outside.raw');
  fs.writeFileSync(outside, 'precious');
  const linksWork = (() => {
    const probe = path.join(work, 'probe-link');
    try {
      fs.symlinkSync(outside, probe);
      return fs.lstatSync(probe).isSymbolicLink();
    } catch {
      return false;
    } finally {
      fs.rmSync(probe, { force: true });
    }
  })();
  // What appears at the name while the recording runs, and what must hold
  // of it afterwards.
  const cases = [
    ['a file', (file) => fs.writeFileSync(file, 'someone else\'s'), (file) => fs.readFileSync(file, 'utf8') === 'someone else\'s'],
    ...(linksWork ? [
      ['a link to a file', (file) => fs.symlinkSync(outside, file), (file) => fs.lstatSync(file).isSymbolicLink()],
      ['a dangling link', (file) => fs.symlinkSync(path.join(work, 'meanwhile-target.raw'), file), (file) => fs.lstatSync(file).isSymbolicLink() && !fs.existsSync(path.join(work, 'meanwhile-target.raw'))],
    ] : []),
  ];
  for (const [index, [kind, appear, unchanged]] of cases.entries()) {
    const name = `meanwhile-${index}.raw`;
    const file = path.join(recordingsDir, name);
    assert.equal((await command(port, token, '/api/recording/start', { name })).status, 200, kind);
    const writing = harness.calls('camera S1').filter((call) => call.startsWith('startRecording ')).at(-1).slice('startRecording '.length);
    fs.writeFileSync(writing, `recorded ${index}`);
    appear(file);
    const stopped = (await command(port, token, '/api/recording/stop')).json;
    const saved = path.join(recordingsDir, `meanwhile-${index}-2.raw`);
    assert.equal(stopped.path, saved, kind);
    assert.match(stopped.problem, new RegExp(`${name} was taken meanwhile; the recording was saved as meanwhile-${index}-2\\.raw`), kind);
    assert.equal(fs.readFileSync(saved, 'utf8'), `recorded ${index}`, kind);
    assert.ok(unchanged(file), `${kind} is left as it was`);
    assert.equal(fs.existsSync(path.dirname(writing)), false, kind);
  }
  assert.equal(fs.readFileSync(outside, 'utf8'), 'precious');

  // The private file itself replaced (only we can, but the page is told):
  // nothing is put at the name.
  assert.equal((await command(port, token, '/api/recording/start', { name: 'swapped.raw' })).status, 200);
  const writing = harness.calls('camera S1').filter((call) => call.startsWith('startRecording ')).at(-1).slice('startRecording '.length);
  fs.rmSync(writing);
  fs.writeFileSync(writing, 'not the recording');
  const stopped = (await command(port, token, '/api/recording/stop')).json;
  assert.equal(stopped.path, null);
  assert.match(stopped.problem, /replaced or removed while it was recorded; nothing was put at/);
  assert.equal(fs.existsSync(path.join(recordingsDir, 'swapped.raw')), false);
});

test('a recording whose file stops growing while events arrive is reported as stalled', { skip: waitingFor('openCamera', 'startLive', 'startRecording', 'getStatus') }, async () => {
  // The scripted camera writes nothing: its file stays empty while it
  // reports 2 million events a second.
  harness.addCamera({ serial: 'S1', width: 4, height: 2 });
  await command(viewer.port, token, '/api/camera/open', { serial: 'S1' });
  await command(viewer.port, token, '/api/live/start');
  harness.deliverStatistics('S1', 8 * 1024 * 1024, 2000000);
  assert.equal((await command(viewer.port, token, '/api/recording/start', { name: 'stalled.raw' })).status, 200);
  const first = await status();
  assert.equal(first.recordingFile.stalled, false, 'not before the file had time to grow');
  const stalled = await waitFor(async () => {
    const current = await status();
    return current.recordingFile && current.recordingFile.stalled ? current : null;
  }, 'the recording to be reported stalled');
  assert.equal(stalled.recordingFile.sizeBytes, 0);
  assert.equal(stalled.recordingFile.bytesPerSecond, 0);
  assert.ok(stalled.recordingFile.notGrowingForMs >= 300);
  // Without events a quiet file is no stall.
  harness.deliverStatistics('S1', 0, 0);
  await waitFor(async () => (await status()).recordingFile.stalled === false, 'the stall to clear');
  await command(viewer.port, token, '/api/recording/stop');
});

test('npm start reads its port from --port and its recordings folder from --recordings', () => {
  const cwd = path.join(os.tmpdir(), 'somewhere');
  const cases = [
    [[], { port: 8080 }],
    [['--port', '9000'], { port: 9000 }],
    [['--port=9001'], { port: 9001 }],
    [['--port', '0'], { port: 0 }],
    [['--recordings', 'takes'], { port: 8080, recordingsDir: path.join(cwd, 'takes') }],
    [[`--recordings=${path.join(os.tmpdir(), 'takes')}`, '--port', '9002'], { port: 9002, recordingsDir: path.join(os.tmpdir(), 'takes') }],
  ];
  for (const [argv, expected] of cases) assert.deepEqual(parseArguments(argv, cwd), expected, argv.join(' '));
  for (const argv of [['--port'], ['--port', 'x'], ['--port', '70000'], ['--port', '80.5'], ['--port='], ['--verbose'], ['--recordings'], ['--recordings=']]) {
    assert.throws(() => parseArguments(argv, cwd), /port|argument|recordings/, argv.join(' '));
  }
});
