'use strict';
// Debian's Chromium for the browser test and the viewer benchmark: found on
// the PATH, started headless, without its sandbox only when run as root
// (the sandbox cannot start as root).
const fs = require('fs');
const path = require('path');

function findOnPath(names) {
  for (const folder of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of names) {
      const candidate = path.join(folder, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  return null;
}

const findChromium = () => findOnPath(['chromium', 'chromium-browser']);

// Launch options for playwright-core's chromium.launch.
function chromiumLaunchOptions(executablePath, extra = {}) {
  const asRoot = typeof process.getuid === 'function' && process.getuid() === 0;
  return { executablePath, headless: true, args: asRoot ? ['--no-sandbox'] : [], ...extra };
}

module.exports = { findChromium, chromiumLaunchOptions };
