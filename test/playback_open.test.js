'use strict';
// openPlayback: the existence check, the order of driver calls, what the
// result holds, and what every failure leaves behind.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { addon, harness } = require('./support/harness');
const { scriptedFile, readerCalls } = require('./support/playback');
const { waitFor, sleep } = require('./support/waiting');

test.beforeEach(() => harness.reset());

const INITIAL_STATUS = {
  loaded: false, playing: false, paused: false, finished: false,
  currentTimestampUs: 0, startTimestampUs: 0, endTimestampUs: 0, durationUs: 0, progress: 0,
  speed: 1, accumulationUs: 33333, effectiveAccumulationUs: 33333, eventsMeps: 0, bandwidthMbps: 0,
};

function thrownBy(fn) {
  try {
    fn();
  } catch (error) {
    return error;
  }
  assert.fail('expected a throw');
}

test('a successful open describes the file, in order, after the driver calls in order', () => {
  const file = scriptedFile('open.raw', { width: 640, height: 480, start: 1000, end: 90000, count: 12345 });
  const result = addon.openPlayback(file, 'colour.rgb');
  assert.deepEqual(Object.entries(result), [
    ['eventFilePath', file], ['rgbFilePath', 'colour.rgb'], ['width', 640], ['height', 480],
    ['startTimestampUs', 1000], ['endTimestampUs', 90000], ['eventCount', 12345],
  ]);
  assert.deepEqual(readerCalls(file).slice(0, 8), [
    'createFileReader', 'isOpen', 'getStartTimestamp', 'getEndTimestamp', 'getEventCount', 'getWidth', 'getHeight',
    'addTriggerCallback',
  ]);
  const status = addon.getPlaybackStatus();
  assert.equal(status.loaded, true);
  assert.deepEqual([status.playing, status.paused, status.finished], [false, false, false]);
  assert.equal(status.currentTimestampUs, 34333);
  assert.equal(addon.getLatestPlaybackFrame().sequence, 1);
});

test('the second argument is taken only as a non-empty string, and never checked', () => {
  const cases = [
    [[], undefined], [[42], undefined], [[''], undefined], [[null], undefined],
    [['/no/such/file.rgb'], '/no/such/file.rgb'],
  ];
  const file = scriptedFile('rgb.raw', {});
  for (const [extra, rgb] of cases) {
    const result = addon.openPlayback(file, ...extra);
    assert.equal(result.rgbFilePath, rgb, `openPlayback(path, ${extra.map(String)})`);
    assert.equal('rgbFilePath' in result, rgb !== undefined);
  }
});

test('what the reader reports is taken as it is, with the end raised to the start', () => {
  const cases = [
    { script: { start: 500, end: 100 }, start: 500, end: 500 },
    { script: { start: 500, end: 900, count: 7, omit: ['getStartTimestamp', 'getEventCount'] }, start: 0, end: 900, count: 0 },
    { script: { start: 500, end: 900, omit: ['getEndTimestamp'] }, start: 500, end: 500 },
  ];
  for (const c of cases) {
    const result = addon.openPlayback(scriptedFile('reports.raw', c.script));
    assert.equal(result.startTimestampUs, c.start);
    assert.equal(result.endTimestampUs, c.end);
    if (c.count !== undefined) assert.equal(result.eventCount, c.count);
  }
});

test('a path in UTF-8 is found and echoed as the caller wrote it', {
  // There the driver takes the path in the ANSI code page, under which the
  // scripted reader (registered by its UTF-8 path) is not found.
  skip: process.platform === 'win32' && 'the driver takes ANSI paths on Windows',
}, () => {
  const file = scriptedFile('été-ñ-文件.raw', { width: 8, height: 8 });
  assert.equal(addon.openPlayback(file).eventFilePath, file);
  assert.ok(readerCalls(file).includes('createFileReader'));
});

test('failures before the reader is asked leave a playing file playing', async () => {
  const playing = scriptedFile('playing.raw', { start: 0, end: 100000000 });
  addon.openPlayback(playing);
  addon.setPlaybackState('play');
  const missing = path.join(path.dirname(playing), 'missing', 'file.raw');
  const cases = [
    [[''], 'playback file not found: '],
    [[undefined], 'playback file not found: '],
    [[missing], `playback file not found: ${missing}`],
    [[path.join(playing, 'under-a-file.raw')], `playback file not found: ${path.join(playing, 'under-a-file.raw')}`],
  ];
  for (const [args, message] of cases) {
    const error = thrownBy(() => addon.openPlayback(...args));
    assert.equal(error.message, message);
    assert.equal(error.code, undefined);
  }
  // A NUL would make the check test a shorter path than the one the reader
  // opens. (Node-API error messages end at the NUL, so only the start of
  // the message reaches JavaScript.)
  const withNul = thrownBy(() => addon.openPlayback(`${playing}\0.raw`));
  assert.equal(withNul.message, `playback file not found: ${playing}`);
  const status = addon.getPlaybackStatus();
  assert.equal(status.playing, true);
  assert.equal(status.loaded, true);
  const sequence = addon.getLatestPlaybackFrame().sequence;
  await waitFor(() => addon.getLatestPlaybackFrame(sequence), 'the worker to keep publishing');
});

test('an existence test that fails for another reason throws the platform error and changes nothing',
  { skip: process.platform === 'win32' && 'symbolic links need privileges on Windows' }, () => {
    const file = scriptedFile('kept.raw', {});
    addon.openPlayback(file);
    const loop = path.join(path.dirname(file), 'loop');
    fs.rmSync(loop, { force: true });
    fs.symlinkSync(loop, loop);
    const error = thrownBy(() => addon.openPlayback(loop));
    assert.ok(!error.message.startsWith('playback file not found'), error.message);
    assert.match(error.message, /symbolic links/);
    assert.ok(error.message.includes(loop), error.message);
    assert.equal(addon.getPlaybackStatus().loaded, true);
    assert.ok(!readerCalls(file).includes('closed'));
  });

test('failures after the reset leave the session idle with the previous file closed', () => {
  const dir = path.dirname(harness.tempFile('anything'));
  const cases = [
    { name: 'no reader for the file', script: { createFails: true }, message: (f) => `failed to open playback file: ${f}` },
    { name: 'the reader is not open', script: { isOpen: false }, message: (f) => `failed to open playback file: ${f}` },
    { name: 'height 0', script: { width: 640, height: 0 }, message: () => 'invalid playback frame size' },
    { name: 'width 0', script: { width: 0, height: 480 }, message: () => 'invalid playback frame size' },
    { name: 'the index fails to read', script: { throws: { readNext: 1 }, end: 100000 }, message: () => 'scripted readNext failure' },
    { name: 'the first seek fails', script: { throws: { seek: 0 } }, message: () => 'scripted seek failure' },
    { name: 'the rewind fails', script: { throws: { seek: 1 } }, message: () => 'scripted seek failure' },
    { name: 'the first frame fails', script: { throws: { readRange: 0 }, end: 100000 }, message: () => 'scripted readRange failure' },
    { name: 'a directory, which no reader opens', directory: true, message: (f) => `failed to open playback file: ${f}` },
  ];
  for (const c of cases) {
    harness.reset();
    const previous = scriptedFile('previous.raw', {});
    addon.openPlayback(previous);
    addon.setPlaybackSpeed(3);
    const file = c.directory ? dir : scriptedFile('failing.raw', c.script);
    const error = thrownBy(() => addon.openPlayback(file));
    assert.equal(error.message, c.message(file), c.name);
    assert.deepEqual(addon.getPlaybackStatus(), INITIAL_STATUS, c.name);
    assert.equal(addon.getLatestPlaybackFrame(), null, c.name);
    assert.deepEqual(addon.getPlaybackTimeline(), [], c.name);
    assert.equal(readerCalls(previous).at(-1), 'closed', c.name);
    if (!c.directory && !c.script.createFails) assert.equal(readerCalls(file).at(-1), 'closed', c.name);
    assert.throws(() => addon.setPlaybackState('play'), { message: 'no playback file is open' }, c.name);
  }
  // Whatever failed, the next open works.
  assert.equal(addon.openPlayback(scriptedFile('good.raw', {})).width, 4);
});

test('an index that fails part way unregisters its trigger callback before the file closes', () => {
  const file = scriptedFile('partial.raw', { end: 100000, throws: { readNext: 1 } });
  assert.throws(() => addon.openPlayback(file), { message: 'scripted readNext failure' });
  assert.deepEqual(readerCalls(file).slice(-2), ['removeTriggerCallback 1', 'closed']);
});

test('messages naming a path of thousands of characters arrive whole', () => {
  const base = path.dirname(harness.tempFile('anything'));
  const deep = path.join(base, ...Array.from({ length: 30 }, (_, i) => `${'d'.repeat(90)}${i}`));
  fs.mkdirSync(deep, { recursive: true });
  const file = path.join(deep, 'long.raw');
  fs.writeFileSync(file, '');
  assert.ok(file.length > 2500);
  // Windows' file functions without the long-path prefix see no such file.
  if (process.platform !== 'win32') {
    harness.addReader(file, { createFails: true });
    assert.throws(() => addon.openPlayback(file), { message: `failed to open playback file: ${file}` });
  }
  const missing = path.join(deep, `${'m'.repeat(200)}.raw`);
  assert.throws(() => addon.openPlayback(missing), { message: `playback file not found: ${missing}` });
});

test('opening a file while another plays stops the worker, closes the old file and starts afresh', async () => {
  const first = scriptedFile('first.raw', { start: 0, end: 100000000 }, [[10, 1, 1, 1]]);
  addon.openPlayback(first);
  addon.setPlaybackSpeed(4);
  addon.setPlaybackAccumulation(1000);
  addon.setPlaybackState('play');
  await waitFor(() => addon.getLatestPlaybackFrame(3), 'a few frames of the first file');

  const second = scriptedFile('second.raw', { width: 2, height: 2, start: 50, end: 1000000 });
  const result = addon.openPlayback(second);
  assert.equal(result.eventFilePath, second);
  const firstCalls = readerCalls(first);
  assert.equal(firstCalls.at(-1), 'closed');
  const status = addon.getPlaybackStatus();
  assert.deepEqual(
    [status.loaded, status.playing, status.paused, status.finished, status.speed, status.accumulationUs],
    [true, false, false, false, 1, 33333]);
  assert.equal(status.currentTimestampUs, 50 + 33333);
  assert.equal(addon.getLatestPlaybackFrame().sequence, 1);
  // No worker outlived the first file: nothing more is read from either.
  await sleep(150);
  assert.deepEqual(readerCalls(first), firstCalls);
  assert.equal(readerCalls(second).filter((c) => c.startsWith('readRange')).length, 1);
  assert.equal(addon.getLatestPlaybackFrame(1), null);
});

// A FIFO opened for reading waits for a writer, for ever if none comes; the
// module then answered nothing more, not even shutdown. Each path is opened
// in a child process with a deadline, so that a regression fails here
// instead of hanging the suite.
test('a FIFO, a device and a socket are refused at once, and the process still shuts down', {
  skip: process.platform === 'win32' ? 'FIFOs, devices and sockets as POSIX paths' : false,
}, async () => {
  const { spawnSync } = require('child_process');
  const net = require('net');
  const dir = path.dirname(harness.tempFile('anything'));
  const fifo = path.join(dir, 'stream.raw');
  spawnSync('mkfifo', [fifo]);
  assert.ok(fs.statSync(fifo).isFIFO(), 'mkfifo made a FIFO');
  const socket = path.join(dir, 'events.sock');
  const server = net.createServer();
  await new Promise((resolve) => server.listen(socket, resolve));
  try {
    for (const file of [fifo, '/dev/zero', '/dev/null', socket]) {
      const child = spawnSync(process.execPath, ['-e', `
        const addon = require(${JSON.stringify(path.join(__dirname, '..'))});
        let message = '';
        try { addon.openPlayback(${JSON.stringify(file)}); } catch (error) { message = error.message; }
        addon.shutdown();
        process.stdout.write(message);
      `], { env: process.env, encoding: 'utf8', timeout: 20000, killSignal: 'SIGKILL' });
      assert.equal(child.signal, null, `${file}: hung (${child.stderr})`);
      assert.equal(child.status, 0, `${file}: ${child.stderr}`);
      assert.equal(child.stdout, `failed to open playback file: ${file}`, file);
    }
  } finally {
    server.close();
  }
});
