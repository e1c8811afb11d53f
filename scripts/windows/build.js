'use strict';
// Cross-builds the 64-bit Windows binaries with Debian's mingw-w64 toolchain
// into build-windows/Release/: quorvel_native.node, quorvel_driver.dll, the
// test harness addon and the C++ test programs. Configures every time (cheap,
// and it picks up new source files and a newly installed wine), builds
// incrementally. LZ4, ZSTD, SQLite, c-blosc and liblzf, which Debian ships
// no mingw-w64 build of, are compiled from Debian's source packages that
// the prerequisite step unpacks (scripts/prerequisites/prerequisites.js, the windows
// group); so are zlib and libhdf5, once, into .cache/
// (scripts/windows/hdf5_library.js).
//   node scripts/windows/build.js [--verbose]
// The terminal gets a line per stage; CMake's and the compiler's output goes
// to build-windows/logs/build.log (or to the log of the command that builds).
const { spawnSync } = require('child_process');
const os = require('os');
const path = require('path');
const { root, buildDir, toolchainFile } = require('./paths');
const { ensureDependencies, SOURCES_DIR } = require('../prerequisites/ensure_dependencies');
const { unpackedSource } = require('../prerequisites/debian_packages');
const { RunLog, verboseRequested } = require('../run_log');
const { configureStep, compileStep } = require('../build_steps/cmake_steps');
const { ensureWindowsHdf5 } = require('./hdf5_library');

const CROSS_COMPILER = 'x86_64-w64-mingw32-g++-posix';

// `command` names the prerequisites to check (build:windows or
// test:windows); `log` is the run's RunLog.
async function buildWindows({ command = 'build:windows', log = null, verbose = false } = {}) {
  const ownLog = log ? null : new RunLog(path.join(buildDir, 'logs', 'build.log'), { root });
  const runLog = log || ownLog;
  try {
    await ensureDependencies(command, { log: runLog, verbose });
    const probe = spawnSync(CROSS_COMPILER, ['--version'], { stdio: 'ignore' });
    if (probe.error || probe.status !== 0) {
      throw new Error(`${CROSS_COMPILER} not found: install Debian's g++-mingw-w64-x86-64-posix and mingw-w64-tools`);
    }
    const sources = Object.fromEntries(['lz4', 'libzstd', 'sqlite3', 'hdf5', 'zlib', 'c-blosc', 'liblzf'].map((name) => [name, unpackedSource(SOURCES_DIR, name)]));
    for (const [name, folder] of Object.entries(sources)) {
      if (!folder) throw new Error(`Debian's source package ${name} is not unpacked under ${SOURCES_DIR} (the prerequisite step fetches it)`);
    }
    const hdf5 = await ensureWindowsHdf5({ sources, log: runLog, verbose });
    const step = { label: 'build windows', command: 'cmake', cwd: root, log: runLog, verbose };
    await configureStep({
      ...step,
      args: ['-S', root, '-B', buildDir, '-G', 'Unix Makefiles', `-DCMAKE_TOOLCHAIN_FILE=${toolchainFile}`, '-DCMAKE_BUILD_TYPE=Release',
        '-DQUORVEL_BUILD_TESTS=ON', '-DQUORVEL_BUILD_BENCH=OFF', `-DQUORVEL_LZ4_SOURCE_DIR=${sources.lz4}`,
        `-DQUORVEL_ZSTD_SOURCE_DIR=${sources.libzstd}`, `-DQUORVEL_SQLITE_SOURCE_DIR=${sources.sqlite3}`, `-DQUORVEL_HDF5_ROOT=${hdf5}`,
        `-DQUORVEL_BLOSC_SOURCE_DIR=${sources['c-blosc']}`, `-DQUORVEL_LZF_SOURCE_DIR=${sources.liblzf}`, '--log-level=WARNING'],
      describe: 'build-windows/ (mingw-w64, Release, tests)',
    });
    await compileStep({ ...step, args: ['--build', buildDir, '--parallel', String(Math.max(1, os.cpus().length))] });
  } finally {
    if (ownLog) ownLog.close();
  }
}

module.exports = { buildWindows };

if (require.main === module) {
  buildWindows({ verbose: verboseRequested() }).catch((error) => {
    console.error(error.message);
    process.exit(1);
  });
}
