'use strict';
// Builds the Windows binaries and tests them on Windows' own terms, under
// wine: the binary check (imports, delay imports, exports), every C++ test
// program through CTest, then the addon's JavaScript tests (test/*.test.js
// and the Windows-only test/windows/*.test.js) on the Windows Node.js; ends
// with one summary, as npm test does.
//   node scripts/windows/test.js [--verbose]
// Everything the steps print is in build-windows/logs/test.log.
const fs = require('fs');
const path = require('path');
const { root, buildDir, binaryDir, nodeExe, logDir } = require('./paths');
const { buildWindows } = require('./build');
const { checkBinaries } = require('./check_binaries');
const { RunLog, verboseRequested } = require('../run_log');
const { runCtest, nodeTestArguments, nodeTestOutcome } = require('../results/test_runs');
const { formatSummary } = require('../results/test_summary');
const { BuildFailure } = require('../build_steps/cmake_steps');
const wine = require('./wine');

function testFiles() {
  const files = [];
  for (const dir of [path.join(root, 'test'), path.join(root, 'test', 'windows')]) {
    for (const name of fs.readdirSync(dir).filter((n) => n.endsWith('.test.js')).sort()) files.push(path.join(dir, name));
  }
  return files;
}

// The Windows Node.js writes its output to files (see wine.js); the run's
// log gets a copy of them.
function copyIntoLog(log, files) {
  for (const file of files) {
    log.section(file);
    try {
      log.write(fs.readFileSync(file, 'utf8'));
    } catch (error) {
      log.write(`(${error.message})\n`);
    }
  }
}

async function runWindowsNodeTests({ log, verbose }) {
  const eventsFile = path.join(logDir, 'node-test-events.jsonl');
  fs.rmSync(eventsFile, { force: true });
  const files = testFiles();
  console.log(`JavaScript tests: running ${files.length} files (Windows Node.js under wine) ...`);
  const started = Date.now();
  const env = {
    QUORVEL_NATIVE_BINARY_DIR: wine.toWindowsPath(binaryDir),
    // The host-binding tests copy the runtime under another name.
    QUORVEL_WINDOWS_NODE: wine.toWindowsPath(nodeExe),
    // Tests configure cameras themselves.
    QUORVEL_CAMERAS: undefined,
    // Nor do they use the user's index cache.
    QUORVEL_CACHE_DIR: 'off',
  };
  const status = await wine.runWindowsNode(nodeTestArguments(wine.toWindowsPath(eventsFile), files.map(wine.toWindowsPath)), {
    name: 'node-test',
    cwd: root,
    env,
    relay: verbose,
  });
  copyIntoLog(log, Object.values(wine.logFiles('node-test')));
  return nodeTestOutcome(eventsFile, status, Date.now() - started);
}

async function main() {
  const verbose = verboseRequested();
  const started = Date.now();
  const log = new RunLog(path.join(buildDir, 'logs', 'test.log'), { root });
  const suites = [
    { label: 'Windows binaries (imports, exports)', short: 'binaries', result: null, problem: null },
    { label: 'C++ tests (CTest under wine)', short: 'C++', result: null, problem: null },
    { label: 'JavaScript tests (Windows Node.js)', short: 'JavaScript', result: null, problem: null },
  ];
  const timings = [];
  let failure = null;
  try {
    const buildStarted = Date.now();
    try {
      await buildWindows({ command: 'test:windows', log, verbose });
    } catch (error) {
      if (!(error instanceof BuildFailure)) {
        // A prerequisite is missing: its message names the command to run.
        log.close();
        console.error(error.message);
        process.exit(1);
      }
      throw error;
    }
    timings.push(['build', Date.now() - buildStarted]);
    wine.ensureNodeWin();
    wine.ensurePrefix();
    wine.startWineServer();
    try {
      log.section('binary check');
      const { checked, faults } = checkBinaries(binaryDir, { say: (line) => log.write(`${line}\n`) });
      suites[0].result = { passed: checked.length, failed: faults.map((fault) => ({ name: fault, lines: [] })), skipped: [] };

      const cpp = await runCtest({ dir: buildDir, log, verbose, env: wine.wineEnvironment({ QUORVEL_CACHE_DIR: 'off' }), label: 'C++ tests (under wine)' });
      Object.assign(suites[1], cpp);
      timings.push(['C++ tests', cpp.ms]);

      const js = await runWindowsNodeTests({ log, verbose });
      Object.assign(suites[2], js);
      timings.push(['JavaScript tests', js.ms]);
    } finally {
      wine.stopWineServer();
    }
  } catch (error) {
    failure = error;
  } finally {
    log.close();
  }
  const summary = formatSummary({ title: 'npm run test:windows', suites, failure, timings, elapsedMs: Date.now() - started, logPath: log.display });
  process.stdout.write(summary.text);
  process.exitCode = summary.failed ? 1 : 0;
}

main().catch((error) => {
  console.error(error.stack || error.message);
  wine.stopWineServer();
  process.exit(1);
});
