'use strict';
// The two test runners of a test run, with their output in the run's log
// and their results read from their machine-readable files: CTest's JUnit
// file and the lines of test_events_reporter.js.
const fs = require('fs');
const os = require('os');
const path = require('path');
const { root } = require('../paths');
const { runLogged } = require('../run_log');
const { parseCtestJunit } = require('./ctest_results');
const { parseNodeTestEvents } = require('./node_test_results');

// The reporter as node's runner loads it: relative to the working folder
// (the repository), which works for the Linux and the Windows Node.js.
const EVENTS_REPORTER = './scripts/results/test_events_reporter.js';

function readIfThere(file) {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return null;
  }
}

// Runs CTest in `dir`; resolves to { result, problem, ms }.
async function runCtest({ dir, log, verbose, env, say = console.log, label = 'C++ tests' }) {
  const junit = path.join(dir, 'logs', 'ctest-junit.xml');
  fs.mkdirSync(path.dirname(junit), { recursive: true });
  fs.rmSync(junit, { force: true });
  const started = Date.now();
  say(`${label}: running (CTest) ...`);
  let output = '';
  const run = await runLogged('ctest', ['--output-on-failure', '--output-junit', junit, '-j', String(Math.max(1, os.cpus().length))], {
    cwd: dir,
    env,
    log,
    verbose,
    onLine: (line) => {
      output += `${line}\n`;
    },
  });
  const ms = Date.now() - started;
  const xml = readIfThere(junit);
  if (xml === null) {
    return { result: null, ms, problem: `CTest wrote no results (${run.error ? run.error.message : `exit ${run.status}`}); see the log` };
  }
  const result = parseCtestJunit(xml, output);
  const problem = run.status !== 0 && result.failed.length === 0 ? `CTest exited with ${run.status ?? run.signal} although no test failed; see the log` : null;
  if (result.passed + result.failed.length + result.skipped.length === 0) return { result, ms, problem: 'CTest found no tests' };
  return { result, ms, problem };
}

// Reads the reporter's file and judges the runner's exit: a runner that
// failed without a failed test to show for it is a problem of its own.
function nodeTestOutcome(eventsFile, status, ms) {
  const text = readIfThere(eventsFile);
  if (text === null) return { result: null, ms, problem: `node's test runner wrote no results (exit ${status}); see the log` };
  const result = parseNodeTestEvents(text, { root });
  let problem = null;
  if (status !== 0 && result.failed.length === 0) problem = `node's test runner exited with ${status} although no test failed; see the log`;
  if (result.passed + result.failed.length + result.skipped.length + result.todo === 0) problem = 'no JavaScript tests ran';
  return { result, ms, problem };
}

// The arguments that make node's runner write both the human report (to its
// standard output, which goes to the log) and the reporter's lines.
function nodeTestArguments(eventsFile, files) {
  return [
    '--test',
    '--test-concurrency=1',
    '--test-reporter=spec',
    '--test-reporter-destination=stdout',
    `--test-reporter=${EVENTS_REPORTER}`,
    `--test-reporter-destination=${eventsFile}`,
    ...files,
  ];
}

// Runs `files` with this Node.js; resolves to { result, problem, ms }.
async function runNodeTests({ files, eventsFile, env, log, verbose, prefix = [], say = console.log, label = 'JavaScript tests' }) {
  fs.mkdirSync(path.dirname(eventsFile), { recursive: true });
  fs.rmSync(eventsFile, { force: true });
  const started = Date.now();
  say(`${label}: running ${files.length} files (node --test) ...`);
  const command = [...prefix, process.execPath, ...nodeTestArguments(eventsFile, files)];
  const run = await runLogged(command[0], command.slice(1), { cwd: root, env, log, verbose });
  return nodeTestOutcome(eventsFile, run.status ?? run.signal, Date.now() - started);
}

module.exports = { runCtest, runNodeTests, nodeTestArguments, nodeTestOutcome, EVENTS_REPORTER };
