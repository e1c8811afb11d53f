'use strict';
// Whether a build folder holds a configure that succeeded, and with which
// options. A marker is written after a configure has succeeded and removed
// before the next one starts, so a folder that a failed or interrupted
// configure left behind (CMake writes its cache even when configuring
// fails) is configured again rather than taken as ready.
const fs = require('fs');
const path = require('path');

const CONFIGURED_MARKER = '.quorvel-configured.json';

// The options of the last configure that succeeded in `dir`, or null.
function configuredOptions(dir) {
  try {
    return JSON.parse(fs.readFileSync(path.join(dir, CONFIGURED_MARKER), 'utf8'));
  } catch {
    return null;
  }
}

// Runs `configure` (async) in `dir` with the marker removed first; writes
// it with `options` once `configure` has succeeded. A folder without the
// marker, and a folder whose configure failed, loses CMake's cache, so that
// its configure starts from nothing (another generator, a compiler or a
// package installed since); one with the marker keeps it, and reconfigures
// quickly.
async function configureFolder(dir, options, configure) {
  const cache = path.join(dir, 'CMakeCache.txt');
  if (!configuredOptions(dir)) fs.rmSync(cache, { force: true });
  fs.rmSync(path.join(dir, CONFIGURED_MARKER), { force: true });
  try {
    await configure();
  } catch (error) {
    fs.rmSync(cache, { force: true });
    throw error;
  }
  fs.writeFileSync(path.join(dir, CONFIGURED_MARKER), `${JSON.stringify(options, null, 2)}\n`);
}

module.exports = { CONFIGURED_MARKER, configuredOptions, configureFolder };
