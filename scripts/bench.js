'use strict';
// Builds the benchmarks and runs every benchmark area's run.js in turn, or
// only those named: node scripts/bench.js [area ...] [--verbose]
const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');
const { root, binaryDir } = require('./paths');
const { ensureDependencies } = require('./prerequisites/ensure_dependencies');
const { build } = require('./build');
const { verboseRequested } = require('./run_log');

function runAreas(wanted) {
  const benchDir = path.join(root, 'bench');
  const areas = fs
    .readdirSync(benchDir)
    .filter((name) => fs.existsSync(path.join(benchDir, name, 'run.js')))
    .filter((name) => wanted.length === 0 || wanted.includes(name))
    .sort();

  let failed = false;
  for (const area of areas) {
    console.log(`\n=== bench: ${area}`);
    // Opening a file is measured, not the index cache's copy of it: a
    // benchmark of the cache sets a folder of its own.
    const env = { ...process.env, QUORVEL_NATIVE_BINARY_DIR: binaryDir(), QUORVEL_CACHE_DIR: 'off' };
    const result = spawnSync(process.execPath, [path.join(benchDir, area, 'run.js')], { cwd: root, env, stdio: 'inherit' });
    if (result.status !== 0) failed = true;
  }
  if (areas.length === 0) console.log('no benchmark areas yet');
  return !failed;
}

async function main() {
  const argv = process.argv.slice(2);
  const verbose = verboseRequested(argv);
  await ensureDependencies('bench', { verbose });
  await build({ bench: true, verbose });
  process.exit(runAreas(argv.filter((argument) => argument !== '--verbose')) ? 0 : 1);
}

main().catch((error) => {
  console.error(error.message);
  process.exit(1);
});
