'use strict';
// Configures and builds the addon, the driver, the tests and, with --bench,
// the benchmarks. Incremental: a second run rebuilds only what changed, and
// reconfigures only when an option differs from those of the last configure
// that succeeded.
//   node scripts/build.js [--sanitize | --tsan] [--bench] [--verbose]
// The terminal gets a line per stage; everything cmake-js, CMake and the
// compiler print goes to <build folder>/logs/build.log (or to the log of the
// command that builds, such as npm test's).
const os = require('os');
const path = require('path');
const { root, buildDir } = require('./paths');
const { RunLog, verboseRequested } = require('./run_log');
const { configureStep, compileStep } = require('./build_steps/cmake_steps');
const { configuredOptions, configureFolder } = require('./build_steps/configured_folder');

// Options for CMake: what the caller asked for, plus the tests and
// benchmarks that the folder already has, which a build that does not need
// them keeps rather than reconfiguring to drop them.
function cmakeOptions({ sanitize, tsan, bench, tests }, configured) {
  const options = {
    QUORVEL_SANITIZE: sanitize ? 'ON' : 'OFF',
    QUORVEL_TSAN: tsan ? 'ON' : 'OFF',
    QUORVEL_BUILD_TESTS: tests ? 'ON' : 'OFF',
    QUORVEL_BUILD_BENCH: bench ? 'ON' : 'OFF',
    CMAKE_BUILD_TYPE: sanitize || tsan ? 'RelWithDebInfo' : 'Release',
  };
  for (const sticky of ['QUORVEL_BUILD_TESTS', 'QUORVEL_BUILD_BENCH']) {
    if (configured && configured[sticky] === 'ON') options[sticky] = 'ON';
  }
  return options;
}

function needsConfigure(options, configured) {
  return !configured || Object.entries(options).some(([key, value]) => configured[key] !== value);
}

// Builds `sourceDir` (the repository) into `dir` (by default the kind's own
// folder). `tests: false` leaves the tests out of a folder that has none
// yet; `target` builds only that target and what it needs. `log` is the
// run's log (a RunLog); without one the build writes <dir>/logs/build.log.
// The stage lines go to `out`.
async function build({
  sanitize = false,
  tsan = false,
  bench = false,
  tests = true,
  target = null,
  log = null,
  verbose = false,
  sourceDir = root,
  dir = null,
  out = process.stdout,
} = {}) {
  if (sanitize && tsan) throw new Error('--sanitize and --tsan exclude each other');
  const kind = sanitize ? 'sanitize' : tsan ? 'tsan' : 'release';
  const folder = dir || buildDir(kind);
  const ownLog = log ? null : new RunLog(path.join(folder, 'logs', 'build.log'), { root });
  const runLog = log || ownLog;
  try {
    const configured = configuredOptions(folder);
    const options = cmakeOptions({ sanitize, tsan, bench, tests }, configured);
    const cmakeJs = path.join(root, 'node_modules', 'cmake-js', 'bin', 'cmake-js');
    const common = [cmakeJs, '-d', sourceDir, '-O', folder];
    const label = `build ${kind}`;
    const step = { label, command: process.execPath, cwd: sourceDir, log: runLog, verbose, out };
    if (needsConfigure(options, configured)) {
      const defines = Object.entries(options).map(([key, value]) => `--CD${key}=${value}`);
      const parts = [options.CMAKE_BUILD_TYPE];
      if (options.QUORVEL_BUILD_TESTS === 'ON') parts.push('tests');
      if (options.QUORVEL_BUILD_BENCH === 'ON') parts.push('benchmarks');
      const describe = `${path.relative(root, folder) || folder}/ (${parts.join(', ')})`;
      await configureFolder(folder, options, () => configureStep({ ...step, args: [...common, 'configure', ...defines], describe }));
    }
    const parallel = ['-p', String(Math.max(1, os.cpus().length))];
    await compileStep({ ...step, args: [...common, 'build', ...parallel, ...(target ? ['-T', target] : [])] });
  } finally {
    if (ownLog) ownLog.close();
  }
}

module.exports = { build, cmakeOptions, needsConfigure };

if (require.main === module) {
  const argv = process.argv.slice(2);
  const bench = argv.includes('--bench');
  const verbose = verboseRequested(argv);
  (async () => {
    await require('./prerequisites/ensure_dependencies').ensureDependencies(bench ? 'bench' : 'build', { verbose });
    await build({ sanitize: argv.includes('--sanitize'), tsan: argv.includes('--tsan'), bench, verbose });
  })().catch((error) => {
    console.error(error.message);
    process.exit(1);
  });
}
