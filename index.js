'use strict';
// quorvel-native: the event-camera addon. This file only finds and loads the
// built binary; index.d.ts documents the twenty functions.
const path = require('path');

const binaryDir = process.env.QUORVEL_NATIVE_BINARY_DIR || path.join(__dirname, 'build', 'Release');

module.exports = require(path.join(binaryDir, 'quorvel_native.node'));
