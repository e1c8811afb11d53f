'use strict';
// Builds and runs every test: the C++ tests through CTest, then the addon's
// JavaScript tests through node's test runner, and ends with one summary.
//   node scripts/test.js [--sanitize] [--verbose]
// The terminal gets a line per step and the summary; everything the build
// and the tests print is in <build folder>/logs/test.log (--verbose, or
// QUORVEL_VERBOSE=1, shows it as it comes too).
// With --sanitize everything is built and run under AddressSanitizer and
// UndefinedBehaviorSanitizer; node itself is not instrumented, so the
// runtime is preloaded into it.
const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const { root, buildDir, binaryDir } = require('./paths');
const { ensureDependencies } = require('./prerequisites/ensure_dependencies');
const { build } = require('./build');
const { RunLog, verboseRequested } = require('./run_log');
const { runCtest, runNodeTests } = require('./results/test_runs');
const { formatSummary } = require('./results/test_summary');

function sanitizerEnvironment() {
  const runtime = (name) => execFileSync('g++', [`-print-file-name=${name}`]).toString().trim();
  return {
    LD_PRELOAD: [runtime('libasan.so'), runtime('libubsan.so')].join(' '),
    // node keeps much of its memory until exit; leaks are not what this run
    // looks for.
    ASAN_OPTIONS: 'detect_leaks=0:abort_on_error=1:halt_on_error=1',
    UBSAN_OPTIONS: 'print_stacktrace=1:halt_on_error=1',
  };
}

async function main() {
  const argv = process.argv.slice(2);
  const sanitize = argv.includes('--sanitize');
  const verbose = verboseRequested(argv);
  const kind = sanitize ? 'sanitize' : 'release';
  const command = sanitize ? 'test:sanitize' : 'test';
  const started = Date.now();
  const log = new RunLog(path.join(buildDir(kind), 'logs', 'test.log'), { root });
  const timings = [];
  const timed = async (name, work) => {
    const at = Date.now();
    try {
      return await work();
    } finally {
      timings.push([name, Date.now() - at]);
    }
  };
  const suites = [
    { label: 'C++ tests (CTest)', short: 'C++', result: null, problem: null },
    { label: 'JavaScript tests (node --test)', short: 'JavaScript', result: null, problem: null },
  ];
  try {
    await timed('prerequisites', () => ensureDependencies(command, { log, verbose }));
  } catch (error) {
    // Nothing was built or run: the message (which names the command that
    // mends it) is all there is to say.
    log.close();
    console.error(error.message);
    process.exit(1);
  }
  let failure = null;
  try {
    await timed('build', () => build({ sanitize, log, verbose }));

    const cpp = await runCtest({ dir: buildDir(kind), log, verbose });
    Object.assign(suites[0], cpp);
    timings.push(['C++ tests', cpp.ms]);

    const testDir = path.join(root, 'test');
    const files = fs
      .readdirSync(testDir)
      .filter((name) => name.endsWith('.test.js'))
      .sort()
      .map((name) => path.join(testDir, name));
    const env = { ...process.env, QUORVEL_NATIVE_BINARY_DIR: binaryDir(kind) };
    delete env.QUORVEL_CAMERAS; // tests configure cameras themselves
    // No test reads or fills the user's index cache: those that test it set
    // a folder of their own.
    env.QUORVEL_CACHE_DIR = 'off';
    if (sanitize) Object.assign(env, sanitizerEnvironment());
    const js = await runNodeTests({ files, eventsFile: path.join(buildDir(kind), 'logs', 'node-test-events.jsonl'), env, log, verbose });
    Object.assign(suites[1], js);
    timings.push(['JavaScript tests', js.ms]);
  } catch (error) {
    failure = error;
  } finally {
    log.close();
  }
  const summary = formatSummary({
    title: sanitize ? 'npm run test:sanitize' : 'npm test',
    suites,
    failure,
    timings,
    elapsedMs: Date.now() - started,
    logPath: log.display,
  });
  process.stdout.write(summary.text);
  process.exitCode = summary.failed ? 1 : 0;
}

main().catch((error) => {
  console.error(error.stack || error.message);
  process.exit(1);
});
