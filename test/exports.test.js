'use strict';
// The module's face: its twenty functions, how they read arguments, and how
// failures reach JavaScript.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('path');
const { spawnSync } = require('child_process');
const { addon, harness } = require('./support/harness');

const EXPORTED = [
  'listCameras', 'openCamera', 'startLive', 'stopLive', 'startRecording', 'stopRecording',
  'getStatus', 'getLatestFrame', 'openPlayback', 'getPlaybackStatus', 'getPlaybackTimeline',
  'getLatestPlaybackFrame', 'setPlaybackState', 'stepPlaybackFrame', 'setPlaybackSpeed',
  'setPlaybackAccumulation', 'listParams', 'setParam', 'closeCamera', 'shutdown',
];

test.beforeEach(() => harness.reset());

test('exports exactly the twenty functions, in registration order', () => {
  assert.deepEqual(Object.keys(addon), EXPORTED);
  for (const name of EXPORTED) assert.equal(typeof addon[name], 'function', name);
});

test('a missing required argument throws the fixed message, without a code, and calls no driver', () => {
  const cases = [
    ['openCamera', [], 'openCamera requires a serial number'],
    ['startRecording', [], 'startRecording requires a file path'],
    ['openPlayback', [], 'openPlayback requires an event file path'],
    ['setPlaybackState', [], 'setPlaybackState requires a state'],
    ['stepPlaybackFrame', [], 'stepPlaybackFrame requires a direction'],
    ['setPlaybackSpeed', [], 'setPlaybackSpeed requires a speed'],
    ['setPlaybackAccumulation', [], 'setPlaybackAccumulation requires a window in microseconds'],
    ['setParam', [], 'setParam requires a parameter name and value'],
    ['setParam', ['Biases.bias_fo'], 'setParam requires a parameter name and value'],
  ];
  harness.addCamera({ serial: 'S1' });
  harness.clearCalls();
  for (const [name, args, message] of cases) {
    let thrown = null;
    let result = 'not assigned';
    try {
      result = addon[name](...args);
    } catch (error) {
      thrown = error;
    }
    assert.ok(thrown instanceof Error, `${name}(${args.join(', ')}) throws`);
    assert.equal(thrown.message, message);
    assert.equal(thrown.code, undefined, `${name} error carries no code`);
    assert.equal(result, 'not assigned');
  }
  assert.deepEqual(harness.calls(), []);
});

test('getLatestFrame reads its sequence argument as a saturating unsigned integer', () => {
  // No frame has been published, so every reading gives null; what matters
  // here is that odd numbers (1e30 would overflow a naive conversion) and
  // extra arguments are read without failing.
  for (const args of [[], [-3], [NaN], ['7'], [2.9], [1e30], [Infinity], [0, 'extra', {}]]) {
    assert.equal(addon.getLatestFrame(...args), null, `getLatestFrame(${args.map(String).join(', ')})`);
  }
});

test('shutdown and closeCamera with nothing open return undefined and call no driver', () => {
  harness.addCamera({ serial: 'S1' });
  harness.clearCalls();
  assert.equal(addon.shutdown(), undefined);
  assert.equal(addon.shutdown('ignored'), undefined);
  assert.equal(addon.closeCamera(), undefined);
  assert.deepEqual(harness.calls(), []);
});

test('whatever else sits where a test harness offers its clock, the module loads with its twenty functions', () => {
  // Only the harness's tagged external is taken; in a process of its own,
  // without the harness, each of these is left alone.
  const cases = [
    ['an object', "globalThis['quorvel_native.clockOffer'] = { nowNs: () => 0 };"],
    ['a number', "globalThis['quorvel_native.clockOffer'] = 42;"],
    ['a getter that throws', "Object.defineProperty(globalThis, 'quorvel_native.clockOffer', { get() { throw new Error('no'); } });"],
  ];
  const root = JSON.stringify(path.join(__dirname, '..'));
  for (const [name, offer] of cases) {
    const child = spawnSync(process.execPath, ['-e', `${offer}
      const addon = require(${root});
      process.stdout.write(JSON.stringify([Object.keys(addon), addon.getStatus().frameRate]));`], { encoding: 'utf8', timeout: 60000 });
    assert.equal(child.status, 0, `${name}: ${child.stderr}`);
    assert.deepEqual(JSON.parse(child.stdout), [EXPORTED, 0], name);
  }
});
