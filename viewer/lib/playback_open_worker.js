'use strict';
// Runs in a worker_threads environment of its own: opening a long file
// builds its timeline for seconds, and this thread can afford to wait. The
// module's state is process-wide, so the file opened here is the file the
// main thread plays.
//
// The environment must outlive every opening: when an environment that
// loaded the addon goes away, its cleanup hook shuts the whole module down
// (playback and camera). So this worker stays alive, waiting for requests,
// until the server closes.
const { parentPort } = require('node:worker_threads');
const { loadAddon } = require('./addon');

const addon = loadAddon();

parentPort.on('message', ({ id, eventFilePath }) => {
  try {
    const opened = addon.openPlayback(eventFilePath);
    parentPort.postMessage({ id, opened });
  } catch (error) {
    parentPort.postMessage({ id, error: error && error.message ? error.message : String(error) });
  }
});
