'use strict';
// Where the builds live. The plain build is the one index.js loads; the
// sanitizer build has a folder of its own so the two never mix.
const path = require('path');

const root = path.resolve(__dirname, '..');

function buildDir(kind = 'release') {
  return path.join(root, kind === 'sanitize' ? 'build-sanitize' : 'build');
}

function binaryDir(kind = 'release') {
  return path.join(buildDir(kind), 'Release');
}

module.exports = { root, buildDir, binaryDir };
