'use strict';
// File name extensions of the event files the driver's readers take. The
// readers recognise a file by its content, not its name: this list only
// decides what the file browser offers first (every other file is one click
// away), so a format added to the driver adds its extensions here.
// ROS 2 bags: SQLite (.db3) and MCAP; HDF5 files of public datasets.
const EVENT_FILE_EXTENSIONS = ['.raw', '.evt', '.dat', '.aedat4', '.csv', '.txt', '.db3', '.mcap', '.h5', '.hdf5'];

function isEventFileName(name) {
  const dot = name.lastIndexOf('.');
  return dot > 0 && EVENT_FILE_EXTENSIONS.includes(name.slice(dot).toLowerCase());
}

module.exports = { EVENT_FILE_EXTENSIONS, isEventFileName };
