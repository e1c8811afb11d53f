'use strict';
// The main job: builds what is missing, then serves the event-camera viewer.
//   npm start [-- --port N] [-- --verbose]
// Only the addon and its driver are built (a folder that has the tests
// keeps them); the first start of a fresh clone compiles them, which takes a
// while, and says so.
const fs = require('fs');
const path = require('path');
const { root, buildDir, binaryDir } = require('./paths');
const { ensureDependencies } = require('./prerequisites/ensure_dependencies');
const { build } = require('./build');
const { RunLog, verboseRequested } = require('./run_log');

async function main() {
  const argv = process.argv.slice(2);
  const verbose = verboseRequested(argv);
  const log = new RunLog(path.join(buildDir(), 'logs', 'start.log'), { root });
  try {
    await ensureDependencies('start', { log, verbose });
    if (!fs.existsSync(path.join(binaryDir(), 'quorvel_native.node'))) {
      console.log('building the addon and its driver into build/ (the first start takes a while) ...');
    }
    await build({ tests: false, target: 'quorvel_native', log, verbose });
  } finally {
    log.close();
  }
  console.log('starting the viewer ...');
  await require('../viewer/server').main(argv.filter((argument) => argument !== '--verbose'));
}

main().catch((error) => {
  console.error(error.message);
  process.exit(1);
});
