'use strict';
// The floors of the addon's sources: no file includes a header of a higher
// floor or of another folder on its own floor, and the check that says so
// finds every such include in a tree made to hold them.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { SOURCE_FLOORS, readIncludes, includesAgainstFloors } = require('../scripts/include_layers');

const sourceRoot = path.resolve(__dirname, '..', 'src');

test('no include of the addon runs up a floor, and every folder of src/ stands on one', () => {
  const broken = includesAgainstFloors(readIncludes(sourceRoot));
  assert.deepEqual(broken.map((b) => `${b.file}:${b.line} ${b.target}: ${b.reason}`), []);
  const folders = fs
    .readdirSync(sourceRoot, { withFileTypes: true })
    .filter((e) => e.isDirectory())
    .map((e) => e.name)
    .sort();
  assert.deepEqual(folders, SOURCE_FLOORS.flat().sort());
});

test('the check finds the includes that break the floors, and only those', (t) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-floors-'));
  t.after(() => fs.rmSync(root, { recursive: true, force: true }));
  const files = {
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
  };
  for (const [name, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(root, name)), { recursive: true });
    fs.writeFileSync(path.join(root, name), text);
  }
  const floors = [['base'], ['frame'], ['live', 'playback'], ['params'], ['addon']];
  const found = includesAgainstFloors(readIncludes(root), floors).map((b) => `${b.file}:${b.line} ${b.reason}`);
  assert.deepEqual(found.sort(), [
    'extra/new.cpp:1 extra/ stands on no floor',
    'frame/deep/inner.cpp:1 params/ stands above frame/',
    'live/wrong.cpp:2 addon/ stands above live/',
    'playback/peer.cpp:1 live/ and playback/ share a floor',
  ]);
});
