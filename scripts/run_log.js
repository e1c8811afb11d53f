'use strict';
// The full output of one npm command, kept in a file under the build folder
// while the terminal gets only progress lines and a summary. Programs run
// through runLogged() have their output appended to the log (and, with
// --verbose, shown as it comes) and handed line by line to whoever follows
// their progress.
const fs = require('fs');
const path = require('path');
const { spawn } = require('child_process');

// --verbose on the command line (npm test -- --verbose), QUORVEL_VERBOSE=1,
// or npm's own --verbose / --loglevel verbose (npm test --verbose).
function verboseRequested(argv = process.argv.slice(2), env = process.env) {
  if (argv.includes('--verbose')) return true;
  if (/^(1|true|yes|on)$/i.test(env.QUORVEL_VERBOSE || '')) return true;
  return ['verbose', 'silly'].includes(env.npm_config_loglevel);
}

// A log file opened afresh for one command; `display` is the path shown to
// the user (relative to the repository where it lies inside it).
class RunLog {
  constructor(file, { root } = {}) {
    this.file = file;
    this.display = root && file.startsWith(root + path.sep) ? path.relative(root, file) : file;
    fs.mkdirSync(path.dirname(file), { recursive: true });
    this.fd = fs.openSync(file, 'w');
  }

  write(text) {
    if (this.fd !== null) fs.writeSync(this.fd, text);
  }

  // A heading, so that a reader of the file finds each step.
  section(title) {
    this.write(`\n===== ${title} (${new Date().toISOString()})\n`);
  }

  close() {
    if (this.fd !== null) fs.closeSync(this.fd);
    this.fd = null;
  }
}

// Runs `command` with its standard output and error appended to `log`;
// each complete line goes to `onLine(line)`. With `verbose` the output is
// also relayed to this process's own streams. Resolves to
// { status, signal, error } once the program has ended.
function runLogged(command, args, { log, verbose = false, onLine = () => {}, cwd, env } = {}) {
  log.section(`${command} ${args.join(' ')}`);
  return new Promise((resolve) => {
    let child;
    try {
      child = spawn(command, args, { cwd, env, stdio: ['ignore', 'pipe', 'pipe'] });
    } catch (error) {
      resolve({ status: null, signal: null, error });
      return;
    }
    const pending = { stdout: '', stderr: '' };
    const take = (stream, target) => (chunk) => {
      const text = chunk.toString();
      log.write(text);
      if (verbose) target.write(text);
      const lines = (pending[stream] + text).split('\n');
      pending[stream] = lines.pop();
      for (const line of lines) onLine(line.replace(/\r$/, ''));
    };
    child.stdout.on('data', take('stdout', process.stdout));
    child.stderr.on('data', take('stderr', process.stderr));
    let failure = null;
    child.on('error', (error) => {
      failure = error;
    });
    child.on('close', (status, signal) => {
      for (const rest of Object.values(pending)) if (rest) onLine(rest);
      if (failure) log.write(`\n${command}: ${failure.message}\n`);
      resolve({ status, signal, error: failure });
    });
  });
}

module.exports = { verboseRequested, RunLog, runLogged };
