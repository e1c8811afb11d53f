'use strict';
// The sample recording of the viewer's first start: made once, never left
// half-written, and never leaving a camera open.
process.env.QUORVEL_CAMERAS = '[]';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { addon, harness } = require('./support/harness');
const { waitingFor } = require('./support/viewer_server');
const { prepareSampleRecording, samplePathIn } = require('../viewer/lib/sample_recording');

test.beforeEach(() => harness.reset());

const freshCache = () => fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-viewer-cache-'));

test('an existing sample is used as it is, without touching a camera', async () => {
  const cacheDir = freshCache();
  fs.writeFileSync(samplePathIn(cacheDir), 'recorded before');
  harness.addCamera({ serial: 'S1' });
  harness.clearCalls();
  assert.equal(await prepareSampleRecording({ cacheDir, durationMs: 10 }), samplePathIn(cacheDir));
  assert.deepEqual(harness.calls(), []);
  assert.equal(fs.readFileSync(samplePathIn(cacheDir), 'utf8'), 'recorded before');
});

test('a sample that cannot be recorded leaves no file behind and no camera open', { skip: waitingFor('openCamera', 'startRecording', 'stopRecording', 'getStatus') }, async () => {
  const cases = [
    ['no camera at all', null, /no camera to record a sample from/],
    ['the camera refuses to record', { startRecording: 'fail' }, /refused to record/],
    ['the recording has no data', {}, /came out empty/],
    ['an empty sample file is not a sample', {}, /came out empty/, ''],
  ];
  for (const [name, behaviour, message, existing] of cases) {
    harness.reset();
    const cacheDir = freshCache();
    if (existing !== undefined) fs.writeFileSync(samplePathIn(cacheDir), existing);
    if (behaviour) harness.addCamera({ serial: 'S1', behaviour });
    await assert.rejects(prepareSampleRecording({ cacheDir, durationMs: 10 }), message, name);
    const before = existing === undefined ? [] : [path.basename(samplePathIn(cacheDir))];
    assert.deepEqual(fs.readdirSync(cacheDir), before, `${name}: no partial file left, no sample made`);
    assert.equal(addon.getStatus().connected, false, `${name}: no camera left open`);
  }
});
