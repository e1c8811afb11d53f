'use strict';
// The viewer's ways to a file and what it keeps about files: the file
// browser over its folders (never outside them), the per-user cache folder,
// bookmarks kept per file, the files opened lately, and the page's library
// served from node_modules.
process.env.QUORVEL_CAMERAS = '[]';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { harness } = require('./support/harness');
const { startViewerServer, request, pageToken, command, waitingFor } = require('./support/viewer_server');
const { waitFor } = require('./support/waiting');
const { parseArguments } = require('../viewer/server');
const { userCacheFolder } = require('../viewer/lib/user_cache');

let work;
test.before(() => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-viewer-files-'));
});
test.after(() => fs.rmSync(work, { recursive: true, force: true }));
test.beforeEach(() => harness.reset());

// Windows lets only privileged users make links; without them the link
// cases cannot be set up.
function link(target, at) {
  try {
    fs.symlinkSync(target, at);
    return fs.lstatSync(at).isSymbolicLink();
  } catch (error) {
    if (process.platform === 'win32') return false;
    throw error;
  }
}

test('the file browser lists its folders by plain names and refuses every way out of them', async (t) => {
  const recordings = path.join(work, 'browse-recordings');
  const extra = path.join(work, 'browse-extra');
  const outside = path.join(work, 'browse-outside');
  for (const folder of [recordings, path.join(recordings, 'day 1'), extra, outside]) fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(recordings, 'take.raw'), 'x');
  fs.writeFileSync(path.join(recordings, 'notes.md'), 'y');
  fs.writeFileSync(path.join(recordings, 'drive.mcap'), 'm');
  fs.writeFileSync(path.join(recordings, 'dsec.h5'), 'h');
  fs.writeFileSync(path.join(recordings, '.hidden.raw'), 'z');
  fs.writeFileSync(path.join(recordings, 'day 1', 'walk.aedat4'), 'w');
  fs.writeFileSync(path.join(extra, 'events.csv'), '1,2,3,1\n');
  fs.writeFileSync(path.join(outside, 'secret.raw'), 's');
  const links = link(outside, path.join(recordings, 'out')) && link(path.join(outside, 'secret.raw'), path.join(recordings, 'secret.raw'))
    && link(path.join(recordings, 'day 1'), path.join(extra, 'loop'));
  const viewer = await startViewerServer({ recordingsDir: recordings, cacheDir: path.join(work, 'browse-cache'), fileFolders: [extra] });
  t.after(() => viewer.close());
  const list = async (query) => request(viewer.port, { path: `/api/files?${query}` });

  const top = (await list('root=0&path=')).json;
  assert.deepEqual(top.roots.map((root) => [root.index, root.name, root.folder]), [[0, 'Recordings', recordings], [1, 'browse-extra', extra]]);
  assert.deepEqual(top.entries.map((entry) => [entry.name, entry.kind, entry.eventFile ?? null]), [
    ['day 1', 'folder', null],
    ['drive.mcap', 'file', true],
    ['dsec.h5', 'file', true],
    ['notes.md', 'file', false],
    ['take.raw', 'file', true],
  ], 'folders first, dot files and links leading out left out');
  assert.equal(top.entries.find((entry) => entry.name === 'take.raw').file, path.join(fs.realpathSync(recordings), 'take.raw'));
  const inner = (await list(`root=0&path=${encodeURIComponent('day 1')}`)).json;
  assert.deepEqual(inner.entries.map((entry) => [entry.name, entry.path]), [['walk.aedat4', 'day 1/walk.aedat4']]);
  assert.deepEqual((await list('root=1')).json.entries.map((entry) => entry.name), ['events.csv'], 'a link into the other folder leads out of this one');

  const refused = [
    ['the parent folder', 'root=0&path=..', 403, /leaves the folder/],
    ['a parent inside a path', `root=0&path=${encodeURIComponent('day 1/../..')}`, 403, /leaves the folder/],
    ['a parent, percent-encoded', 'root=0&path=%2e%2e', 403, /leaves the folder/],
    ['an absolute path', `root=0&path=${encodeURIComponent(outside)}`, 403, /outside the folders/],
    ['a drive letter', `root=0&path=${encodeURIComponent('C:/Windows')}`, 403, /outside the folders/],
    ['a backslash', `root=0&path=${encodeURIComponent('day 1\\..\\..')}`, 403, /backslash/],
    ['an empty part', `root=0&path=${encodeURIComponent('day 1//walk.aedat4')}`, 403, /empty part/],
    ['a control character', `root=0&path=${encodeURIComponent('day\n1')}`, 400, /control character/],
    ['a missing entry', 'root=0&path=nothing', 404, /there is nothing at nothing/],
    ['a file instead of a folder', 'root=0&path=take.raw', 400, /is a file, not a folder/],
    ['no such folder number', 'root=7', 404, /no folder number 7/],
    ['a folder number that is no number', 'root=first', 404, /no folder number first/],
    ...(links ? [
      ['a link to a folder outside', 'root=0&path=out', 403, /leads outside .* \(through a link\)/],
      ['a path through that link', 'root=0&path=out', 403, /leads outside/],
      ['a link into the other folder', `root=1&path=${encodeURIComponent('loop')}`, 403, /leads outside/],
    ] : []),
  ];
  for (const [name, query, status, reason] of refused) {
    const answer = await list(query);
    assert.equal(answer.status, status, name);
    assert.match(answer.json.error, reason, name);
  }

  // A recordings folder that does not exist yet lists as missing, not as
  // an error.
  const fresh = await startViewerServer({ recordingsDir: path.join(work, 'not-yet'), cacheDir: path.join(work, 'browse-cache') });
  t.after(() => fresh.close());
  const missing = (await request(fresh.port, { path: '/api/files' })).json;
  assert.equal(missing.missing, true);
  assert.deepEqual(missing.entries, []);
});

test('npm start takes --files as often as given', () => {
  const cwd = path.join(os.tmpdir(), 'somewhere');
  assert.deepEqual(parseArguments(['--files', 'a', '--files=/b', '--recordings', 'r'], cwd), {
    port: 8080, fileFolders: [path.join(cwd, 'a'), path.resolve(cwd, '/b')], recordingsDir: path.join(cwd, 'r'),
  });
  for (const argv of [['--files'], ['--files=']]) assert.throws(() => parseArguments(argv, cwd), /--files needs a folder/);
});

test('the per-user cache folder follows the system, QUORVEL_CACHE_DIR moves it and "off" keeps nothing', () => {
  const cases = [
    ['XDG_CACHE_HOME', { XDG_CACHE_HOME: '/var/cache/me' }, 'linux', '/var/cache/me/quorvel'],
    ['a relative XDG_CACHE_HOME is ignored', { XDG_CACHE_HOME: 'cache' }, 'linux', '/home/u/.cache/quorvel'],
    ['no XDG_CACHE_HOME', {}, 'linux', '/home/u/.cache/quorvel'],
    ['LOCALAPPDATA', { LOCALAPPDATA: 'C:\\Users\\u\\AppData\\Local' }, 'win32', 'C:\\Users\\u\\AppData\\Local\\quorvel'],
    ['QUORVEL_CACHE_DIR names the folder itself', { QUORVEL_CACHE_DIR: '/data/qcache', XDG_CACHE_HOME: '/var/cache/me' }, 'linux', path.resolve('/data/qcache')],
    ['a relative QUORVEL_CACHE_DIR is taken from the working folder', { QUORVEL_CACHE_DIR: 'qc' }, 'linux', path.resolve('/work/here', 'qc')],
    ['off', { QUORVEL_CACHE_DIR: 'off' }, 'linux', null],
    ['OFF in capitals', { QUORVEL_CACHE_DIR: ' OFF ' }, 'win32', null],
    ['an empty setting is no setting', { QUORVEL_CACHE_DIR: '', XDG_CACHE_HOME: '/x' }, 'linux', '/x/quorvel'],
  ];
  for (const [name, environment, platform, expected] of cases) {
    const home = platform === 'win32' ? 'C:\\Users\\u' : '/home/u';
    assert.equal(userCacheFolder({ environment, platform, home, cwd: '/work/here' }), expected, name);
  }
});

const openingDone = (port) => waitFor(async () => {
  const current = (await request(port, { path: '/api/status' })).json;
  return current.opening && !current.opening.opening ? current : null;
}, 'the open to end');

// A scripted 4 × 2 file, opened.
async function openScripted(viewer, token, name) {
  const file = harness.tempFile(name);
  fs.writeFileSync(file, '% evt 3.0\n% format EVT3;height=2;width=4\n% end\n');
  harness.addReader(file, { width: 4, height: 2, start: 0, end: 1000000, count: 2, events: [[10, 1, 0, 1], [20, 2, 1, 0]] });
  assert.equal((await command(viewer.port, token, '/api/playback/open', { path: file })).status, 200);
  const done = await openingDone(viewer.port);
  assert.equal(done.playback.loaded, true, `${name} opens`);
  return file;
}

test('bookmarks are kept per file in the cache folder, and only in memory when it is off', { skip: waitingFor('openPlayback', 'getPlaybackStatus') }, async (t) => {
  const userCacheDir = path.join(work, 'user-cache');
  const viewer = await startViewerServer({ recordingsDir: path.join(work, 'bm-recordings'), cacheDir: path.join(work, 'bm-cache'), userCacheDir });
  t.after(() => viewer.close());
  const token = await pageToken(viewer.port);
  const bookmarks = async () => (await request(viewer.port, { path: '/api/bookmarks' })).json;
  assert.equal((await request(viewer.port, { path: '/api/bookmarks' })).status, 409, 'no file, no bookmarks');

  const first = await openScripted(viewer, token, 'bookmarked.raw');
  assert.deepEqual(await bookmarks(), { file: first, kept: true, bookmarks: [] });
  const add = (body) => command(viewer.port, token, '/api/bookmarks/add', body);
  const late = (await add({ name: 'the turn', timestampUs: 800000 })).json.bookmark;
  const early = (await add({ name: '  start of the walk ', timestampUs: 120000.4 })).json.bookmark;
  assert.deepEqual((await bookmarks()).bookmarks, [
    { id: early.id, name: 'start of the walk', timestampUs: 120000 },
    { id: late.id, name: 'the turn', timestampUs: 800000 },
  ], 'in time order, names trimmed, whole microseconds');
  const refused = [
    [{ name: '', timestampUs: 5 }, /needs a name/],
    [{ name: 'x'.repeat(81), timestampUs: 5 }, /at most 80 characters/],
    [{ name: 'a\u0007b', timestampUs: 5 }, /control characters/],
    [{ name: 'ok', timestampUs: -1 }, /needs a time/],
    [{ name: 'ok' }, /needs a time/],
  ];
  for (const [body, reason] of refused) {
    const answer = await add(body);
    assert.equal(answer.status, 400, JSON.stringify(body));
    assert.match(answer.json.error, reason);
  }
  assert.equal((await command(viewer.port, token, '/api/bookmarks/rename', { id: late.id, name: 'the corner' })).status, 200);
  assert.equal((await command(viewer.port, token, '/api/bookmarks/remove', { id: early.id })).status, 200);
  assert.equal((await command(viewer.port, token, '/api/bookmarks/remove', { id: early.id })).status, 400, 'removed once');
  assert.deepEqual((await bookmarks()).bookmarks.map((b) => b.name), ['the corner']);

  // Another file has its own; the first one's come back with it, also for
  // a server started later with the same cache folder.
  await openScripted(viewer, token, 'other.raw');
  assert.deepEqual((await bookmarks()).bookmarks, []);
  const again = await startViewerServer({ recordingsDir: path.join(work, 'bm-recordings'), cacheDir: path.join(work, 'bm-cache'), userCacheDir });
  t.after(() => again.close());
  const againToken = await pageToken(again.port);
  await openScripted(again, againToken, 'bookmarked.raw');
  assert.deepEqual((await request(again.port, { path: '/api/bookmarks' })).json.bookmarks.map((b) => [b.name, b.timestampUs]), [['the corner', 800000]]);
  assert.ok(fs.readdirSync(path.join(userCacheDir, 'viewer', 'bookmarks')).every((name) => /^[0-9a-f]{32}\.json$/.test(name)), 'no partial file left');

  // A damaged store reads as none and is written anew.
  for (const store of fs.readdirSync(path.join(userCacheDir, 'viewer', 'bookmarks'))) fs.writeFileSync(path.join(userCacheDir, 'viewer', 'bookmarks', store), '{"file": 3');
  assert.deepEqual((await request(again.port, { path: '/api/bookmarks' })).json.bookmarks, []);
  assert.equal((await command(again.port, againToken, '/api/bookmarks/add', { name: 'fresh', timestampUs: 1 })).status, 200);

  // Off: they live as long as the server, and nothing is written.
  const memoryOnly = await startViewerServer({ recordingsDir: path.join(work, 'bm-recordings'), cacheDir: path.join(work, 'bm-cache'), userCacheDir: null });
  t.after(() => memoryOnly.close());
  const memoryToken = await pageToken(memoryOnly.port);
  await openScripted(memoryOnly, memoryToken, 'bookmarked.raw');
  const off = (await request(memoryOnly.port, { path: '/api/bookmarks' })).json;
  assert.equal(off.kept, false);
  assert.deepEqual(off.bookmarks, []);
  assert.equal((await command(memoryOnly.port, memoryToken, '/api/bookmarks/add', { name: 'here', timestampUs: 7 })).status, 200);
  assert.deepEqual((await request(memoryOnly.port, { path: '/api/bookmarks' })).json.bookmarks.map((b) => b.name), ['here']);
});

test('the files opened lately are listed, newest first, while they exist', { skip: waitingFor('openPlayback', 'getPlaybackStatus') }, async (t) => {
  const userCacheDir = path.join(work, 'recent-cache');
  const viewer = await startViewerServer({ recordingsDir: path.join(work, 'recent-recordings'), cacheDir: path.join(work, 'recent-repo-cache'), userCacheDir });
  t.after(() => viewer.close());
  const token = await pageToken(viewer.port);
  const first = await openScripted(viewer, token, 'first.raw');
  const second = await openScripted(viewer, token, 'second.raw');
  const recent = async () => (await request(viewer.port, { path: '/api/recordings' })).json.recentFiles.map((file) => file.path);
  assert.deepEqual(await recent(), [second, first]);
  await openScripted(viewer, token, 'first.raw');
  assert.deepEqual(await recent(), [first, second], 'opened again: first again, once');
  // A refused file does not count.
  await command(viewer.port, token, '/api/playback/open', { path: path.join(work, 'no-such.raw') });
  await openingDone(viewer.port);
  assert.deepEqual(await recent(), [first, second]);
  fs.rmSync(second);
  assert.deepEqual(await recent(), [first], 'a file that is gone is not offered');
  assert.ok(fs.existsSync(path.join(userCacheDir, 'viewer', 'recent-files.json')));
});

test('the page\'s WebM library is served from node_modules, and nothing else of it', async (t) => {
  const viewer = await startViewerServer({ recordingsDir: path.join(work, 'vendor-recordings'), cacheDir: path.join(work, 'vendor-cache') });
  t.after(() => viewer.close());
  const library = await request(viewer.port, { path: '/vendor/fix-webm-duration.js' });
  assert.equal(library.status, 200);
  assert.match(library.headers['content-type'], /^text\/javascript/);
  assert.equal(library.body.toString('utf8'), fs.readFileSync(require.resolve('fix-webm-duration/fix-webm-duration.js'), 'utf8'));
  for (const target of ['/vendor/fix-webm-duration.d.ts', '/vendor/../package.json', '/vendor/%2e%2e/package.json', '/node_modules/fix-webm-duration/fix-webm-duration.js', '/vendor/']) {
    assert.equal((await request(viewer.port, { path: target })).status, 404, target);
  }
  const index = (await request(viewer.port, { path: '/' })).body.toString('utf8');
  assert.match(index, /<script src="vendor\/fix-webm-duration\.js"><\/script>/);
});
