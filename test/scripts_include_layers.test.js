'use strict';
// The floors of the addon's and the driver's sources: no file includes a
// header of a higher floor or of another folder on its own floor, and the
// check that says so finds every such include in trees made to hold them.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { TREES, readIncludes, includesAgainstFloors } = require('../scripts/include_layers');

const repositoryRoot = path.resolve(__dirname, '..');

for (const tree of TREES) {
  test(`no include of the ${tree.name} runs up a floor, and every folder of ${tree.root}/ stands on one`, () => {
    const sourceRoot = path.join(repositoryRoot, tree.root);
    const broken = includesAgainstFloors(readIncludes(sourceRoot), tree.floors);
    assert.deepEqual(broken.map((b) => `${b.file}:${b.line} ${b.target}: ${b.reason}`), []);
    const folders = fs
      .readdirSync(sourceRoot, { withFileTypes: true })
      .filter((e) => e.isDirectory())
      .map((e) => e.name)
      .sort();
    assert.deepEqual(folders, tree.floors.flat().sort());
  });
}

function writeTree(t, files) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-floors-'));
  t.after(() => fs.rmSync(root, { recursive: true, force: true }));
  for (const [name, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(root, name)), { recursive: true });
    fs.writeFileSync(path.join(root, name), text);
  }
  return root;
}

test('the check finds the includes that break the floors, and only those', (t) => {
  const root = writeTree(t, {
    'base/call.h': '#pragma once\n#include <string>\n',
    'frame/draw.h': '#include "base/call.h"\n#include "quorvel/records.h"\n',
    'live/session.h': '#include "frame/draw.h"\n#include "live/other.h"\n',
    'live/other.h': '',
    'live/wrong.cpp': '#include "base/call.h"\n  #  include "addon/state.h"\n// #include "addon/state.h": a comment, no include\n',
    'playback/peer.cpp': '#include "live/session.h"\n',
    'frame/deep/inner.cpp': '#include "params/list.h"\n',
    'params/list.h': '#include "live/session.h"\n',
    'extra/new.cpp': '#include "base/call.h"\n',
    'addon/state.h': '#include "params/list.h"\n#include "playback/peer.h"\n#include "local.h"\n',
  });
  const floors = [['base'], ['frame'], ['live', 'playback'], ['params'], ['addon']];
  const found = includesAgainstFloors(readIncludes(root), floors).map((b) => `${b.file}:${b.line} ${b.reason}`);
  assert.deepEqual(found.sort(), [
    'extra/new.cpp:1 extra/ stands on no floor',
    'frame/deep/inner.cpp:1 params/ stands above frame/',
    'live/wrong.cpp:2 addon/ stands above live/',
    'playback/peer.cpp:1 live/ and playback/ share a floor',
  ]);
});

test('the driver\'s floors refuse the loops it once had', (t) => {
  // A writer of formats/ reaching a file primitive kept among the readers,
  // the composition root's plugins included from below, and a camera
  // setting and the readers including each other.
  const root = writeTree(t, {
    'platform/regular_file.h': '#pragma once\n',
    'formats/evt3_writer.cpp': '#include "platform/regular_file.h"\n#include "files/regular_file.h"\n',
    'files/regular_file.h': '#include "platform/regular_file.h"\n',
    'files/index_pass.h': '#include "config/environment.h"\n#include "formats/evt3_writer.h"\n',
    'config/camera_config.cpp': '#include "files/regular_file.h"\n',
    'cameras/replay_camera.cpp': '#include "service/builtin_plugins.h"\n#include "recording/recorder.h"\n',
    'recording/recorder.h': '#include "cameras/event_source.h"\n',
    'service/builtin_plugins.cpp': '#include "cameras/virtual_camera_provider.h"\n#include "files/reader_factories.h"\n',
  });
  const floors = TREES.find((tree) => tree.name === 'driver').floors;
  const found = includesAgainstFloors(readIncludes(root), floors).map((b) => `${b.file}:${b.line} ${b.reason}`);
  assert.deepEqual(found.sort(), [
    'cameras/replay_camera.cpp:1 service/ stands above cameras/',
    'config/camera_config.cpp:1 files/ stands above config/',
    'formats/evt3_writer.cpp:2 files/ stands above formats/',
    'recording/recorder.h:1 cameras/ stands above recording/',
  ]);
});
