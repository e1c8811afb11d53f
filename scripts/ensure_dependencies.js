'use strict';
// A fresh clone has no node_modules: install the pinned build tools first.
const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');
const { root } = require('./paths');

function ensureDependencies() {
  const marker = path.join(root, 'node_modules', 'cmake-js', 'package.json');
  if (fs.existsSync(marker) && fs.existsSync(path.join(root, 'node_modules', 'node-api-headers'))) return;
  const npm = process.platform === 'win32' ? 'npm.cmd' : 'npm';
  const result = spawnSync(npm, ['ci', '--no-audit', '--no-fund'], { cwd: root, stdio: 'inherit' });
  if (result.status !== 0) throw new Error('npm ci failed');
}

module.exports = { ensureDependencies };
