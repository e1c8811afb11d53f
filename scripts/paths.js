'use strict';
// Where the builds live. The plain build is the one index.js loads; the
// sanitizer builds (ASan/UBSan, and ThreadSanitizer for the stress tests)
// have folders of their own so that none mix.
const path = require('path');

const root = path.resolve(__dirname, '..');

function buildDir(kind = 'release') {
  const folders = { release: 'build', sanitize: 'build-sanitize', tsan: 'build-tsan' };
  if (!folders[kind]) throw new Error(`unknown build kind ${kind}`);
  return path.join(root, folders[kind]);
}

function binaryDir(kind = 'release') {
  return path.join(buildDir(kind), 'Release');
}

module.exports = { root, buildDir, binaryDir };
