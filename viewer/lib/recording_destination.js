'use strict';
// Where a recording may be written: a plain name inside the one recordings
// folder chosen at start-up.
//
// The driver opens the path it is handed itself. It never follows a link
// there and checks that it holds the file the path names, but a name in a
// folder that others may write to can still change under it. So the
// recording is made in a private folder of our own (mode 0700, made fresh
// with mkdtemp inside the recordings folder), where no other user can put
// a link or a file, in a file we created exclusively (O_CREAT|O_EXCL, and
// O_NOFOLLOW where the platform has it), and only once finished is it put
// at its name, without replacing anything there: a hard link made at the
// name (which fails on any existing entry, a dangling link included), then
// the private name removed. A name taken meanwhile gets the next free one
// ("take-2.raw"), said in the answer. Our descriptor of the file stays
// open while the recording runs: its identity proves that the driver
// writes the file we created, and its size is what the page is shown.
const fs = require('fs');
const path = require('path');

const RECORDING_EXTENSION = '.raw';
const PRIVATE_FOLDER_PREFIX = '.recording-';
const NOFOLLOW = fs.constants.O_NOFOLLOW || 0;
const CREATE_EXCLUSIVE = fs.constants.O_WRONLY | fs.constants.O_CREAT | fs.constants.O_EXCL | NOFOLLOW;
const ALTERNATIVE_NAMES = 1000;

// Names Windows gives to devices, whatever their extension, letter case or
// trailing dots and blanks ("con.raw", "NUL .raw", "Com1.take.raw"): a file
// of that name opens the device instead.
const RESERVED_WINDOWS_NAME = /^(con|prn|aux|nul|conin\$|conout\$|com[0-9¹²³]|lpt[0-9¹²³])$/i;
// Characters no Windows file name may hold; ':' would name a stream of
// another file there.
const FORBIDDEN_ON_WINDOWS = /[<>:"|?*]/;
// C0 and C1 control characters and DEL: invisible or misleading in a name.
const CONTROL_CHARACTER = /[\u0000-\u001f\u007f-\u009f]/;

// Why `name` cannot be a recording's name, or null when it can.
function recordingNameProblem(name) {
  return plainNameProblem(name) || extensionProblem(name, [RECORDING_EXTENSION], 'recordings are EVT 3.0 files') || lengthProblem(name);
}

// Why `name` cannot name a file of the recordings folder (a recording, or
// another file saved there) ending in one of `extensions`, or null: the
// recordings' rules. `what` begins the sentence about the extension
// ("CSV files").
function savedFileNameProblem(name, extensions, what) {
  return plainNameProblem(name) || extensionProblem(name, extensions, what) || lengthProblem(name);
}

function extensionProblem(name, extensions, what) {
  const extension = path.extname(name).toLowerCase();
  if (extensions.includes(extension) && name.length > extension.length) return null;
  const listed = extensions.length === 1 ? extensions[0] : `${extensions.slice(0, -1).join(', ')} or ${extensions[extensions.length - 1]}`;
  return `${what}: the name must end in ${listed}`;
}

function lengthProblem(name) {
  return Buffer.byteLength(name) > 255 ? 'the name is too long (255 bytes at most)' : null;
}

// What makes `name` no plain, portable file name, or null.
function plainNameProblem(name) {
  if (typeof name !== 'string' || name.trim() === '') return 'a recording name is required';
  if (name !== name.trim()) return 'a recording name cannot start or end with blanks';
  if (name.includes('\0')) return 'a recording name cannot hold a NUL character';
  const control = CONTROL_CHARACTER.exec(name);
  if (control) {
    const code = control[0].codePointAt(0).toString(16).toUpperCase().padStart(4, '0');
    return `a recording name cannot hold control characters (U+${code})`;
  }
  if (/[\\/]/.test(name)) return `"${name}" holds a path separator: give a plain name; recordings are saved in the recordings folder`;
  if (name.includes('..')) return `"${name}" holds "..": give a plain name`;
  if (FORBIDDEN_ON_WINDOWS.test(name)) return `"${name}" holds one of < > : " | ? *, which Windows does not allow in a name`;
  const stem = name.split('.')[0].replace(/[ .]+$/, '');
  if (RESERVED_WINDOWS_NAME.test(stem)) return `"${name}" is a device name on Windows (${stem.toUpperCase()}), whatever its extension: choose another name`;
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

// `take.raw`, then `take-2.raw`, `take-3.raw`, ...
function nameTry(name, attempt) {
  if (attempt === 0) return name;
  const extension = path.extname(name);
  return `${name.slice(0, name.length - extension.length)}-${attempt + 1}${extension}`;
}

// Puts the file at `from` at the first free name of `folder` from `name`
// on, never replacing an entry; returns the path it now has. Throws when it
// can put it nowhere.
function placeWithoutReplacing(from, folder, name) {
  let lastError = null;
  for (let attempt = 0; attempt < ALTERNATIVE_NAMES; attempt += 1) {
    const to = path.join(folder, nameTry(name, attempt));
    try {
      fs.linkSync(from, to);
      fs.unlinkSync(from);
      return to;
    } catch (error) {
      if (error.code === 'EEXIST') continue;
      lastError = error;
      break;
    }
  }
  if (lastError) return placeByRenaming(from, folder, name, lastError);
  throw new Error(`no free name from ${name} on in the recordings folder`);
}

// Where the file system has no hard links: the name is first taken with an
// exclusive creation of our own, then the recording renamed over that empty
// file of ours (a rename replaces an entry, never writes through it).
function placeByRenaming(from, folder, name, linkError) {
  for (let attempt = 0; attempt < ALTERNATIVE_NAMES; attempt += 1) {
    const to = path.join(folder, nameTry(name, attempt));
    let reserved;
    try {
      const fd = fs.openSync(to, CREATE_EXCLUSIVE, 0o644);
      reserved = fs.fstatSync(fd);
      fs.closeSync(fd);
    } catch (error) {
      if (error.code === 'EEXIST') continue;
      throw new Error(`cannot make ${to} (${error.message}; a hard link failed too: ${linkError.message})`);
    }
    const now = entryAt(to);
    if (!now || !now.isFile() || !sameFile(now, reserved) || now.size !== 0) continue;
    fs.renameSync(from, to);
    return to;
  }
  throw new Error(`no free name from ${name} on in the recordings folder`);
}

// A recording's file: made empty and exclusively in a private folder, put
// at its name (`file`) by finish().
class RecordingTarget {
  constructor({ file, privateFolder, writingPath, fd }) {
    this.file = file;                   // the name it is to have in the recordings folder
    this.privateFolder = privateFolder; // ours alone, mode 0700
    this.writingPath = writingPath;     // where the driver writes it meanwhile
    this.fd = fd;
    this.identity = fs.fstatSync(fd);
  }

  // True while the private name still leads to the file we created (no
  // link or other file swapped in).
  stillOurs() {
    const now = entryAt(this.writingPath);
    return Boolean(now && now.isFile() && sameFile(now, this.identity));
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

  removePrivateFolder() {
    try {
      fs.rmdirSync(this.privateFolder);
    } catch {
      // Not empty: what is left there is kept.
    }
  }

  // Puts the finished recording at its name (the driver has stopped
  // writing it). Returns { path, problem }: `path` where it is now (null
  // when it is gone), `problem` what the page should be told, if anything.
  finish() {
    this.close();
    const name = path.basename(this.file);
    if (!this.stillOurs()) {
      return { path: null, problem: `the file of ${name} was replaced or removed while it was recorded; nothing was put at ${this.file}` };
    }
    try {
      const placed = placeWithoutReplacing(this.writingPath, path.dirname(this.file), name);
      this.removePrivateFolder();
      const problem = placed === this.file ? null : `${name} was taken meanwhile; the recording was saved as ${path.basename(placed)}`;
      return { path: placed, problem };
    } catch (error) {
      return { path: this.writingPath, problem: `the recording stays at ${this.writingPath}: ${error.message}` };
    }
  }

  // Removes the file and its private folder again, but only while it is
  // the empty file we made: anything else there is somebody's data.
  discard() {
    let removable = false;
    try {
      removable = this.fd !== null && fs.fstatSync(this.fd).size === 0 && this.stillOurs();
    } catch {
      removable = false;
    }
    this.close();
    if (removable) fs.rmSync(this.writingPath, { force: true });
    this.removePrivateFolder();
  }
}

// A fresh folder of our own inside `folder`, checked to be what mkdtemp
// made: a real folder (no link), ours, readable by us alone.
function makePrivateFolder(folder) {
  const made = fs.mkdtempSync(path.join(folder, PRIVATE_FOLDER_PREFIX));
  const entry = entryAt(made);
  const ours = entry && entry.isDirectory() && (process.platform === 'win32' ||
    ((entry.mode & 0o777) === 0o700 && (typeof process.getuid !== 'function' || entry.uid === process.getuid())));
  if (!ours) throw new Error(`the private folder ${made} is not what was made (a folder of mode 0700 of ours)`);
  return made;
}

class RecordingDestination {
  constructor(folder) {
    this.folder = path.resolve(folder);
  }

  // Makes the file for a recording to be called `name` in the folder;
  // returns a RecordingTarget or throws an Error whose message says why the
  // name is refused.
  create(name) {
    const problem = recordingNameProblem(name);
    if (problem) throw new Error(problem);
    try {
      fs.mkdirSync(this.folder, { recursive: true });
    } catch (error) {
      throw new Error(`cannot create the recordings folder ${this.folder}: ${error.message}`);
    }
    const file = path.join(this.folder, name);
    // Told now rather than after the recording: the name is taken.
    const taken = entryAt(file);
    if (taken) throw new Error(takenMessage(name, taken));
    let privateFolder;
    try {
      privateFolder = makePrivateFolder(this.folder);
    } catch (error) {
      throw new Error(`cannot make a private folder in the recordings folder ${this.folder}: ${error.message}`);
    }
    const writingPath = path.join(privateFolder, name);
    let fd;
    try {
      fd = fs.openSync(writingPath, CREATE_EXCLUSIVE, 0o644);
    } catch (error) {
      fs.rmSync(privateFolder, { recursive: true, force: true });
      throw new Error(`cannot create ${writingPath}: ${error.message}`);
    }
    const target = new RecordingTarget({ file, privateFolder, writingPath, fd });
    if (!target.stillOurs()) {
      target.close();
      throw new Error(`the file made in ${privateFolder} is not the one found there: the folder is not ours alone`);
    }
    return target;
  }

  // A name that is free in the folder now.
  suggestName(now = new Date()) {
    const stamp = now.toISOString().replace(/[-:]/g, '').replace('T', '-').slice(0, 15);
    for (let n = 0; ; n += 1) {
      const name = `recording-${stamp}${n ? `-${n}` : ''}${RECORDING_EXTENSION}`;
      if (!entryAt(path.join(this.folder, name))) return name;
    }
  }
}

module.exports = {
  RecordingDestination,
  RecordingTarget,
  recordingNameProblem,
  savedFileNameProblem,
  withRecordingExtension,
  RECORDING_EXTENSION,
  PRIVATE_FOLDER_PREFIX,
};
