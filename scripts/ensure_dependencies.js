'use strict';
// A fresh clone has no node_modules: install the pinned build tools first.
const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');
const { root } = require('./paths');

function ensureDependencies() {
  // playwright-core drives the viewer's browser test; a tree installed before
  // it joined the dev dependencies must be brought up to date too.
  const markers = ['cmake-js/package.json', 'node-api-headers', 'playwright-core/package.json'];
  if (markers.every((marker) => fs.existsSync(path.join(root, 'node_modules', marker)))) return;
  const npm = process.platform === 'win32' ? 'npm.cmd' : 'npm';
  const result = spawnSync(npm, ['ci', '--no-audit', '--no-fund'], { cwd: root, stdio: 'inherit' });
  if (result.status !== 0) throw new Error('npm ci failed');
}

module.exports = { ensureDependencies };
