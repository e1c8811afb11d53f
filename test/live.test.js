'use strict';
// The live event stream: how batches are drawn and published as frames, how
// getLatestFrame hands them out, and how startLive and stopLive move the
// camera between open and streaming.
const test = require('node:test');
const assert = require('node:assert/strict');
const { addon, harness } = require('./support/harness');
const { openScriptedCamera, latest } = require('./support/live');

test.beforeEach(() => harness.reset());

const ZERO = [0, 0, 0, 0, 0, 0, 0, 0];

test('a frame is published when a batch ends 33000 us or more after the window start', () => {
  // Each case is a run of batches on a fresh 4 x 2 stream; after each batch
  // the newest frame is expected as [sequence, timestampUs] or null.
  const cases = [
    {
      name: '32999 us publishes nothing, 33000 us publishes at the batch end',
      batches: [[[1000, 0, 0, 1], [33999, 1, 0, 1]], [[34000, 2, 0, 1]]],
      expected: [null, [1, 34000]],
    },
    {
      name: 'the next window starts at the completed frame\'s time',
      batches: [[[0, 0, 0, 1], [33000, 0, 0, 1]], [[65999, 1, 0, 1]], [[66000, 1, 0, 1]]],
      expected: [[1, 33000], [1, 33000], [2, 66000]],
    },
    {
      name: 'one batch spanning many windows publishes exactly one frame',
      batches: [
        [[0, 0, 0, 1], [40000, 1, 0, 1], [90000, 2, 0, 1], [200000, 3, 0, 1]],
        [[232999, 0, 1, 1]],
        [[233000, 0, 1, 1]],
      ],
      expected: [[1, 200000], [1, 200000], [2, 233000]],
    },
    {
      name: 'the window starts at the first record of the first batch',
      batches: [[[5000, 0, 0, 1]], [[37999, 0, 0, 1]], [[38000, 0, 0, 1]]],
      expected: [null, null, [1, 38000]],
    },
    {
      name: 'a batch ending before the window start restarts the window at its end',
      batches: [
        [[1000000, 0, 0, 1], [1020000, 1, 0, 1]],
        [[10, 2, 0, 1], [500, 3, 0, 1]],
        [[33499, 0, 1, 1]],
        [[33500, 1, 1, 1]],
      ],
      expected: [null, null, null, [1, 33500]],
    },
    {
      name: 'records outside the frame still count for the time span',
      batches: [[[0, 4, 0, 1], [33000, 0, 2, 1]]],
      expected: [[1, 33000]],
    },
  ];
  for (const { name, batches, expected } of cases) {
    openScriptedCamera();
    batches.forEach((batch, i) => {
      assert.equal(harness.deliverEvents('S1', batch), 1, `${name}: batch ${i} reaches one callback`);
      const frame = latest();
      assert.deepEqual(frame && [frame.sequence, frame.timestampUs], expected[i], `${name}: after batch ${i}`);
    });
  }
});

test('a time reversal empties the frame being drawn and publishes nothing', () => {
  openScriptedCamera();
  harness.deliverEvents('S1', [[0, 0, 0, 1], [33000, 0, 0, 1]]);
  harness.deliverEvents('S1', [[40000, 1, 0, 1], [50000, 2, 0, 0]]);
  // The camera's clock restarts: drawn pixels of the current window go, the
  // published frame stays.
  harness.deliverEvents('S1', [[10, 3, 0, 1], [20, 3, 1, 1]]);
  assert.deepEqual(latest(), { sequence: 1, timestampUs: 33000, bytes: [2, 0, 0, 0, 0, 0, 0, 0] });
  harness.deliverEvents('S1', [[33020, 0, 1, 0]]);
  assert.deepEqual(latest(), { sequence: 2, timestampUs: 33020, bytes: [0, 0, 0, 0, 1, 0, 0, 0] });
});

test('drawing: in-frame records only, polarity 1 draws 2, any other value 1, the later record decides', () => {
  const cases = [
    ['(3, 1) of a 4 x 2 frame is byte 7', [[3, 1, 1]], [0, 0, 0, 0, 0, 0, 0, 2]],
    ['x = width and y = height are outside', [[4, 0, 1], [0, 2, 1], [4, 2, 0], [65535, 65535, 1]], ZERO],
    ['polarity 0, 1, 7 and 255', [[0, 0, 0], [1, 0, 1], [2, 0, 7], [3, 0, 255]], [1, 2, 1, 1, 0, 0, 0, 0]],
    ['of two records at one pixel the later decides', [[1, 1, 1], [1, 1, 0], [2, 1, 0], [2, 1, 1]], [0, 0, 0, 0, 0, 1, 2, 0]],
  ];
  for (const [name, records, bytes] of cases) {
    openScriptedCamera();
    // The records in one batch, ended by an out-of-frame record that
    // completes the window.
    harness.deliverEvents('S1', [...records.map(([x, y, p], i) => [i, x, y, p]), [33000, 9, 9, 1]]);
    assert.deepEqual(latest(), { sequence: 1, timestampUs: 33000, bytes }, name);
  }
});

test('a published frame holds every batch of its window and later frames never change its buffer', () => {
  openScriptedCamera();
  harness.deliverEvents('S1', [[0, 0, 0, 1]]);
  harness.deliverEvents('S1', [[10000, 1, 0, 0]]);
  harness.deliverEvents('S1', [[33000, 2, 0, 1]]);
  const first = addon.getLatestFrame();
  assert.deepEqual(Object.keys(first), ['width', 'height', 'sequence', 'timestampUs', 'format', 'buffer']);
  assert.deepEqual([first.width, first.height, first.format], [4, 2, 'luma8-polarity']);
  const firstBytes = [...new Uint8Array(first.buffer)];
  assert.deepEqual(firstBytes, [2, 1, 2, 0, 0, 0, 0, 0]);

  // The next window starts empty.
  harness.deliverEvents('S1', [[66000, 3, 1, 1]]);
  assert.deepEqual(latest(), { sequence: 2, timestampUs: 66000, bytes: [0, 0, 0, 0, 0, 0, 0, 2] });
  assert.deepEqual([...new Uint8Array(first.buffer)], firstBytes);
  assert.notEqual(addon.getLatestFrame().buffer, addon.getLatestFrame().buffer, 'every call hands out a fresh copy');
});

test('getLatestFrame hands out the newest frame only when it is newer than the argument', () => {
  openScriptedCamera();
  assert.equal(addon.getLatestFrame(), null, 'nothing before the first frame');
  harness.deliverEvents('S1', [[0, 0, 0, 1], [33000, 0, 0, 1]]);
  harness.deliverEvents('S1', [[66000, 0, 0, 1]]);
  // The newest frame has sequence 2.
  const cases = [
    [[], 2], [[0], 2], [[1], 2], [[2], null], [[3], null],
    [[-3], 2], [[NaN], 2], [['2'], 2], [[{}], 2], [[undefined], 2],
    [[1.9], 2], [[2.9], null], [[1e30], null], [[Infinity], null], [[-Infinity], 2],
    [[1, 'extra'], 2],
  ];
  for (const [args, sequence] of cases) {
    const frame = addon.getLatestFrame(...args);
    assert.equal(frame && frame.sequence, sequence, `getLatestFrame(${args.map(String).join(', ')})`);
  }
});

test('after stopLive and startLive, sequence numbers start again at 1', () => {
  openScriptedCamera();
  for (const t of [0, 33000, 66000, 99000]) harness.deliverEvents('S1', [[t, 0, 0, 1]]);
  assert.equal(latest().sequence, 3);
  addon.stopLive();
  assert.equal(addon.getLatestFrame(), null);
  assert.equal(addon.startLive(), true);
  harness.deliverEvents('S1', [[5, 1, 0, 0], [33005, 1, 0, 0]]);
  assert.deepEqual(latest(), { sequence: 1, timestampUs: 33005, bytes: [0, 1, 0, 0, 0, 0, 0, 0] });
  // A caller still holding sequence 3 from before sees nothing new until the
  // new sequence passes it.
  assert.equal(addon.getLatestFrame(3), null);
  for (const t of [66005, 99005]) harness.deliverEvents('S1', [[t, 0, 0, 1]]);
  assert.equal(addon.getLatestFrame(3), null);
  harness.deliverEvents('S1', [[132005, 0, 0, 1]]);
  assert.equal(addon.getLatestFrame(3).sequence, 4);
});

test('batches are dropped while the camera is not streaming or its stream failed to start', () => {
  openScriptedCamera({}, { stream: false });
  assert.equal(harness.deliverEvents('S1', [[0, 0, 0, 1], [33000, 0, 0, 1]]), 0, 'no callback before startLive');

  harness.updateCamera('S1', { behaviour: { startStreaming: 'fail' } });
  assert.equal(addon.startLive(), false);
  assert.equal(harness.deliverEvents('S1', [[0, 0, 0, 1], [33000, 0, 0, 1]]), 1, 'the callback stays registered');
  assert.equal(harness.deliverStatistics('S1', 1 << 20, 1000000), true);
  assert.equal(addon.getLatestFrame(), null);
  const status = addon.getStatus();
  assert.deepEqual([status.streaming, status.bandwidthMbps, status.eventsMeps], [false, 0, 0]);
});

test('startLive: what it calls and answers in each state', () => {
  const cases = [
    {
      name: 'while streaming it answers true and calls nothing',
      setup: () => openScriptedCamera(),
      result: true, calls: [], streaming: true,
    },
    {
      name: 'on an open camera it registers both callbacks and starts the stream',
      setup: () => openScriptedCamera({}, { stream: false }),
      result: true, calls: ['setStatisticsCallback', 'addEventCallback', 'startStreaming'], streaming: true,
    },
    {
      name: 'a stream that fails to start answers false',
      setup: () => openScriptedCamera({ behaviour: { startStreaming: 'fail' } }, { stream: false }),
      result: false, calls: ['setStatisticsCallback', 'addEventCallback', 'startStreaming'], streaming: false,
    },
    {
      name: 'a retry after a failed start registers the statistics callback only',
      setup: () => {
        openScriptedCamera({ behaviour: { startStreaming: 'fail' } });
        harness.updateCamera('S1', { behaviour: { startStreaming: 'ok' } });
      },
      result: true, calls: ['setStatisticsCallback', 'startStreaming'], streaming: true,
    },
    {
      name: 'after a failed openCamera it reopens the camera last opened',
      setup: () => {
        openScriptedCamera({}, { stream: false });
        assert.throws(() => addon.openCamera('nope'), { message: 'failed to open Quorvel camera' });
        harness.clearCalls();
      },
      result: true,
      calls: ['open', 'getWidth', 'getHeight', 'setStatisticsCallback', 'addEventCallback', 'startStreaming'],
      streaming: true,
    },
    {
      name: 'with no camera ever opened it throws',
      setup: () => harness.addCamera({ serial: 'S1' }),
      error: 'no Quorvel camera is open', calls: [], streaming: false,
    },
    {
      name: 'after closeCamera it throws: the serial is forgotten',
      setup: () => {
        openScriptedCamera();
        addon.closeCamera();
        harness.clearCalls();
      },
      error: 'no Quorvel camera is open', calls: [], streaming: false,
    },
    {
      name: 'a failing reopen throws the opening message',
      setup: () => {
        openScriptedCamera({}, { stream: false });
        assert.throws(() => addon.openCamera('nope'));
        harness.updateCamera('S1', { behaviour: { open: 'fail' } });
        harness.clearCalls();
      },
      error: 'failed to open Quorvel camera', calls: ['open'], streaming: false,
    },
    {
      name: 'a stream start that throws reaches JavaScript',
      setup: () => openScriptedCamera({ behaviour: { startStreaming: 'throw' } }, { stream: false }),
      error: 'scripted startStreaming failure',
      calls: ['setStatisticsCallback', 'addEventCallback', 'startStreaming'], streaming: false,
    },
  ];
  for (const { name, setup, result, error, calls, streaming } of cases) {
    harness.reset();
    setup();
    if (error) {
      assert.throws(() => addon.startLive(), { message: error }, name);
    } else {
      assert.equal(addon.startLive(), result, name);
    }
    assert.deepEqual(harness.calls('camera S1'), calls, name);
    assert.equal(addon.getStatus().streaming, streaming, name);
  }
});

test('startLive gives a fresh frame of the sensor size before the stream starts', () => {
  openScriptedCamera({ behaviour: { startStreaming: 'fail' } }, { stream: false });
  // Recording starts with a failed stream; events still arrive and draw.
  assert.equal(addon.startRecording('/tmp/quorvel-live.raw'), true);
  harness.deliverEvents('S1', [[0, 0, 0, 1], [33000, 1, 0, 1]]);
  assert.equal(latest().sequence, 1);
  harness.updateCamera('S1', { behaviour: { startStreaming: 'ok' } });
  assert.equal(addon.startLive(), true);
  assert.equal(addon.getLatestFrame(), null);
  harness.deliverEvents('S1', [[100, 3, 1, 0], [33100, 9, 9, 0]]);
  assert.deepEqual(latest(), { sequence: 1, timestampUs: 33100, bytes: [0, 0, 0, 0, 0, 0, 0, 1] });
});

test('stopLive stops recording before the stream, reopens the camera and clears the stream state', () => {
  const cases = [
    {
      name: 'streaming and recording',
      setup: () => {
        openScriptedCamera();
        addon.startRecording('/tmp/quorvel-live.raw');
        harness.clearCalls();
      },
      calls: ['stopRecording', 'stopStreaming', 'close', 'open', 'getWidth', 'getHeight'],
    },
    {
      name: 'streaming',
      setup: () => openScriptedCamera(),
      calls: ['stopStreaming', 'close', 'open', 'getWidth', 'getHeight'],
    },
    {
      name: 'open, not streaming',
      setup: () => openScriptedCamera({}, { stream: false }),
      calls: ['close', 'open', 'getWidth', 'getHeight'],
    },
    {
      // The driver may record although the stream did not start; the
      // recording is still ended before the camera closes.
      name: 'recording on a stream that failed to start',
      setup: () => {
        openScriptedCamera({ behaviour: { startStreaming: 'fail' } }, { stream: false });
        assert.equal(addon.startRecording('/tmp/quorvel-live.raw'), true);
        harness.updateCamera('S1', { behaviour: { startStreaming: 'ok' } });
        harness.clearCalls();
      },
      calls: ['stopRecording', 'close', 'open', 'getWidth', 'getHeight'],
    },
    {
      name: 'failing stops do not keep the camera from being reopened',
      setup: () => {
        openScriptedCamera({ behaviour: { stopRecording: 'throw', stopStreaming: 'throw' } });
        addon.startRecording('/tmp/quorvel-live.raw');
        harness.clearCalls();
      },
      calls: ['stopRecording', 'stopStreaming', 'close', 'open', 'getWidth', 'getHeight'],
    },
  ];
  for (const { name, setup, calls } of cases) {
    setup();
    harness.deliverEvents('S1', [[0, 0, 0, 1], [33000, 0, 0, 1]]);
    harness.deliverStatistics('S1', 1 << 20, 1000000);
    assert.equal(addon.stopLive(), true, name);
    assert.deepEqual(harness.calls('camera S1'), calls, name);
    const status = addon.getStatus();
    assert.deepEqual(
      [status.connected, status.streaming, status.recording, status.bandwidthMbps, status.eventsMeps, status.frameRate],
      [true, false, false, 0, 0, 0], name);
    assert.equal(addon.getLatestFrame(), null, name);
    // The reopened camera object has no callbacks yet; the next startLive
    // registers them with it.
    assert.equal(harness.deliverEvents('S1', [[0, 0, 0, 1]]), 0, name);
    harness.clearCalls();
    harness.updateCamera('S1', { behaviour: { stopRecording: 'ok', stopStreaming: 'ok' } });
    assert.equal(addon.startLive(), true, name);
    assert.deepEqual(harness.calls('camera S1'), ['setStatisticsCallback', 'addEventCallback', 'startStreaming'], name);
  }
});

test('stopLive with no camera ever opened answers true and calls nothing', () => {
  harness.addCamera({ serial: 'S1' });
  assert.equal(addon.stopLive(), true);
  assert.deepEqual(harness.calls(), []);
  assert.equal(addon.getStatus().connected, false);
});

test('a failed reopen in stopLive throws, leaves no camera and keeps the serial for startLive', () => {
  openScriptedCamera();
  harness.deliverEvents('S1', [[0, 0, 0, 1], [33000, 0, 0, 1]]);
  harness.updateCamera('S1', { behaviour: { open: 'fail' } });
  assert.throws(() => addon.stopLive(), { message: 'failed to open Quorvel camera' });
  assert.deepEqual(harness.calls('camera S1'), ['stopStreaming', 'close', 'open']);
  const status = addon.getStatus();
  assert.deepEqual([status.connected, status.streaming, status.recording], [false, false, false]);
  assert.equal('frameWidth' in status, false);
  assert.equal(addon.getLatestFrame(), null);

  harness.updateCamera('S1', { behaviour: { open: 'ok' } });
  harness.clearCalls();
  assert.equal(addon.startLive(), true);
  assert.deepEqual(harness.calls('camera S1'),
    ['open', 'getWidth', 'getHeight', 'setStatisticsCallback', 'addEventCallback', 'startStreaming']);
  harness.deliverEvents('S1', [[0, 0, 0, 1], [33000, 0, 0, 1]]);
  assert.equal(latest().sequence, 1);
});
