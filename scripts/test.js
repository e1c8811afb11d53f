'use strict';
// Builds and runs every test: the C++ tests through CTest, then the addon's
// JavaScript tests through node's test runner.
//   node scripts/test.js [--sanitize]
// With --sanitize everything is built and run under AddressSanitizer and
// UndefinedBehaviorSanitizer; node itself is not instrumented, so the
// runtime is preloaded into it.
const { spawnSync, execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { root, buildDir, binaryDir } = require('./paths');
const { ensureDependencies } = require('./ensure_dependencies');
const { build } = require('./build');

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

function run(command, args, options) {
  const result = spawnSync(command, args, { stdio: 'inherit', ...options });
  return result.status === 0;
}

function main() {
  const sanitize = process.argv.includes('--sanitize');
  const kind = sanitize ? 'sanitize' : 'release';
  ensureDependencies();
  build({ sanitize });

  const ctestOk = run('ctest', ['--output-on-failure', '-j', String(Math.max(1, os.cpus().length))], {
    cwd: buildDir(kind),
  });

  const testDir = path.join(root, 'test');
  const files = fs
    .readdirSync(testDir)
    .filter((name) => name.endsWith('.test.js'))
    .sort()
    .map((name) => path.join(testDir, name));
  const env = { ...process.env, QUORVEL_NATIVE_BINARY_DIR: binaryDir(kind) };
  delete env.QUORVEL_CAMERAS;  // tests configure cameras themselves
  if (sanitize) Object.assign(env, sanitizerEnvironment());
  const nodeOk = run(process.execPath, ['--test', '--test-concurrency=1', ...files], { cwd: root, env });

  if (!ctestOk || !nodeOk) process.exit(1);
}

main();
