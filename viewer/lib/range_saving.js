'use strict';
// "Save the marked range as…": a range of the loaded file written by
// quorvel-convert into the recordings folder, by plain name under the
// recordings' rules (recording_destination.js), in one of the formats the
// tool writes. The tool writes beside the name and puts the file there
// only once it is whole, never over anything at the name.
const path = require('path');
const { savedFileNameProblem } = require('./recording_destination');

// The formats offered, by quorvel-convert's names, with the extensions a
// name may end in (the first is the one the page suggests).
const SAVE_FORMATS = [
  { id: 'evt3', label: 'EVT 3.0', extensions: ['.raw'] },
  { id: 'evt2', label: 'EVT 2.0', extensions: ['.raw', '.evt2'] },
  { id: 'csv', label: 'CSV (t,x,y,p)', extensions: ['.csv', '.txt'] },
  { id: 'aedat4-lz4', label: 'AEDAT 4, LZ4', extensions: ['.aedat4'] },
  { id: 'aedat4-zstd', label: 'AEDAT 4, ZSTD', extensions: ['.aedat4'] },
  { id: 'aedat4-none', label: 'AEDAT 4, uncompressed', extensions: ['.aedat4'] },
  { id: 'hdf5', label: 'HDF5 (DSEC layout), blosc-zstd', extensions: ['.h5', '.hdf5'] },
  { id: 'hdf5-gzip', label: 'HDF5 (DSEC layout), gzip', extensions: ['.h5', '.hdf5'] },
];

class SaveError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

// Checks a request { name, format, fromUs, toUs } against the loaded file's
// span; resolves with { format, output } or throws a SaveError.
function readSaveRequest(body, { recordingsDir, startTimestampUs, endTimestampUs }) {
  const format = SAVE_FORMATS.find((f) => f.id === body.format);
  if (!format) throw new SaveError(400, `"format" must be one of ${SAVE_FORMATS.map((f) => f.id).join(', ')}`);
  const problem = savedFileNameProblem(body.name, format.extensions, `${format.label} files`);
  if (problem) throw new SaveError(400, problem);
  const fromUs = body.fromUs;
  const toUs = body.toUs;
  for (const [key, value] of [['fromUs', fromUs], ['toUs', toUs]]) {
    if (!Number.isSafeInteger(value) || value < 0) throw new SaveError(400, `"${key}" must be a whole number, 0 or more`);
  }
  if (toUs < fromUs) throw new SaveError(400, 'the range\'s end lies before its start');
  if (toUs < startTimestampUs || fromUs >= endTimestampUs) throw new SaveError(400, 'the range lies outside the file');
  return { format, fromUs, toUs, output: path.join(recordingsDir, body.name) };
}

module.exports = { SAVE_FORMATS, SaveError, readSaveRequest };
