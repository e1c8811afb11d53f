'use strict';
// The files the page offers to play: the sample, the recordings made from
// the page (wherever they were saved), then the newest files of the
// recordings folder (.raw, .aedat4, ROS 2 bags .db3 and .mcap, HDF5 .h5 and .hdf5).
const fs = require('fs');
const path = require('path');
const { RecordingDestination, RECORDING_EXTENSION } = require('./recording_destination');
const { RecentRecordings } = require('./recent_recordings');

const FOLDER_LISTED = 12;
// What the list offers to play from the folder: our recordings (EVT 3.0),
// and placed beside them AEDAT 4 recordings of the other camera family's
// tools, ROS 2 bags (SQLite, MCAP) and HDF5 files of public datasets.
const PLAYABLE_EXTENSIONS = [RECORDING_EXTENSION, '.aedat4', '.db3', '.mcap', '.h5', '.hdf5'];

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
  // `recordingsDir` is created on the first recording; `samplePath` may be
  // null when no sample could be made; the recent list lives in `cacheDir`.
  constructor({ recordingsDir, cacheDir, samplePath = null }) {
    this.destination = new RecordingDestination(recordingsDir);
    this.recent = new RecentRecordings(cacheDir);
    this.samplePath = samplePath;
  }

  get recordingsDir() {
    return this.destination.folder;
  }

  list() {
    const files = [];
    const seen = new Set();
    const add = (entry) => {
      if (!entry || seen.has(entry.path)) return;
      seen.add(entry.path);
      files.push(entry);
    };
    if (this.samplePath) add(describeFile(this.samplePath, 'sample'));
    for (const file of this.recent.paths()) add(describeFile(file, 'recording'));
    let names = [];
    try {
      names = fs.readdirSync(this.recordingsDir).filter((name) => PLAYABLE_EXTENSIONS.includes(path.extname(name).toLowerCase()));
    } catch {
      // No recordings yet.
    }
    names
      .map((name) => describeFile(path.join(this.recordingsDir, name), 'recording'))
      .filter(Boolean)
      .sort((a, b) => b.modifiedMs - a.modifiedMs)
      .slice(0, FOLDER_LISTED)
      .forEach(add);
    return files;
  }
}

module.exports = { RecordingLibrary };
