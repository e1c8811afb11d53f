'use strict';
// The viewer's playback commands beyond the addon's own: a window changed
// while the file stands still is drawn at once; the pixel inspector's
// endpoint (its checks, and the reading it hands to the tools); a recording
// named without an extension; the camera entries the driver skipped.
process.env.QUORVEL_CAMERAS = '[]';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { harness } = require('./support/harness');
const { readSpans } = require('./support/playback');
const { startViewerServer, request, pageToken, command, waitingFor } = require('./support/viewer_server');
const { waitFor } = require('./support/waiting');
const { readCameraSettingProblems } = require('../viewer/lib/camera_setting_report');

let work;
test.before(() => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-viewer-playback-api-'));
});
test.after(() => fs.rmSync(work, { recursive: true, force: true }));
test.beforeEach(() => harness.reset());

async function serve(t, options = {}) {
  const viewer = await startViewerServer({ recordingsDir: path.join(work, 'recordings'), cacheDir: path.join(work, 'cache'), checkCameraSetting: false, ...options });
  t.after(() => viewer.close());
  return { viewer, token: await pageToken(viewer.port) };
}

const status = async (viewer) => (await request(viewer.port, { path: '/api/status' })).json;

// A scripted 8 × 1 file from 1 s to 3 s: an event at pixel x every 100 ms
// (x = its tenth of a second), so a window shows which tenths it covers.
async function openTenths(viewer, token) {
  const file = harness.tempFile('tenths.raw');
  fs.writeFileSync(file, '% evt 3.0\n% format EVT3;height=1;width=8\n% end\n');
  const events = [];
  for (let i = 0; i < 20; i += 1) events.push([1000000 + i * 100000, i % 8, 0, 1]);
  harness.addReader(file, { width: 8, height: 1, start: 1000000, end: 3000000, count: events.length, events });
  await command(viewer.port, token, '/api/playback/open', { path: file });
  const done = await waitFor(async () => {
    const current = await status(viewer);
    return current.opening && !current.opening.opening ? current : null;
  }, 'the open to end');
  assert.equal(done.playback.loaded, true);
  return file;
}

const frameOf = async (viewer, epoch) => {
  const answer = await request(viewer.port, { path: `/api/playback/frame?after=0&epoch=${epoch}` });
  return { sequence: Number(answer.headers['x-frame-sequence']), timestampUs: Number(answer.headers['x-frame-timestamp-us']), bytes: [...answer.body] };
};

test('a window changed while the file stands still is drawn at once, ending where the frame shown ends', { skip: waitingFor('openPlayback', 'setPlaybackState', 'setPlaybackAccumulation') }, async (t) => {
  const { viewer, token } = await serve(t);
  const file = await openTenths(viewer, token);
  // Paused with the frame of [1.5 s, 1.5 s + 33333 µs).
  assert.equal((await command(viewer.port, token, '/api/playback/state', { state: 'pause', positionUs: 1500000 })).status, 200);
  const { playbackEpoch } = await status(viewer);
  const before = await frameOf(viewer, playbackEpoch);
  assert.equal(before.timestampUs, 1533333);
  assert.deepEqual(before.bytes, [0, 0, 0, 0, 0, 2, 0, 0]);
  harness.clearCalls();

  const cases = [
    // [window, read, frame]
    [1, 'readRange 1533332 1', [0, 0, 0, 0, 0, 0, 0, 0]],
    [350000, 'readRange 1183333 350000', [0, 0, 2, 2, 2, 2, 0, 0]],
    // Reaching back before the start: the window starts at the start, so
    // the frame (and the position) end later.
    [1000000, 'readRange 1000000 1000000', [2, 2, 2, 2, 2, 2, 2, 2]],
  ];
  let sequence = before.sequence;
  let positionUs = before.timestampUs;
  for (const [windowUs, read, bytes] of cases) {
    const answer = await command(viewer.port, token, '/api/playback/accumulation', { windowUs });
    assert.deepEqual(answer.json, { ok: true, rendered: true }, `${windowUs} µs`);
    const frame = await frameOf(viewer, playbackEpoch);
    assert.equal(frame.sequence, sequence + 1, `${windowUs} µs: a new frame at once`);
    assert.equal(readSpans(file).at(-1), read, `${windowUs} µs`);
    assert.deepEqual(frame.bytes, bytes, `${windowUs} µs`);
    const after = (await status(viewer)).playback;
    assert.equal(after.paused, true);
    assert.equal(after.currentTimestampUs, Math.max(positionUs, 1000000 + windowUs), `${windowUs} µs: the position stays where it can`);
    ({ sequence } = frame);
    positionUs = after.currentTimestampUs;
  }

  // While playing, the next frame takes the window: nothing is drawn now.
  assert.equal((await command(viewer.port, token, '/api/playback/state', { state: 'play' })).status, 200);
  const playing = await command(viewer.port, token, '/api/playback/accumulation', { windowUs: 20000 });
  assert.deepEqual(playing.json, { ok: true, rendered: false });
  await command(viewer.port, token, '/api/playback/state', { state: 'pause' });
});

test('a pixel\'s events are asked of the reading handed to the server, with the loaded file, the pixel and the span checked', { skip: waitingFor('openPlayback', 'getPlaybackStatus') }, async (t) => {
  const asked = [];
  const pixelEvents = async (question) => {
    asked.push(question);
    if (question.x === 6) throw new Error('the tool stopped');
    return { count: 3, on: 2, off: 1, firstUs: 1200000, lastUs: 1400000, events: [[1200000, 1], [1300000, 0], [1400000, 1]] };
  };
  const { viewer, token } = await serve(t, { pixelEvents });
  const url = (query) => `/api/playback/pixel-events?${query}`;
  assert.equal((await request(viewer.port, { path: url('x=1&y=0&fromUs=1000000&toUs=1100000') })).status, 409, 'no file open');
  const file = await openTenths(viewer, token);

  const answer = await request(viewer.port, { path: url('x=2&y=0&fromUs=1100000&toUs=1500000') });
  assert.equal(answer.status, 200);
  assert.deepEqual(answer.json, {
    x: 2, y: 0, fromUs: 1100000, toUs: 1500000, count: 3, on: 2, off: 1, firstUs: 1200000, lastUs: 1400000,
    events: [[1200000, 1], [1300000, 0], [1400000, 1]], truncated: false,
  });
  assert.equal(asked.length, 1);
  assert.deepEqual({ ...asked[0], signal: undefined }, { file, x: 2, y: 0, fromUs: 1100000, toUs: 1500000, signal: undefined });
  assert.equal(asked[0].signal.aborted, false);

  const refused = [
    ['x outside the sensor', 'x=8&y=0&fromUs=1000000&toUs=1100000', 400, /outside the sensor's 8 × 1 pixels/],
    ['y outside the sensor', 'x=0&y=1&fromUs=1000000&toUs=1100000', 400, /outside the sensor/],
    ['a fraction', 'x=1.5&y=0&fromUs=1000000&toUs=1100000', 400, /"x" must be a whole number/],
    ['a missing end', 'x=1&y=0&fromUs=1000000', 400, /"toUs" must be a whole number/],
    ['a negative start', 'x=1&y=0&fromUs=-5&toUs=1100000', 400, /"fromUs" must be a whole number/],
    ['an end before the start', 'x=1&y=0&fromUs=1200000&toUs=1100000', 400, /must not lie before/],
    ['a span over five seconds', 'x=1&y=0&fromUs=0&toUs=5000001', 400, /at most 5 s/],
    ['a span outside the file', 'x=1&y=0&fromUs=4000000&toUs=4100000', 400, /outside the file/],
    ['a reading that fails', 'x=6&y=0&fromUs=1000000&toUs=1100000', 502, /could not be read: the tool stopped/],
  ];
  for (const [name, query, code, reason] of refused) {
    const refusal = await request(viewer.port, { path: url(query) });
    assert.equal(refusal.status, code, name);
    assert.match(refusal.json.error, reason, name);
  }
  assert.equal(asked.length, 2, 'only the valid questions reached the reading');

  // Without a reading, the endpoint says what it needs.
  const { viewer: bare, token: bareToken } = await serve(t);
  await openTenths(bare, bareToken);
  const missing = await request(bare.port, { path: url('x=2&y=0&fromUs=1100000&toUs=1500000') });
  assert.equal(missing.status, 503);
  assert.match(missing.json.error, /command-line tools \(quorvel-convert\)/);
});

test('a recording named without an extension is saved as .raw', { skip: waitingFor('openCamera', 'startRecording', 'stopRecording', 'getStatus') }, async (t) => {
  const { viewer, token } = await serve(t);
  harness.addCamera({ serial: 'S1', width: 4, height: 2 });
  await command(viewer.port, token, '/api/camera/open', { serial: 'S1' });
  const cases = [
    ['take-3', 'take-3.raw'],
    ['walk in the park', 'walk in the park.raw'],
  ];
  for (const [name, saved] of cases) {
    const started = await command(viewer.port, token, '/api/recording/start', { name });
    assert.equal(started.status, 200, name);
    assert.equal(started.json.path, path.join(work, 'recordings', saved));
    await command(viewer.port, token, '/api/recording/stop');
  }
  // Another extension is still refused, and so is a name that is no name.
  for (const [name, reason] of [['take.txt', /must end in \.raw/], ['take.', /must end in \.raw/], ['.raw', /must end in \.raw/], ['..', /must end in \.raw|"\.\."/]]) {
    const refused = await command(viewer.port, token, '/api/recording/start', { name });
    assert.equal(refused.status, 400, name);
    assert.match(refused.json.error, reason, name);
  }
});

test('the camera entries the driver skips are named with the driver\'s reasons', { skip: waitingFor('listCameras') }, async () => {
  const missing = path.join(work, 'no-such-recording.raw');
  const setting = JSON.stringify([
    { type: 'simulated', serial: 'QV-SIM-OK', width: 64, height: 48 },
    { type: 'replay', serial: 'QV-REPLAY-GONE', path: missing },
    { type: 'telescope', serial: 'QV-ODD' },
    { type: 'simulated', serial: 'QV-SIM-OK' },
  ]);
  const report = await readCameraSettingProblems({ environment: { ...process.env, QUORVEL_CAMERAS: setting } });
  assert.deepEqual(report.problems.map(({ entry, serial, type }) => ({ entry, serial, type })), [
    { entry: 2, serial: 'QV-REPLAY-GONE', type: 'replay' },
    { entry: 3, serial: 'QV-ODD', type: 'telescope' },
    { entry: 4, serial: 'QV-SIM-OK', type: 'simulated' },
  ]);
  assert.ok(report.problems[0].reason.includes(missing), report.problems[0].reason);
  assert.match(report.problems[1].reason, /telescope/);
  assert.match(report.problems[2].reason, /serial QV-SIM-OK of an earlier entry/);
  for (const problem of report.problems) assert.match(problem.text, new RegExp(`^entry ${problem.entry} skipped: `));

  const notJson = await readCameraSettingProblems({ environment: { ...process.env, QUORVEL_CAMERAS: '[{' } });
  assert.deepEqual(notJson.problems.map(({ entry, reason }) => [entry, reason]), [[null, 'not valid JSON']]);
  const clean = await readCameraSettingProblems({ environment: { ...process.env, QUORVEL_CAMERAS: '[]' } });
  assert.deepEqual(clean.problems, []);
});
