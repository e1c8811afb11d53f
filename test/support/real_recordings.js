'use strict';
// The real recordings other tools wrote and their facts: the folder
// shared/real beside the repository (a worktree's repository lies a folder
// deeper, so its ancestors count too), or the one QUORVEL_REAL_RECORDINGS
// names; null when there is none, and tests then skip, naming why. The
// facts are one table with the driver's tests,
// quorvel_driver/tests/real_recordings.json: one row per file a reader of
// ours takes.
const fs = require('fs');
const path = require('path');

const root = path.join(__dirname, '..', '..');

function realRecordingsDir() {
  const named = process.env.QUORVEL_REAL_RECORDINGS;
  if (named) return fs.existsSync(named) ? named : null;
  for (let at = path.dirname(root); ; at = path.dirname(at)) {
    const folder = path.join(at, 'shared', 'real');
    if (fs.existsSync(folder)) return folder;
    if (path.dirname(at) === at) return null;
  }
}

const realRecordingsAbsence = 'the real recordings are absent (no folder shared/real beside the repository or a folder above it, '
  + 'and QUORVEL_REAL_RECORDINGS names none)';

const realRecordingTable = JSON.parse(fs.readFileSync(path.join(root, 'quorvel_driver', 'tests', 'real_recordings.json'), 'utf8'));

// The row of one file; a name without a row throws.
function realRecording(file) {
  const row = realRecordingTable.recordings.find((r) => r.file === file);
  if (!row) throw new Error(`real_recordings.json has no row for ${file}`);
  return row;
}

module.exports = { realRecordingsDir, realRecordingsAbsence, realRecordingTable, realRecording };
