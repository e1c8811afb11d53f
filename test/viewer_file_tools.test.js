'use strict';
// The viewer's use of the command-line tools, with the real tools built
// beside the addon: "About this file" (quorvel-info's figures and warnings),
// the reason of a file the addon refused, "Save the marked range as…"
// (quorvel-convert into the recordings folder, under the recordings' name
// rules) and the pixel inspector's events. Files come from the test codec.
process.env.QUORVEL_CAMERAS = '[]';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { harness } = require('./support/harness');
const { writeEvt3, writeRos2Mcap } = require('./support/event_files');
const { startViewerServer, request, pageToken, command } = require('./support/viewer_server');
const { waitFor } = require('./support/waiting');
const { findCommandLineTools, readPixelCsv } = require('../viewer/lib/command_line_tools');

const tools = findCommandLineTools();
const skip = tools ? false : 'the command-line tools are not built beside the addon';

let work;
test.before(() => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-viewer-tools-'));
});
test.after(() => fs.rmSync(work, { recursive: true, force: true }));
test.beforeEach(() => harness.reset());

async function serve(t, name) {
  const recordingsDir = path.join(work, `${name}-recordings`);
  const viewer = await startViewerServer({
    recordingsDir, cacheDir: path.join(work, `${name}-cache`), checkCameraSetting: false, tools,
    pixelEvents: (question) => tools.pixelEvents(question),
  });
  t.after(() => viewer.close());
  return { viewer, token: await pageToken(viewer.port), recordingsDir };
}

const status = async (viewer) => (await request(viewer.port, { path: '/api/status' })).json;

async function open(viewer, token, file) {
  await command(viewer.port, token, '/api/playback/open', { path: file });
  return waitFor(async () => {
    const current = await status(viewer);
    return current.opening && !current.opening.opening ? current : null;
  }, 'the open to end');
}

async function about(viewer) {
  return waitFor(async () => {
    const answer = (await request(viewer.port, { path: '/api/playback/about' })).json;
    return answer.state === 'reading' ? null : answer;
  }, 'quorvel-info on the loaded file', { timeoutMs: 60000 });
}

// 2 s of a 16 × 8 sensor: an event every millisecond, x and y from its
// number, ON for even milliseconds; a trigger on channel 1.
function recording(first = 1000000) {
  const events = [];
  for (let i = 0; i < 2000; i += 1) events.push([first + i * 1000, i % 16, (i >> 4) % 8, i % 2 === 0 ? 1 : 0]);
  return { width: 16, height: 8, events, triggers: [[first + 500500, 1, 1]] };
}

test('"About this file" shows what quorvel-info finds, warnings of a damaged file included', { skip }, async (t) => {
  const { viewer, token } = await serve(t, 'about');
  const clean = path.join(work, 'clean.raw');
  writeEvt3(clean, recording());
  assert.equal((await status(viewer)).playback.loaded, false);
  assert.deepEqual((await request(viewer.port, { path: '/api/playback/about' })).json, { state: 'none' });
  assert.equal((await open(viewer, token, clean)).playback.loaded, true);
  const first = await about(viewer);
  assert.equal(first.state, 'ready', JSON.stringify(first));
  assert.equal(first.file, clean);
  assert.equal(first.info.events, 2000);
  assert.equal(first.info.onEvents, 1000);
  assert.equal(first.info.firstEventUs, 1000000);
  assert.equal(first.info.lastEventUs, 2999000);
  assert.deepEqual(first.info.triggers, [{ channel: 1, count: 1, rising: 1, falling: 0 }]);
  assert.deepEqual(first.info.warnings, []);

  // A valid header, then mostly garbage: words of types the format does
  // not define between the events.
  const header = Buffer.from('% evt 3.0\n% format EVT3;height=8;width=16\n% end\n');
  const words = [0x8000, 0x6000, 0x0001];
  for (let i = 0; i < 4000; i += 1) words.push(i % 4 === 0 ? 0x2000 | (i % 16) : 0xc000 | i % 4096);
  const body = Buffer.alloc(words.length * 2);
  words.forEach((word, i) => body.writeUInt16LE(word, 2 * i));
  const damaged = path.join(work, 'garbage.raw');
  fs.writeFileSync(damaged, Buffer.concat([header, body]));
  assert.equal((await open(viewer, token, damaged)).playback.loaded, true);
  const second = await about(viewer);
  assert.equal(second.file, damaged);
  assert.equal(second.info.damage.damagedBytes, 3000 * 2);
  assert.match(second.info.warnings[0], /^6,000 bytes \(7\d\.\d % of the file\) hold nothing valid; the first at byte \d+/);
});

// A bag of packets of an encoding no reader takes: evt3 packets renamed.
function monoBag(file) {
  const bytes = harness.encodeEventFile('ros2-mcap', { ...recording(), encoding: 'evt3' });
  fs.writeFileSync(file, Buffer.from(bytes.toString('latin1').replaceAll('evt3\0', 'mono\0'), 'latin1'));
  return file;
}

test('a file no reader takes is refused with quorvel-info\'s reason before the addon sees it, and the loaded file plays on', { skip }, async (t) => {
  const { viewer, token } = await serve(t, 'look');
  const folder = fs.mkdtempSync(path.join(work, 'bad-files-'));
  const write = (name, bytes) => {
    const file = path.join(folder, name);
    fs.writeFileSync(file, bytes);
    return file;
  };
  const random = Buffer.alloc(4096);
  for (let i = 0; i < random.length; i += 1) random[i] = (i * 7919 + 13) & 0xff;
  const cases = [
    ['random bytes', write('noise.raw', random), /no event-file reader recognised its content \(4096 bytes\): the header or the data is not one of EVT 2\.0/],
    ['a README', write('README.md', '# The viewer\n\nOpen a file to play it.\n'), /no line of the text file reads as an event/],
    ['an EVT 3.0 header claiming a 0-pixel sensor', write('zero.raw', '% evt 3.0\n% format EVT3;height=0;width=640\n% end\n\u0000\u0000'), /EVT 3\.0 header states a size that is no sensor's/],
    ['an EVT 2.0 header without a size', write('nosize.raw', '% evt 2.0\n% end\n\u0000\u0000\u0000\u0000'), /gives no sensor size/],
    // '%' lines that name no EVT format, as a DAT file may open: a look at
    // the header alone let it through to the addon, which then closed the
    // file playing.
    ['a DAT-like header over garbage', write('not-dat.raw', Buffer.concat([Buffer.from('% Data file\n'), Buffer.from([0x07, 0x03, 0xff, 0xfe])])), /no event-file reader recognised its content \(16 bytes\)/],
    ['a bag of packets no reader decodes', monoBag(path.join(folder, 'mono.mcap')), /"mono"/],
  ];
  const kept = path.join(work, 'kept.raw');
  writeEvt3(kept, recording());
  assert.equal((await open(viewer, token, kept)).playback.loaded, true);
  assert.equal((await command(viewer.port, token, '/api/playback/state', { state: 'play' })).status, 200);
  const before = await status(viewer);
  for (const [name, file, reason] of cases) {
    const done = await open(viewer, token, file);
    assert.match(done.opening.error, reason, name);
    assert.ok(done.opening.error.startsWith(`cannot open ${path.basename(file)}: `), `${name}: ${done.opening.error}`);
    assert.equal(done.opening.addonError, undefined, `${name}: the addon was not asked`);
    assert.equal(done.opening.unloaded, false, name);
    assert.equal(done.playback.loaded, true, `${name}: the previous file stays loaded`);
    assert.equal(done.playback.playing, true, `${name}: and keeps playing`);
    assert.equal(done.playbackFile.eventFilePath, kept, name);
    assert.equal(done.playbackGeneration, before.playbackGeneration, `${name}: nothing for the page to reload`);
  }
});

test('a file the addon refuses when the tool could not tell in time shows the reason quorvel-info gives', { skip }, async (t) => {
  // The look's question fails (as one past its deadline does); the reason
  // of the addon's refusal is asked again.
  let asked = 0;
  const failingOnce = Object.create(tools, {
    opening: { value: (file, options) => (asked++ === 0 ? Promise.reject(new Error('timed out')) : tools.opening(file, options)) },
  });
  const viewer = await startViewerServer({ recordingsDir: path.join(work, 'late-recordings'), cacheDir: path.join(work, 'late-cache'), checkCameraSetting: false, tools: failingOnce });
  t.after(() => viewer.close());
  const token = await pageToken(viewer.port);
  const done = await open(viewer, token, monoBag(path.join(work, 'late-mono.mcap')));
  assert.equal(asked, 2);
  assert.equal(done.playback.loaded, false);
  assert.match(done.opening.addonError, /^failed to open playback file/);
  assert.match(done.opening.reason, /"mono"/, done.opening.reason);
  assert.match(done.opening.error, /^cannot open late-mono\.mcap: .*"mono"/);
});

test('"Save the marked range as…" writes the range into the recordings folder under the recordings\' name rules', { skip }, async (t) => {
  const { viewer, token, recordingsDir } = await serve(t, 'save');
  const file = path.join(work, 'to-save.raw');
  const content = recording();
  writeEvt3(file, content);
  const save = (body) => command(viewer.port, token, '/api/playback/save', body);
  assert.equal((await save({ name: 'x.csv', format: 'csv', fromUs: 0, toUs: 1 })).status, 409, 'no file open');
  await open(viewer, token, file);
  const formats = (await request(viewer.port, { path: '/api/playback/save-formats' })).json;
  assert.equal(formats.available, true);
  assert.deepEqual(formats.formats.map((f) => f.id), ['evt3', 'evt2', 'csv', 'aedat4-lz4', 'aedat4-zstd', 'aedat4-none', 'hdf5', 'hdf5-gzip']);

  // The marks' ends are included.
  const saved = await save({ name: 'part.csv', format: 'csv', fromUs: 1500000, toUs: 1502000 });
  assert.equal(saved.status, 200, JSON.stringify(saved.json));
  assert.equal(saved.json.saved, path.join(recordingsDir, 'part.csv'));
  assert.match(saved.json.summary, /^wrote 3 events/);
  const decoded = harness.decodeEventFile('text', fs.readFileSync(path.join(recordingsDir, 'part.csv')));
  assert.deepEqual(decoded.events, content.events.filter(([tUs]) => tUs >= 1500000 && tUs <= 1502000));
  // EVT 2.0 with its triggers, read back by the codec.
  assert.equal((await save({ name: 'part.evt2', format: 'evt2', fromUs: 1000000, toUs: 2999000 })).status, 200);
  const evt2 = harness.decodeEventFile('evt2', fs.readFileSync(path.join(recordingsDir, 'part.evt2')));
  assert.equal(evt2.events.length, 2000);
  assert.equal(evt2.triggers.length, 1);

  const refused = [
    ['a taken name', { name: 'part.csv', format: 'csv', fromUs: 1500000, toUs: 1600000 }, 409, /"part\.csv" is taken/],
    ['a path', { name: '../part2.csv', format: 'csv', fromUs: 1500000, toUs: 1600000 }, 400, /path separator/],
    ['a device name', { name: 'con.csv', format: 'csv', fromUs: 1500000, toUs: 1600000 }, 400, /device name on Windows/],
    ['the wrong extension', { name: 'part.raw', format: 'csv', fromUs: 1500000, toUs: 1600000 }, 400, /must end in \.csv or \.txt/],
    ['an unknown format', { name: 'part.dat', format: 'dat', fromUs: 1500000, toUs: 1600000 }, 400, /"format" must be one of/],
    ['an end before the start', { name: 'p.csv', format: 'csv', fromUs: 1600000, toUs: 1500000 }, 400, /end lies before its start/],
    ['a range outside the file', { name: 'p.csv', format: 'csv', fromUs: 9000000, toUs: 9100000 }, 400, /outside the file/],
  ];
  for (const [name, body, code, reason] of refused) {
    const answer = await save(body);
    assert.equal(answer.status, code, name);
    assert.match(answer.json.error, reason, name);
  }
  assert.deepEqual(fs.readdirSync(recordingsDir).sort(), ['part.csv', 'part.evt2'], 'nothing else, no partial file');
  assert.equal(fs.readFileSync(path.join(recordingsDir, 'part.csv'), 'utf8').split('\n').length, 6, 'the taken file is as it was');
});

test('the pixel inspector\'s events come from quorvel-convert with the pixel as a 1 x 1 region', { skip }, async (t) => {
  const { viewer, token } = await serve(t, 'pixel');
  const file = path.join(work, 'pixels.raw');
  writeEvt3(file, recording());
  await open(viewer, token, file);
  // Pixel (3, 2) holds events 35, 163, 291, ...: every 128th millisecond.
  const answer = await request(viewer.port, { path: '/api/playback/pixel-events?x=3&y=2&fromUs=1000000&toUs=1300000' });
  assert.equal(answer.status, 200, JSON.stringify(answer.json));
  assert.deepEqual(answer.json, {
    x: 3, y: 2, fromUs: 1000000, toUs: 1300000, count: 3, on: 0, off: 3, firstUs: 1035000, lastUs: 1291000,
    events: [[1035000, 0], [1163000, 0], [1291000, 0]], truncated: false,
  });
  // The span's ends are included; a pixel without events has none.
  const edge = (await request(viewer.port, { path: '/api/playback/pixel-events?x=3&y=2&fromUs=1163000&toUs=1163000' })).json;
  assert.equal(edge.count, 1);
  const quiet = (await request(viewer.port, { path: '/api/playback/pixel-events?x=3&y=2&fromUs=1036000&toUs=1162999' })).json;
  assert.deepEqual([quiet.count, quiet.firstUs, quiet.events], [0, null, []]);
});

test('a CSV the converter wrote reads as a pixel\'s answer, the list cut at 1000 events', () => {
  const lines = ['# width=1 height=1', 't,x,y,p'];
  for (let i = 0; i < 1500; i += 1) lines.push(`${100 + i},0,0,${i % 3 === 0 ? 1 : 0}`);
  const answer = readPixelCsv(`${lines.join('\n')}\n`);
  assert.equal(answer.count, 1500);
  assert.equal(answer.on, 500);
  assert.equal(answer.off, 1000);
  assert.equal(answer.firstUs, 100);
  assert.equal(answer.lastUs, 1599);
  assert.equal(answer.events.length, 1000);
  assert.deepEqual(answer.events[0], [100, 1]);
});
