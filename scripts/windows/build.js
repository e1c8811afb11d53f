'use strict';
// Cross-builds the 64-bit Windows binaries with Debian's mingw-w64 toolchain
// into build-windows/Release/: quorvel_native.node, quorvel_driver.dll, the
// test harness addon and the C++ test programs. Configures every time (cheap,
// and it picks up new source files and a newly installed wine), builds
// incrementally.
//   node scripts/windows/build.js
const { spawnSync } = require('child_process');
const os = require('os');
const path = require('path');
const { root, buildDir, toolchainFile } = require('./paths');
const { ensureDependencies } = require('../ensure_dependencies');
const { ensureDebianSources } = require('./debian_sources');

const CROSS_COMPILER = 'x86_64-w64-mingw32-g++-posix';

function run(command, args) {
  const result = spawnSync(command, args, { cwd: root, stdio: 'inherit' });
  if (result.error) throw new Error(`${command}: ${result.error.message}`);
  if (result.status !== 0) throw new Error(`${command} ${args[0]} failed (exit ${result.status})`);
}

function buildWindows() {
  ensureDependencies();
  const probe = spawnSync(CROSS_COMPILER, ['--version'], { stdio: 'ignore' });
  if (probe.error || probe.status !== 0) {
    throw new Error(`${CROSS_COMPILER} not found: install Debian's g++-mingw-w64-x86-64-posix and mingw-w64-tools (scripts/windows/ci.sh does)`);
  }
  // LZ4 and ZSTD have no mingw packages: the build compiles Debian's sources.
  const sources = path.join(buildDir, 'debian-sources');
  ensureDebianSources(sources);
  run('cmake', ['-S', root, '-B', buildDir, '-G', 'Unix Makefiles',
    `-DCMAKE_TOOLCHAIN_FILE=${toolchainFile}`, '-DCMAKE_BUILD_TYPE=Release', `-DQUORVEL_DEBIAN_SOURCES_DIR=${sources}`,
    '-DQUORVEL_BUILD_TESTS=ON', '-DQUORVEL_BUILD_BENCH=OFF', '--log-level=WARNING']);
  run('cmake', ['--build', buildDir, '--parallel', String(Math.max(1, os.cpus().length))]);
}

module.exports = { buildWindows };

if (require.main === module) {
  try {
    buildWindows();
  } catch (error) {
    console.error(error.message);
    process.exit(1);
  }
}
