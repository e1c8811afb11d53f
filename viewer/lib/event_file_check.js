'use strict';
// A look at a file before it is handed to the addon, and the reason a
// person can act on when it cannot be played.
//
// The addon's open first closes whatever file was loaded, then asks the
// driver; a file the driver cannot read therefore costs the file that was
// playing. What can be told from the file system and the first bytes is told
// here, before that happens. The look is deliberately lenient: it refuses
// only what no event-file format can be (by the formats' own rules), and
// leaves every doubtful case to the driver.
const fs = require('fs');

const HEAD_BYTES = 64 * 1024;
const AEDAT_MAGIC = '#!AER-DAT';
// ROS 2 bags: a SQLite database (.db3) or an MCAP file. Whether the bag
// holds event packets the driver reads, only the driver can tell.
const SQLITE_MAGIC = 'SQLite format 3\0';
const MCAP_MAGIC = '\x89MCAP0\r\n';
// HDF5's signature, at byte 0 or after a user block of 512, 1024, 2048, ...
// bytes (.h5, .hdf5: the layouts of public datasets).
const HDF5_SIGNATURE = Buffer.from([0x89, 0x48, 0x44, 0x46, 0x0d, 0x0a, 0x1a, 0x0a]);

// True when `head` holds the HDF5 signature where HDF5 puts it; a user block
// larger than `head` is left to the driver.
function startsLikeHdf5(head) {
  for (let at = 0; at + HDF5_SIGNATURE.length <= head.length; at = at === 0 ? 512 : at * 2) {
    if (head.subarray(at, at + HDF5_SIGNATURE.length).equals(HDF5_SIGNATURE)) return true;
  }
  return false;
}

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

// True when `bytes` can be the start of a text file: no NUL and no control
// characters other than tab, line feed, carriage return and form feed.
function looksLikeText(bytes) {
  for (const byte of bytes) {
    if (byte === 0 || (byte < 0x20 && byte !== 0x09 && byte !== 0x0a && byte !== 0x0d && byte !== 0x0c) || byte === 0x7f) return false;
  }
  return true;
}

const NUMBER = '[-+]?(?:\\d+(?:\\.\\d*)?|\\.\\d+)(?:[eE][-+]?\\d+)?';
const EVENT_LINE = new RegExp(`^\\s*${NUMBER}(?:\\s*,\\s*|\\s+)\\d+(?:\\s*,\\s*|\\s+)\\d+(?:\\s*,\\s*|\\s+)[-+]?\\d+\\s*$`);

// True when a line of `text` reads as an event "t,x,y,p" or "t x y p".
function holdsEventLine(text) {
  return text.split(/\r?\n/).some((line) => !/^\s*[#%]/.test(line) && EVENT_LINE.test(line));
}

// The '%' lines that open `text`: { lines: [{ key, value }], ended }.
function headerLinesOf(text) {
  const lines = [];
  let at = 0;
  while (at < text.length && text[at] === '%') {
    const end = text.indexOf('\n', at);
    const line = text.slice(at + 1, end < 0 ? text.length : end).trim();
    const space = line.search(/\s/);
    lines.push(space < 0 ? { key: line.toLowerCase(), value: '' } : { key: line.slice(0, space).toLowerCase(), value: line.slice(space + 1).trim() });
    if (end < 0) break;
    at = end + 1;
    if (line.toLowerCase() === 'end') break;
  }
  return lines;
}

// What an EVT header announces: { format, width, height } with width and
// height null when it gives no size; null when the header names no EVT
// format (a DAT or text file may open with '%' lines too).
function describeEvtHeader(lines) {
  const find = (key) => lines.find((line) => line.key === key);
  const formatLine = find('format');
  const evtLine = find('evt');
  let format = null;
  if (formatLine) {
    const name = formatLine.value.split(';')[0].trim().toUpperCase();
    if (/^EVT(3|2|21|2\.1|3\.0|2\.0)$/.test(name)) format = name;
  }
  if (!format && evtLine && /^(2\.0|2\.1|3\.0)$/.test(evtLine.value)) format = `EVT ${evtLine.value}`;
  if (!format) return null;
  let width = null;
  let height = null;
  if (formatLine) {
    for (const part of formatLine.value.split(';').slice(1)) {
      const [key, value] = part.split('=').map((piece) => piece.trim().toLowerCase());
      if (key === 'width' && /^\d+$/.test(value)) width = Number(value);
      if (key === 'height' && /^\d+$/.test(value)) height = Number(value);
    }
  }
  if (width === null || height === null) {
    const geometry = find('geometry');
    const match = geometry && /^(\d+)\s*x\s*(\d+)$/i.exec(geometry.value);
    if (match) {
      width = Number(match[1]);
      height = Number(match[2]);
    }
  }
  return { format, width, height };
}

// Judges the first bytes of a file of `sizeBytes` bytes; a reason to refuse
// it, or null when it may be an event file.
function judgeHead(head, sizeBytes) {
  const whole = head.length >= sizeBytes;
  const text = head.toString('latin1');
  if (text.startsWith(AEDAT_MAGIC) || text.startsWith(SQLITE_MAGIC) || text.startsWith(MCAP_MAGIC) || startsLikeHdf5(head)) return null;
  if (text.startsWith('%')) {
    const evt = describeEvtHeader(headerLinesOf(text));
    if (!evt) return null;
    if (evt.width === null || evt.height === null) return `its ${evt.format} header gives no sensor size (no width= and height= on the format line, no geometry line)`;
    if (evt.width === 0 || evt.height === 0) return `its ${evt.format} header claims a sensor of ${evt.width} × ${evt.height} pixels`;
    return null;
  }
  if (!looksLikeText(head)) {
    return 'it has no known event-file header: it starts neither with "%" header lines (EVT 2.0, 2.1, 3.0 or DAT) nor with "#!AER-DAT4.0" nor with HDF5\'s signature, it is no ROS 2 bag (SQLite or MCAP), and it is not text';
  }
  if (whole && !holdsEventLine(text)) return 'it is text, but no line in it reads as an event (t,x,y,p)';
  return null;
}

// Resolves with { ok: true, sizeBytes } or { ok: false, reason, sizeBytes }.
async function checkEventFile(file) {
  let stat;
  try {
    stat = await fs.promises.stat(file);
  } catch (error) {
    return { ok: false, reason: systemReason(error), sizeBytes: null };
  }
  if (!stat.isFile()) return { ok: false, reason: `this is ${kindOf(stat)}, not an event file`, sizeBytes: null };
  if (stat.size === 0) return { ok: false, reason: 'the file is empty (0 bytes)', sizeBytes: 0 };
  let handle;
  try {
    handle = await fs.promises.open(file, fs.constants.O_RDONLY | (fs.constants.O_NONBLOCK || 0));
    const head = Buffer.alloc(Math.min(HEAD_BYTES, stat.size));
    const { bytesRead } = await handle.read(head, 0, head.length, 0);
    const reason = judgeHead(head.subarray(0, bytesRead), stat.size);
    return reason ? { ok: false, reason, sizeBytes: stat.size } : { ok: true, sizeBytes: stat.size };
  } catch (error) {
    return { ok: false, reason: systemReason(error), sizeBytes: stat.size };
  } finally {
    if (handle) await handle.close().catch(() => {});
  }
}

// The reason to show when the addon refused a file that the look above let
// through.
function explainAddonRefusal(message, sizeBytes) {
  if (/invalid playback frame size/.test(message)) return 'it claims a sensor size of 0 pixels (its width or height is 0)';
  if (/^playback file not found/.test(message)) return 'there is no file at this path';
  if (/^failed to open playback file/.test(message)) {
    const size = Number.isFinite(sizeBytes) ? ` (${sizeBytes} bytes)` : '';
    return `no event-file reader recognised its content${size}: the header or the data is not one of EVT 2.0, 2.1, 3.0, DAT, AEDAT 4, text events, a ROS 2 bag of event packets (evt3, libcaer, libcaer_cmp) or HDF5 (DSEC, M3ED or plain layouts, with their filters), or it is damaged`;
  }
  return message;
}

module.exports = { checkEventFile, judgeHead, explainAddonRefusal, HEAD_BYTES };
