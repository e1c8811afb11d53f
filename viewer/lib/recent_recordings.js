'use strict';
// The recordings made from the page, newest first, kept in a small JSON file
// under the cache folder so that they are offered for playback wherever they
// were saved (the recordings folder may differ from one start to the next).
// The same kind of list keeps the files opened for playback lately (another
// file name, another key); without a folder it lives in memory only.
// The list is written whole to a temporary file and renamed into place, so
// an interrupted write never leaves a half list behind.
const fs = require('fs');
const path = require('path');

const RECENT_FILE_NAME = 'recent-recordings.json';
const RECENT_KEPT = 20;

class RecentRecordings {
  constructor(cacheDir, { fileName = RECENT_FILE_NAME, key = 'recordings' } = {}) {
    this.file = cacheDir ? path.join(cacheDir, fileName) : null;
    this.key = key;
    this.memory = [];
  }

  // The remembered paths, newest first. A missing or damaged list reads as
  // empty: it is only a convenience.
  paths() {
    if (!this.file) return [...this.memory];
    let value;
    try {
      value = JSON.parse(fs.readFileSync(this.file, 'utf8'));
    } catch {
      return [];
    }
    if (!value || !Array.isArray(value[this.key])) return [];
    return value[this.key].filter((entry) => typeof entry === 'string' && path.isAbsolute(entry)).slice(0, RECENT_KEPT);
  }

  remember(file) {
    const recordings = [file, ...this.paths().filter((entry) => entry !== file)].slice(0, RECENT_KEPT);
    if (!this.file) {
      this.memory = recordings;
      return;
    }
    const partial = `${this.file}.${process.pid}.partial`;
    try {
      fs.mkdirSync(path.dirname(this.file), { recursive: true });
      fs.writeFileSync(partial, `${JSON.stringify({ [this.key]: recordings }, null, 2)}\n`);
      fs.renameSync(partial, this.file);
    } catch {
      // A list that cannot be saved costs the shortcut, never the recording.
      fs.rmSync(partial, { force: true });
    }
  }
}

module.exports = { RecentRecordings, RECENT_FILE_NAME, RECENT_KEPT };
