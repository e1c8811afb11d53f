'use strict';
// The two steps of every CMake build here (the addon's through cmake-js, the
// Windows cross build's and the fuzz targets' through cmake itself), run
// with their output in the run's log and a stage line each on the terminal.
const { runLogged } = require('../run_log');
const { FirstError, BuildSteps, StagePrinter, buildStageLines, seconds } = require('./build_progress');

// A failed step: its message names the step, repeats the first error lines
// of its output and names the log that holds all of it.
class BuildFailure extends Error {
  constructor(what, errorLines, log) {
    const shown = errorLines.length > 0 ? `\n${errorLines.map((line) => `  ${line}`).join('\n')}` : '';
    super(`${what}${shown}\nfull log: ${log.display}`);
    this.what = what;
    this.errorLines = errorLines;
    this.logPath = log.display;
  }
}

function failureReason(result) {
  if (result.error) return result.error.code === 'ENOENT' ? 'not found' : result.error.message;
  return result.signal ? `ended by ${result.signal}` : `exit ${result.status}`;
}

// Runs a configure command; `describe` says what was configured ("build/,
// Release") in the stage line, which goes to `out`.
async function configureStep({ label, command, args, cwd, env, log, verbose, describe, out = process.stdout }) {
  const printer = new StagePrinter(label, { out });
  const started = Date.now();
  printer.status('configuring ...');
  const error = new FirstError();
  const result = await runLogged(command, args, { log, verbose, cwd, env, onLine: (line) => error.take(line) });
  if (result.status !== 0) {
    printer.line('configure failed');
    throw new BuildFailure(`${label}: configure failed (${command}: ${failureReason(result)})`, error.lines, log);
  }
  printer.line(`configured ${describe} in ${seconds(Date.now() - started)}`);
}

// Runs a build command and prints what it compiled and linked.
async function compileStep({ label, command, args, cwd, env, log, verbose, out = process.stdout }) {
  const printer = new StagePrinter(label, { out });
  const started = Date.now();
  const steps = new BuildSteps();
  printer.status('checking what to build ...');
  const result = await runLogged(command, args, {
    log,
    verbose,
    cwd,
    env,
    onLine: (line) => {
      if (steps.take(line)) printer.status(`compiling and linking, step ${steps.position()}`);
    },
  });
  if (result.status !== 0) {
    printer.line(`build failed after ${steps.compiled} compiled file(s)`);
    throw new BuildFailure(`${label}: build failed (${command}: ${failureReason(result)})`, steps.error.lines, log);
  }
  for (const line of buildStageLines(steps, Date.now() - started)) printer.line(line);
  return steps;
}

module.exports = { BuildFailure, configureStep, compileStep };
