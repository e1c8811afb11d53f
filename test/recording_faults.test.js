'use strict';
// Faults from outside while recording: a destination that fills up, one
// that is read-only, a folder that does not exist. The process survives,
// the stream goes on, the failure is clear (the driver's recorder says so
// on standard error; startRecording answers false when the file cannot be
// made) and nothing already recorded is lost.
//
// The destinations are small tmpfs mounts, which need root (CI runs as
// root); without the permission those cases are skipped, saying why.
process.env.QUORVEL_CAMERAS = JSON.stringify([
  { type: 'simulated', serial: 'SIM', width: 320, height: 240, eventRate: 2000000, seed: 3 },
]);

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');
const { addon, harness } = require('./support/harness');
const { waitFor } = require('./support/waiting');
const { expectContiguousRecording } = require('./support/recordings');

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-recording-faults-'));
const mounts = [];

function mountTmpfs(name, options) {
  const dir = path.join(scratch, name);
  fs.mkdirSync(dir);
  const result = spawnSync('mount', ['-t', 'tmpfs', '-o', options, 'tmpfs', dir], { encoding: 'utf8' });
  if (result.status !== 0) return { skip: `cannot mount a tmpfs here: ${(result.stderr || result.error || '').toString().trim()}` };
  mounts.push(dir);
  return { dir };
}

test.after(() => {
  addon.shutdown();
  for (const dir of mounts) spawnSync('umount', ['-l', dir]);
  fs.rmSync(scratch, { recursive: true, force: true });
});
test.beforeEach(() => harness.reset());

function liveFrameAfter(sequence) {
  return waitFor(() => addon.getLatestFrame(sequence), `a live frame after ${sequence}`);
}

test('a recording to a full destination keeps what was written, and the stream goes on', async (t) => {
  const mount = mountTmpfs('full', 'size=1m');
  if (mount.skip) return t.skip(mount.skip);
  const file = path.join(mount.dir, 'full.raw');
  addon.openCamera('SIM');
  assert.equal(addon.startLive(), true);
  assert.equal(addon.startRecording(file), true);

  // 1 MiB fills in well under a second at 2 Mev/s; the size then stays.
  let size = -1;
  await waitFor(() => {
    const now = fs.statSync(file).size;
    const settled = now === size && now > 900 * 1024;
    size = now;
    return settled;
  }, 'the recording to stop growing', { intervalMs: 20 });
  assert.ok(size > 900 * 1024 && size <= 1024 * 1024, `the recording filled the destination (${size} bytes)`);

  // The live stream is not held up by the failed recording.
  const before = addon.getLatestFrame(0);
  assert.ok(before);
  assert.ok(await liveFrameAfter(before.sequence), 'frames go on after the disk filled');
  assert.equal(addon.stopRecording(), true);
  assert.equal(addon.getStatus().streaming, true);

  // Recording again, elsewhere, works.
  const elsewhere = path.join(scratch, 'after-full.raw');
  assert.equal(addon.startRecording(elsewhere), true);
  const frame = await liveFrameAfter(addon.getLatestFrame(0)?.sequence ?? 0);
  assert.ok(frame);
  addon.stopLive();

  const kept = expectContiguousRecording(file);
  assert.ok(kept.endUs - kept.startUs > 50000, 'more than a few frames were kept');
  expectContiguousRecording(elsewhere);
});

test('a full destination is reported on standard error, naming the file', (t) => {
  const mount = mountTmpfs('full-reported', 'size=256k');
  if (mount.skip) return t.skip(mount.skip);
  const file = path.join(mount.dir, 'reported.raw');
  // In a process of its own, whose standard error the test reads.
  const script = `
    const addon = require(${JSON.stringify(path.join(__dirname, '..'))});
    const fs = require('fs');
    addon.openCamera('SIM');
    addon.startLive();
    addon.startRecording(${JSON.stringify(file)});
    const pause = new Int32Array(new SharedArrayBuffer(4));
    let size = -1;
    for (let i = 0; i < 1500; i += 1) {
      Atomics.wait(pause, 0, 0, 20);
      const now = fs.statSync(${JSON.stringify(file)}).size;
      if (now === size && now > 200 * 1024) break;
      size = now;
    }
    addon.stopRecording();
    addon.shutdown();
  `;
  const child = spawnSync(process.execPath, ['-e', script], { env: process.env, encoding: 'utf8', timeout: 60000 });
  assert.equal(child.status, 0, child.stderr);
  assert.ok(child.stderr.includes(`recording to ${file} stopped`), child.stderr);
});

test('a recording to a read-only destination is refused and the stream goes on', async (t) => {
  const mount = mountTmpfs('readonly', 'ro,size=1m');
  if (mount.skip) return t.skip(mount.skip);
  addon.openCamera('SIM');
  assert.equal(addon.startLive(), true);
  const file = path.join(mount.dir, 'refused.raw');
  assert.equal(addon.startRecording(file), false);
  const status = addon.getStatus();
  assert.deepEqual([status.streaming, status.recording], [true, false]);
  assert.equal(fs.existsSync(file), false);
  const before = await liveFrameAfter(0);
  assert.ok(await liveFrameAfter(before.sequence), 'frames go on');
  addon.stopLive();
});

test('a recording into a folder that does not exist is refused and the stream goes on', async () => {
  addon.openCamera('SIM');
  assert.equal(addon.startLive(), true);
  assert.equal(addon.startRecording(path.join(scratch, 'no-such-folder', 'x.raw')), false);
  const status = addon.getStatus();
  assert.deepEqual([status.streaming, status.recording], [true, false]);
  const before = await liveFrameAfter(0);
  assert.ok(await liveFrameAfter(before.sequence), 'frames go on');
  addon.stopLive();
});
