'use strict';
// A look at a file before it is handed to the addon, and the reasons a
// person can act on when it cannot be played.
//
// The addon's open first closes whatever file was loaded, then asks the
// driver; a file the driver cannot read therefore costs the file that was
// playing. Whether a reader takes the file is the driver's to say: the
// server asks `quorvel-info --opening-only` (command_line_tools.js), so that
// the viewer holds no reading of the formats of its own to fall out of step
// with the driver's.
//
// What stays here is what the file system says, for reasons of its own:
// it is told without starting a process; a named pipe or a device handed
// to a reader (or to the tool) would block it until something writes; and
// the answer names exactly what the path is (a folder, a pipe, nothing,
// an empty file, a file this user may not read).
const fs = require('fs');
const path = require('path');

function kindOf(stat) {
  if (stat.isDirectory()) return 'a folder';
  if (stat.isFIFO()) return 'a named pipe';
  if (stat.isSocket()) return 'a socket';
  if (stat.isCharacterDevice() || stat.isBlockDevice()) return 'a device';
  return 'not a regular file';
}

function systemReason(error) {
  switch (error.code) {
    case 'ENOENT': return 'there is no file at this path';
    case 'ENOTDIR': return 'a part of this path is a file, not a folder';
    case 'EACCES':
    case 'EPERM': return 'the file cannot be read: permission denied';
    case 'ELOOP': return 'the path leads through a loop of links';
    case 'ENAMETOOLONG': return 'the path is too long';
    case 'EISDIR': return 'this is a folder, not an event file';
    default: return `the file cannot be read: ${error.message}`;
  }
}

// Whether a folder on the way to `file` is a file: Windows says only that
// nothing is there, where POSIX says ENOTDIR.
async function throughAFile(file) {
  for (let dir = path.dirname(file); dir !== path.dirname(dir); dir = path.dirname(dir)) {
    try {
      return !(await fs.promises.stat(dir)).isDirectory();
    } catch {
      // not there either: look further up
    }
  }
  return false;
}

// Resolves with { ok: true, sizeBytes } or { ok: false, reason, sizeBytes }.
async function checkEventFile(file) {
  let stat;
  try {
    stat = await fs.promises.stat(file);
  } catch (error) {
    if (error.code === 'ENOENT' && await throughAFile(file)) return { ok: false, reason: systemReason({ code: 'ENOTDIR' }), sizeBytes: null };
    return { ok: false, reason: systemReason(error), sizeBytes: null };
  }
  if (!stat.isFile()) return { ok: false, reason: `this is ${kindOf(stat)}, not an event file`, sizeBytes: null };
  if (stat.size === 0) return { ok: false, reason: 'the file is empty (0 bytes)', sizeBytes: 0 };
  try {
    // Opened and closed again: whether this user may read it. Non-blocking,
    // in case the file was replaced by a pipe since the look above.
    const handle = await fs.promises.open(file, fs.constants.O_RDONLY | (fs.constants.O_NONBLOCK || 0));
    await handle.close();
  } catch (error) {
    return { ok: false, reason: systemReason(error), sizeBytes: stat.size };
  }
  return { ok: true, sizeBytes: stat.size };
}

// The driver's words when no reader knew the file at all.
const NO_READER_KNEW_IT = "no reader recognises the file's format";

// What to say of a file no reader recognised: the formats that are read,
// so that a person can tell a wrong file from a damaged one.
function noReaderReason(sizeBytes) {
  const size = Number.isFinite(sizeBytes) ? ` (${sizeBytes} bytes)` : '';
  return `no event-file reader recognised its content${size}: the header or the data is not one of EVT 2.0, 2.1, 3.0, DAT, AEDAT 2.0, 3.1, 4, Event Stream, text events, a ROS 2 bag of event packets (evt3, libcaer, libcaer_cmp) or HDF5 (DSEC, M3ED or plain layouts, with their filters), or it is damaged`;
}

// The reason to show for a refusal `quorvel-info` gave.
function explainToolRefusal(refusal, sizeBytes) {
  return refusal === NO_READER_KNEW_IT ? noReaderReason(sizeBytes) : refusal;
}

// The reason to show when the addon refused a file and the tool gave none.
function explainAddonRefusal(message, sizeBytes) {
  if (/invalid playback frame size/.test(message)) return 'it claims a sensor size of 0 pixels (its width or height is 0)';
  if (/^playback file not found/.test(message)) return 'there is no file at this path';
  if (/^failed to open playback file/.test(message)) return noReaderReason(sizeBytes);
  return message;
}

module.exports = { checkEventFile, explainAddonRefusal, explainToolRefusal, NO_READER_KNEW_IT };
