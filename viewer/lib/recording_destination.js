'use strict';
// Where a recording may be written: a plain name inside the one recordings
// folder chosen at start-up, created here, by us, exclusively.
//
// The driver opens the recording's path itself (and would follow a link or
// truncate an existing file), so the decision is taken before it is asked:
// the file is created with O_CREAT|O_EXCL (and O_NOFOLLOW where the platform
// has it), which fails on any existing entry, a dangling link included. The
// driver is then handed the name of a file that we just made and that is
// still empty. Our descriptor stays open while the recording runs: its
// identity proves that the driver writes the file we created, and its size
// is what the page is shown.
const fs = require('fs');
const path = require('path');

const RECORDING_EXTENSION = '.raw';
const CREATE_EXCLUSIVE = fs.constants.O_WRONLY | fs.constants.O_CREAT | fs.constants.O_EXCL | (fs.constants.O_NOFOLLOW || 0);

// Why `name` cannot be a recording's name, or null when it can.
function recordingNameProblem(name) {
  if (typeof name !== 'string' || name.trim() === '') return 'a recording name is required';
  if (name !== name.trim()) return 'a recording name cannot start or end with blanks';
  if (name.includes('\0')) return 'a recording name cannot hold a NUL character';
  if (/[\\/]/.test(name)) return `"${name}" holds a path separator: give a plain name; recordings are saved in the recordings folder`;
  if (name.includes('..')) return `"${name}" holds "..": give a plain name`;
  if (path.extname(name).toLowerCase() !== RECORDING_EXTENSION || name.length === RECORDING_EXTENSION.length) {
    return 'recordings are EVT 3.0 files: the name must end in .raw';
  }
  if (Buffer.byteLength(name) > 255) return 'the name is too long (255 bytes at most)';
  return null;
}

// `name` with the recordings' extension added when it has none: a name
// typed without one is meant as a recording, not refused. Anything that is
// not a plain name is passed on as it is, for recordingNameProblem to say
// why.
function withRecordingExtension(name) {
  if (typeof name !== 'string' || name.trim() === '' || name !== name.trim() || name.startsWith('.') || /[\\/]/.test(name)) return name;
  return path.extname(name) === '' && !name.endsWith('.') ? `${name}${RECORDING_EXTENSION}` : name;
}

function sameFile(a, b) {
  return a.dev === b.dev && a.ino === b.ino;
}

// What is at `file` without following a link, or null.
function entryAt(file) {
  try {
    return fs.lstatSync(file);
  } catch {
    return null;
  }
}

function takenMessage(name, entry) {
  if (entry && entry.isSymbolicLink()) return `${name} is a link in the recordings folder: choose another name`;
  return `${name} already exists in the recordings folder: choose another name`;
}

// An exclusively created, still empty recording file.
class RecordingTarget {
  constructor(file, fd) {
    this.file = file;
    this.fd = fd;
    this.identity = fs.fstatSync(fd);
  }

  // True while the name still leads to the file we created (no link or
  // other file swapped in).
  stillOurs() {
    try {
      const now = fs.lstatSync(this.file);
      return now.isFile() && sameFile(now, this.identity);
    } catch {
      return false;
    }
  }

  close() {
    if (this.fd === null) return;
    try {
      fs.closeSync(this.fd);
    } catch {
      // Already closed; nothing is lost.
    }
    this.fd = null;
  }

  // The creation went through a link (a race with whoever made it): the
  // empty file made at the link's target is removed again, and nothing else.
  undoCreationThroughLink() {
    let made = null;
    try {
      made = fs.realpathSync(this.file);
      const now = fs.statSync(made);
      if (!(now.isFile() && now.size === 0 && sameFile(now, this.identity))) made = null;
    } catch {
      made = null;
    }
    this.close();
    if (made) fs.rmSync(made, { force: true });
  }

  // Removes the file again, but only while it is the empty file we made:
  // anything else at that name is somebody's data.
  discard() {
    let removable = false;
    try {
      removable = this.fd !== null && fs.fstatSync(this.fd).size === 0 && this.stillOurs();
    } catch {
      removable = false;
    }
    this.close();
    if (removable) fs.rmSync(this.file, { force: true });
  }
}

class RecordingDestination {
  constructor(folder) {
    this.folder = path.resolve(folder);
  }

  // Creates `name` in the folder; returns a RecordingTarget or throws an
  // Error whose message says why the name is refused.
  create(name) {
    const problem = recordingNameProblem(name);
    if (problem) throw new Error(problem);
    try {
      fs.mkdirSync(this.folder, { recursive: true });
    } catch (error) {
      throw new Error(`cannot create the recordings folder ${this.folder}: ${error.message}`);
    }
    const file = path.join(this.folder, name);
    // O_EXCL alone decides on POSIX systems. Windows has no O_NOFOLLOW and
    // its exclusive creation may follow a dangling link, so a name that is
    // taken in any way is refused first, and the file opened is checked to
    // be the one at that name afterwards.
    const taken = entryAt(file);
    if (taken) throw new Error(takenMessage(name, taken));
    let fd;
    try {
      fd = fs.openSync(file, CREATE_EXCLUSIVE, 0o644);
    } catch (error) {
      if (error.code === 'EEXIST') throw new Error(takenMessage(name, entryAt(file)));
      if (error.code === 'ELOOP') throw new Error(`${name} is a link in the recordings folder: choose another name`);
      throw new Error(`cannot create ${file}: ${error.message}`);
    }
    const target = new RecordingTarget(file, fd);
    if (!target.stillOurs()) {
      target.undoCreationThroughLink();
      throw new Error(`${name} is a link in the recordings folder: choose another name`);
    }
    return target;
  }

  // A name that is free in the folder now.
  suggestName(now = new Date()) {
    const stamp = now.toISOString().replace(/[-:]/g, '').replace('T', '-').slice(0, 15);
    for (let n = 0; ; n += 1) {
      const name = `recording-${stamp}${n ? `-${n}` : ''}${RECORDING_EXTENSION}`;
      let taken = true;
      try {
        fs.lstatSync(path.join(this.folder, name));
      } catch {
        taken = false;
      }
      if (!taken) return name;
    }
  }
}

module.exports = { RecordingDestination, RecordingTarget, recordingNameProblem, withRecordingExtension, RECORDING_EXTENSION };
