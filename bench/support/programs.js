'use strict';
// The benchmark programs of the build the bench runs (QUORVEL_NATIVE_BINARY_DIR,
// which npm run bench sets, else build/Release/).
const fs = require('fs');
const path = require('path');

const root = path.resolve(__dirname, '..', '..');
const binaryDir = process.env.QUORVEL_NATIVE_BINARY_DIR || path.join(root, 'build', 'Release');

// The path of program `name`; ends the run, saying why, when it is not built.
function program(name) {
  const file = path.join(binaryDir, process.platform === 'win32' ? `${name}.exe` : name);
  if (!fs.existsSync(file)) {
    // npm run bench builds the benchmark programs before it runs the areas.
    console.error(`${file} is missing: run this through \`npm run bench\``);
    process.exit(1);
  }
  return file;
}

module.exports = { root, binaryDir, program };
