'use strict';
// startRecording never writes through a link, with the camera stopped or
// streaming: a link at the path (dangling or not), a folder or a file of
// several hard links is refused (false, the reason on standard error) and
// left as it was, with whatever it leads to; and links renamed over the
// path while recordings start and stop damage nothing behind it.
process.env.QUORVEL_CAMERAS = JSON.stringify([
  { type: 'simulated', serial: 'SIM', width: 320, height: 240, eventRate: 2000000, seed: 3 },
]);

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');
const { addon } = require('./support/harness');

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-recording-links-'));
test.after(() => {
  addon.shutdown();
  fs.rmSync(scratch, { recursive: true, force: true });
});

// Windows lets only privileged users make links (wine none at all).
const linksWork = (() => {
  const probe = path.join(scratch, 'probe');
  try {
    fs.symlinkSync(path.join(scratch, 'nowhere'), probe);
    return fs.lstatSync(probe).isSymbolicLink();
  } catch {
    return false;
  } finally {
    fs.rmSync(probe, { force: true });
  }
})();
const linkSkip = linksWork ? false : 'links cannot be made here';

// What sits at the path, made in `dir`, and what must hold afterwards.
const entries = [
  ['a dangling link', true, (dir, file) => fs.symlinkSync(path.join(dir, 'target.raw'), file),
    (dir, file) => fs.lstatSync(file).isSymbolicLink() && !fs.existsSync(path.join(dir, 'target.raw'))],
  ['a link to a file', true, (dir, file) => {
    fs.writeFileSync(path.join(dir, 'outside.raw'), 'precious');
    fs.symlinkSync(path.join(dir, 'outside.raw'), file);
  }, (dir) => fs.readFileSync(path.join(dir, 'outside.raw'), 'utf8') === 'precious'],
  ['a link to a folder', true, (dir, file) => {
    fs.mkdirSync(path.join(dir, 'folder'));
    fs.symlinkSync(path.join(dir, 'folder'), file);
  }, (dir) => fs.readdirSync(path.join(dir, 'folder')).length === 0],
  ['a file with another hard link', false, (dir, file) => {
    fs.writeFileSync(path.join(dir, 'outside.raw'), 'precious');
    fs.linkSync(path.join(dir, 'outside.raw'), file);
  }, (dir) => fs.readFileSync(path.join(dir, 'outside.raw'), 'utf8') === 'precious'],
  ['a folder', false, (dir, file) => fs.mkdirSync(file), (dir, file) => fs.readdirSync(file).length === 0],
];

test('startRecording refuses every path that is no plain file and changes nothing behind it, stopped or streaming', () => {
  for (const streaming of [false, true]) {
    for (const [kind, needsLinks, make, untouched] of entries) {
      if (needsLinks && !linksWork) continue;
      const name = `${kind}, ${streaming ? 'streaming' : 'stopped'}`;
      const dir = fs.mkdtempSync(path.join(scratch, 'case-'));
      const file = path.join(dir, 'take.raw');
      make(dir, file);
      addon.openCamera('SIM');
      if (streaming) assert.equal(addon.startLive(), true, name);
      assert.equal(addon.startRecording(file), false, name);
      assert.equal(addon.getStatus().recording, false, name);
      addon.closeCamera();
      assert.ok(untouched(dir, file), `${name}: left as it was`);
    }
  }
});

test("startRecording('dangling.raw') creates nothing where the link leads", { skip: linkSkip }, () => {
  const dir = fs.mkdtempSync(path.join(scratch, 'relative-'));
  const target = path.join(dir, 'elsewhere', 'created.raw');
  fs.mkdirSync(path.dirname(target));
  fs.symlinkSync(target, path.join(dir, 'dangling.raw'));
  const before = process.cwd();
  process.chdir(dir);
  try {
    for (const streaming of [false, true]) {
      addon.openCamera('SIM');
      if (streaming) addon.startLive();
      assert.equal(addon.startRecording('dangling.raw'), false);
      addon.closeCamera();
      assert.equal(fs.existsSync(target), false, 'the link\'s target was not created');
      assert.deepEqual(fs.readdirSync(path.dirname(target)), []);
      assert.equal(fs.lstatSync('dangling.raw').isSymbolicLink(), true);
    }
  } finally {
    process.chdir(before);
  }
});

test('the refusal says what the path is, on standard error', { skip: linkSkip }, () => {
  const dir = fs.mkdtempSync(path.join(scratch, 'said-'));
  const file = path.join(dir, 'take.raw');
  fs.symlinkSync(path.join(dir, 'target.raw'), file);
  const script = `
    const addon = require(${JSON.stringify(path.join(__dirname, '..'))});
    addon.openCamera('SIM');
    process.stdout.write(String(addon.startRecording(${JSON.stringify(file)})));
    addon.shutdown();
  `;
  const child = spawnSync(process.execPath, ['-e', script], { env: process.env, encoding: 'utf8', timeout: 60000 });
  assert.equal(child.status, 0, child.stderr);
  assert.equal(child.stdout, 'false');
  assert.ok(child.stderr.includes(`quorvel: recording to ${file} refused: the path is a symbolic link`), child.stderr);
});

// A worker renames links and plain files over the path as fast as it can
// while recordings start, run a few milliseconds and stop: in no start may
// the file outside change or the dangling link's target appear.
test('links renamed over the path while recordings start are never written through, stopped or streaming', { skip: linkSkip }, () => {
  for (const streaming of [false, true]) {
    const args = [path.join(__dirname, 'support', 'link_race.js'), '--starts', '100', ...(streaming ? ['--streaming'] : [])];
    const child = spawnSync(process.execPath, args, { env: process.env, encoding: 'utf8', timeout: 120000 });
    assert.equal(child.status, 0, child.stderr);
    const result = JSON.parse(child.stdout);
    const name = streaming ? 'streaming' : 'stopped';
    assert.equal(result.damaged, 0, `${name}: ${child.stdout}`);
    assert.equal(result.started + result.refused, 100, name);
    assert.ok(result.swaps > 0, `${name}: the worker swapped`);
    // Every refusal names its reason.
    const refusals = child.stderr.split('\n').filter((line) => line.includes(' refused: '));
    assert.equal(refusals.length, result.refused, child.stderr);
  }
});
