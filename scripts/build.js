'use strict';
// Configures (once) and builds the addon, the driver, the test harness and,
// with --bench, the benchmarks. Incremental: a second run rebuilds only what
// changed.
//   node scripts/build.js [--sanitize | --tsan] [--bench]
const { spawnSync } = require('child_process');
const os = require('os');
const path = require('path');
const { root, buildDir } = require('./paths');

function build({ sanitize = false, tsan = false, bench = false } = {}) {
  if (sanitize && tsan) throw new Error('--sanitize and --tsan exclude each other');
  const kind = sanitize ? 'sanitize' : tsan ? 'tsan' : 'release';
  const cmakeJs = path.join(root, 'node_modules', 'cmake-js', 'bin', 'cmake-js');
  const args = [cmakeJs, 'build', '-O', buildDir(kind), '-p', String(Math.max(1, os.cpus().length))];
  args.push(`--CDQUORVEL_SANITIZE=${sanitize ? 'ON' : 'OFF'}`);
  args.push(`--CDQUORVEL_TSAN=${tsan ? 'ON' : 'OFF'}`);
  args.push(`--CDQUORVEL_BUILD_BENCH=${bench ? 'ON' : 'OFF'}`);
  if (sanitize || tsan) args.push('--CDCMAKE_BUILD_TYPE=RelWithDebInfo');
  const result = spawnSync(process.execPath, args, { cwd: root, stdio: 'inherit' });
  if (result.status !== 0) {
    throw new Error(`build failed (${kind})`);
  }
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
