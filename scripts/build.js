'use strict';
// Configures and builds the addon, the driver, the test harness and, with
// --bench, the benchmarks. Incremental: a second run rebuilds only what
// changed, and reconfigures only when an option differs from the cached one.
//   node scripts/build.js [--sanitize | --tsan] [--bench]
const { spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { root, buildDir } = require('./paths');

function cachedOptions(dir) {
  const cache = path.join(dir, 'CMakeCache.txt');
  if (!fs.existsSync(cache)) return null;
  const options = {};
  for (const line of fs.readFileSync(cache, 'utf8').split('\n')) {
    const match = /^(QUORVEL_[A-Z_]+|CMAKE_BUILD_TYPE):[A-Z]+=(.*)$/.exec(line);
    if (match) options[match[1]] = match[2];
  }
  return options;
}

function build({ sanitize = false, tsan = false, bench = false } = {}) {
  if (sanitize && tsan) throw new Error('--sanitize and --tsan exclude each other');
  const kind = sanitize ? 'sanitize' : tsan ? 'tsan' : 'release';
  const dir = buildDir(kind);
  const options = {
    QUORVEL_SANITIZE: sanitize ? 'ON' : 'OFF',
    QUORVEL_TSAN: tsan ? 'ON' : 'OFF',
    QUORVEL_BUILD_BENCH: bench ? 'ON' : 'OFF',
    CMAKE_BUILD_TYPE: sanitize || tsan ? 'RelWithDebInfo' : 'Release',
  };
  // A benchmark build keeps its benchmarks when a later plain build runs.
  const cached = cachedOptions(dir);
  if (cached && cached.QUORVEL_BUILD_BENCH === 'ON') options.QUORVEL_BUILD_BENCH = 'ON';
  const stale = !cached || Object.entries(options).some(([key, value]) => cached[key] !== value);

  const cmakeJs = path.join(root, 'node_modules', 'cmake-js', 'bin', 'cmake-js');
  const defines = Object.entries(options).map(([key, value]) => `--CD${key}=${value}`);
  const run = (command) => {
    const args = [cmakeJs, command, '-O', dir, '-p', String(Math.max(1, os.cpus().length)), ...defines];
    const result = spawnSync(process.execPath, args, { cwd: root, stdio: 'inherit' });
    if (result.status !== 0) throw new Error(`${command} failed (${kind})`);
  };
  if (stale) run('configure');
  run('build');
}

module.exports = { build };

if (require.main === module) {
  const argv = process.argv.slice(2);
  try {
    require('./ensure_dependencies').ensureDependencies();
    build({ sanitize: argv.includes('--sanitize'), tsan: argv.includes('--tsan'), bench: argv.includes('--bench') });
  } catch (error) {
    console.error(error.message);
    process.exit(1);
  }
}
