'use strict';
// The real recordings other tools wrote: shared/real beside the repository
// (a worktree's repository lies a folder deeper, so its ancestors count
// too). Null when there is no such folder; tests then skip, naming why.
const fs = require('fs');
const path = require('path');

function realRecordingsDir() {
  for (let at = path.resolve(__dirname, '..', '..', '..'); ; at = path.dirname(at)) {
    const folder = path.join(at, 'shared', 'real');
    if (fs.existsSync(folder)) return folder;
    if (path.dirname(at) === at) return null;
  }
}

module.exports = { realRecordingsDir };
