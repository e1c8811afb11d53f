'use strict';
// Builds everything with ThreadSanitizer (build-tsan/) and runs the driver's
// C++ tests and the addon's stress tests (test/stress/*.stress.js) under it.
//   node scripts/stress.js [--plain] [--seconds N] [--verbose] [name ...]
// Each stress test runs for STRESS_SECONDS (default 10, or --seconds) and
// ends by itself; a file that has not ended well after that is killed and
// reported as a deadlock. Any ThreadSanitizer report fails the run. With
// --plain the tests run against the normal build, without ThreadSanitizer
// (quicker, for writing a test). Names pick stress files by substring.
//
// node itself is not instrumented, so the runtime is preloaded into it; on
// kernels whose address-space layout ThreadSanitizer cannot use, node runs
// with address randomisation off (setarch -R).
const { spawnSync, execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { root, buildDir, binaryDir } = require('./paths');
const { ensureDependencies } = require('./prerequisites/ensure_dependencies');
const { build } = require('./build');
const { verboseRequested } = require('./run_log');

function parseArguments(argv) {
  const options = { plain: false, seconds: Number(process.env.STRESS_SECONDS || 10), names: [], verbose: verboseRequested(argv) };
  for (let i = 0; i < argv.length; i += 1) {
    if (argv[i] === '--verbose') continue;
    if (argv[i] === '--plain') options.plain = true;
    else if (argv[i] === '--seconds') options.seconds = Number(argv[(i += 1)]);
    else options.names.push(argv[i]);
  }
  if (!(options.seconds > 0)) throw new Error('--seconds needs a positive number');
  return options;
}

function tsanEnvironment() {
  const runtime = execFileSync('g++', ['-print-file-name=libtsan.so']).toString().trim();
  if (!fs.existsSync(runtime)) throw new Error(`ThreadSanitizer runtime not found (${runtime}); install libtsan2`);
  return {
    LD_PRELOAD: runtime,
    // second_deadlock_stack: both stacks of a lock-order inversion.
    // report_signal_unsafe=0: node's own signal handlers are not ours.
    TSAN_OPTIONS: 'halt_on_error=1 ignore_noninstrumented_modules=1 abort_on_error=0 exitcode=66 second_deadlock_stack=1 report_signal_unsafe=0',
  };
}

// The command prefix that lets the preloaded runtime map its shadow memory.
function launcher(env) {
  const probe = spawnSync(process.execPath, ['-e', '0'], { env: { ...process.env, ...env }, encoding: 'utf8' });
  if (probe.status === 0) return [];
  if (/memory mapping|ASLR|shadow/i.test(probe.stderr || '')) {
    const arch = execFileSync('uname', ['-m']).toString().trim();
    return ['setarch', arch, '-R'];
  }
  throw new Error(`node does not start with ThreadSanitizer preloaded:\n${probe.stderr}`);
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  const kind = options.plain ? 'release' : 'tsan';
  await ensureDependencies('test:stress', { verbose: options.verbose });
  await build({ tsan: !options.plain, verbose: options.verbose });

  const env = { ...process.env, QUORVEL_NATIVE_BINARY_DIR: binaryDir(kind), STRESS_SECONDS: String(options.seconds) };
  delete env.QUORVEL_CAMERAS; // stress tests configure cameras themselves
  env.QUORVEL_CACHE_DIR = 'off'; // nor do they use the user's index cache
  let prefix = [];
  if (!options.plain) {
    Object.assign(env, tsanEnvironment());
    prefix = launcher(env);
  }

  let failed = false;
  if (!options.plain && options.names.length === 0) {
    console.log('=== driver and addon C++ tests under ThreadSanitizer');
    const ctest = spawnSync('ctest', ['--output-on-failure', '-j', String(Math.max(1, os.cpus().length))], {
      cwd: buildDir(kind),
      stdio: 'inherit',
      env: { ...process.env, TSAN_OPTIONS: tsanEnvironment().TSAN_OPTIONS },
    });
    if (ctest.status !== 0) failed = true;
  }

  const stressDir = path.join(root, 'test', 'stress');
  const files = fs
    .readdirSync(stressDir)
    .filter((name) => name.endsWith('.stress.js'))
    .filter((name) => options.names.length === 0 || options.names.some((wanted) => name.includes(wanted)))
    .sort();
  // Generous: ThreadSanitizer slows the module down several times, and a
  // test's duration is only what its loops aim at.
  const limitMs = (options.seconds * 6 + 120) * 1000;
  for (const name of files) {
    console.log(`\n=== ${name}${options.plain ? '' : ' under ThreadSanitizer'}`);
    const started = Date.now();
    const command = [...prefix, process.execPath, '--test', path.join(stressDir, name)];
    const result = spawnSync(command[0], command.slice(1), {
      cwd: root,
      env,
      stdio: 'inherit',
      timeout: limitMs,
      killSignal: 'SIGKILL',
    });
    const seconds = ((Date.now() - started) / 1000).toFixed(1);
    if (result.error && result.error.code === 'ETIMEDOUT') {
      console.log(`${name}: still running after ${limitMs / 1000} s: killed (deadlock?)`);
      failed = true;
    } else if (result.status === 66) {
      console.log(`${name}: ThreadSanitizer reported (see above), after ${seconds} s`);
      failed = true;
    } else if (result.status !== 0) {
      console.log(`${name}: failed (exit ${result.status ?? result.signal}) after ${seconds} s`);
      failed = true;
    } else {
      console.log(`${name}: passed in ${seconds} s`);
    }
  }
  if (files.length === 0) console.log('no stress tests match');
  process.exit(failed ? 1 : 0);
}

main().catch((error) => {
  console.error(error.message);
  process.exit(1);
});
