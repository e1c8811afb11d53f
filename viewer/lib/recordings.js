'use strict';
// Where recordings go and which files the page offers to play: the sample,
// then the newest recordings (.raw, .aedat4) of the recordings folder.
const fs = require('fs');
const path = require('path');

const RECENT_LIMIT = 12;
// What the list offers to play: our recordings (EVT 3.0) and AEDAT 4
// recordings of the other camera family's tools placed beside them.
const PLAYABLE_EXTENSIONS = ['.raw', '.aedat4'];

function describeFile(file, kind) {
  try {
    const stat = fs.statSync(file);
    if (!stat.isFile()) return null;
    return { path: file, name: path.basename(file), kind, sizeBytes: stat.size, modifiedMs: stat.mtimeMs };
  } catch {
    return null;
  }
}

class RecordingLibrary {
  // `recordingsDir` is created on first use; `samplePath` may be null when
  // no sample could be made.
  constructor({ recordingsDir, samplePath = null }) {
    this.recordingsDir = recordingsDir;
    this.samplePath = samplePath;
  }

  // A fresh, not yet existing file name in the recordings folder.
  suggestPath(now = new Date()) {
    const stamp = now.toISOString().replace(/[-:]/g, '').replace('T', '-').slice(0, 15);
    for (let n = 0; ; n += 1) {
      const name = `recording-${stamp}${n ? `-${n}` : ''}.raw`;
      const file = path.join(this.recordingsDir, name);
      if (!fs.existsSync(file)) return file;
    }
  }

  // The absolute path a recording request means, or a reason to refuse it.
  // A bare name lands in the recordings folder. Only .raw files (EVT 3.0) are
  // written, and never over an existing file: a typo must not cost data.
  resolveRecordingTarget(requested) {
    if (typeof requested !== 'string' || requested.trim() === '') return { error: 'a recording file path is required' };
    if (requested.includes('\0')) return { error: 'invalid recording file path' };
    const file = path.resolve(this.recordingsDir, requested.trim());
    if (path.extname(file).toLowerCase() !== '.raw') return { error: 'recordings are EVT 3.0 files: the name must end in .raw' };
    if (fs.existsSync(file)) return { error: `file already exists: ${file}` };
    const folder = path.dirname(file);
    try {
      fs.mkdirSync(folder, { recursive: true });
    } catch (error) {
      return { error: `cannot create folder ${folder}: ${error.message}` };
    }
    return { file };
  }

  list() {
    const files = [];
    if (this.samplePath) {
      const sample = describeFile(this.samplePath, 'sample');
      if (sample) files.push(sample);
    }
    let names = [];
    try {
      names = fs.readdirSync(this.recordingsDir).filter((name) => PLAYABLE_EXTENSIONS.includes(path.extname(name).toLowerCase()));
    } catch {
      // No recordings yet.
    }
    const recent = names
      .map((name) => describeFile(path.join(this.recordingsDir, name), 'recording'))
      .filter(Boolean)
      .sort((a, b) => b.modifiedMs - a.modifiedMs)
      .slice(0, RECENT_LIMIT);
    return files.concat(recent);
  }
}

module.exports = { RecordingLibrary };
