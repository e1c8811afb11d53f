'use strict';
// The viewer's list of playable files: the recordings made from the page
// first, then the newest files of the recordings folder, EVT 3.0, AEDAT 4
// and ROS 2 bags alike.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { RecordingLibrary } = require('../viewer/lib/recordings');

test('the folder offers its .raw, .aedat4, .db3, .mcap, .h5 and .hdf5 files, newest first, and nothing else', (t) => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-viewer-list-'));
  t.after(() => fs.rmSync(work, { recursive: true, force: true }));
  const dir = path.join(work, 'recordings');
  fs.mkdirSync(dir);
  const names = ['old.raw', 'davis.aedat4', 'LOUD.AEDAT4', 'notes.txt', 'events.aedat', 'frames.aedat4.part', 'bag_0.db3',
    'drive.mcap', 'drive.mcap.zstd', 'bag.sqlite', 'dsec.h5', 'm3ed.HDF5', 'x.h5.tmp'];
  names.forEach((name, i) => {
    const file = path.join(dir, name);
    fs.writeFileSync(file, 'x');
    fs.utimesSync(file, 1000 + i, 1000 + i);
  });
  fs.mkdirSync(path.join(dir, 'folder.aedat4'));
  const library = new RecordingLibrary({ recordingsDir: dir, cacheDir: path.join(work, 'cache') });
  assert.deepEqual(library.list().map((f) => [f.name, f.kind]),
    [['m3ed.HDF5', 'recording'], ['dsec.h5', 'recording'], ['drive.mcap', 'recording'], ['bag_0.db3', 'recording'],
      ['LOUD.AEDAT4', 'recording'], ['davis.aedat4', 'recording'], ['old.raw', 'recording']]);

  // A recording made from the page comes first, wherever it is, and once.
  library.recent.remember(path.join(dir, 'old.raw'));
  assert.deepEqual(library.list().map((f) => f.name),
    ['old.raw', 'm3ed.HDF5', 'dsec.h5', 'drive.mcap', 'bag_0.db3', 'LOUD.AEDAT4', 'davis.aedat4']);
});
