'use strict';
// The viewer's list of playable files: the sample, then the newest
// recordings of the recordings folder, EVT 3.0 and AEDAT 4 alike.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { RecordingLibrary } = require('../viewer/lib/recordings');

test('the file list offers .raw and .aedat4 recordings, newest first, and nothing else', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-viewer-list-'));
  try {
    const names = ['old.raw', 'davis.aedat4', 'LOUD.AEDAT4', 'notes.txt', 'events.aedat', 'frames.aedat4.part'];
    names.forEach((name, i) => {
      const file = path.join(dir, name);
      fs.writeFileSync(file, 'x');
      fs.utimesSync(file, 1000 + i, 1000 + i);
    });
    fs.mkdirSync(path.join(dir, 'folder.aedat4'));
    const listed = new RecordingLibrary({ recordingsDir: dir }).list();
    assert.deepEqual(listed.map((f) => [f.name, f.kind]), [['LOUD.AEDAT4', 'recording'], ['davis.aedat4', 'recording'], ['old.raw', 'recording']]);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
