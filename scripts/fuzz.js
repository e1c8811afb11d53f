'use strict';
// Builds the file-reader fuzz targets with clang (fuzz/CMakeLists.txt, into
// build-fuzz/) and runs each for a bounded time from its seed corpus.
//   node scripts/fuzz.js [--seconds N] [--jobs N] [--verbose] [format ...]
// Formats: evt3, evt2, dat, text, evt21, aedat4 (all by default). Each target runs N
// seconds (default 60, or FUZZ_SECONDS); up to --jobs targets run at once
// (default: all of them, whatever the number of cores: a target's minute is
// a bound on its time, and four side by side on two cores still reach deep
// into their formats, in a quarter of the wall-clock time). What a run finds is
// written to build-fuzz/artifacts/<format>/; the exit status is non-zero
// when any target found a crash, a leak, a timeout or a failed check. Keep
// such an input under fuzz/regressions/<format>/ once fixed: the driver's
// tests replay it.
const { spawn, spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { root } = require('./paths');
const { ensureDependencies } = require('./ensure_dependencies');
const { RunLog, verboseRequested } = require('./run_log');
const { configureStep, compileStep } = require('./cmake_steps');
const { configuredOptions, configureFolder } = require('./configured_folder');

const FORMATS = ['evt3', 'evt2', 'dat', 'text', 'evt21', 'aedat4'];
const fuzzBuildDir = path.join(root, 'build-fuzz');

function parseArguments(argv) {
  const options = { seconds: Number(process.env.FUZZ_SECONDS || 60), jobs: 0, formats: [], verbose: verboseRequested(argv) };
  for (let i = 0; i < argv.length; i += 1) {
    if (argv[i] === '--verbose') continue;
    if (argv[i] === '--seconds') options.seconds = Number(argv[(i += 1)]);
    else if (argv[i] === '--jobs') options.jobs = Number(argv[(i += 1)]);
    else if (FORMATS.includes(argv[i])) options.formats.push(argv[i]);
    else throw new Error(`unknown argument ${argv[i]} (formats: ${FORMATS.join(', ')})`);
  }
  if (!(options.seconds > 0)) throw new Error('--seconds needs a positive number');
  if (options.formats.length === 0) options.formats = FORMATS;
  if (!(options.jobs > 0)) options.jobs = options.formats.length;
  return options;
}

async function buildTargets({ verbose }) {
  const log = new RunLog(path.join(fuzzBuildDir, 'logs', 'build.log'), { root });
  const step = { label: 'build fuzz', command: 'cmake', cwd: root, log, verbose };
  try {
    await ensureDependencies('fuzz', { log, verbose });
    const options = { CMAKE_CXX_COMPILER: 'clang++' };
    if (!configuredOptions(fuzzBuildDir)) {
      const args = ['-S', path.join(root, 'fuzz'), '-B', fuzzBuildDir, '-G', 'Ninja', ...Object.entries(options).map(([k, v]) => `-D${k}=${v}`)];
      await configureFolder(fuzzBuildDir, options, () => configureStep({ ...step, args, describe: 'build-fuzz/ (clang, libFuzzer)' }));
    }
    await compileStep({ ...step, args: ['--build', fuzzBuildDir, '--parallel', String(Math.max(1, os.cpus().length))] });
  } finally {
    log.close();
  }
}

// Runs one target; resolves with what its final statistics say.
function runTarget(format, seconds) {
  const workCorpus = path.join(fuzzBuildDir, 'corpus', format);
  const artifacts = path.join(fuzzBuildDir, 'artifacts', format);
  fs.mkdirSync(workCorpus, { recursive: true });
  fs.mkdirSync(artifacts, { recursive: true });
  const args = [
    `-max_total_time=${seconds}`,
    '-timeout=10',
    '-rss_limit_mb=2048',
    '-print_final_stats=1',
    `-dict=${path.join(root, 'fuzz', 'dict', `${format}.dict`)}`,
    `-artifact_prefix=${artifacts}${path.sep}`,
    workCorpus,
    path.join(root, 'fuzz', 'corpus', format),
    path.join(fuzzBuildDir, 'seeds', format),
  ];
  const regressions = path.join(root, 'fuzz', 'regressions', format);
  if (fs.existsSync(regressions)) args.push(regressions);
  const log = path.join(fuzzBuildDir, `${format}.log`);
  return new Promise((resolve) => {
    const out = fs.openSync(log, 'w');
    const child = spawn(path.join(fuzzBuildDir, `${format}_reader_fuzzer`), args, {
      cwd: fuzzBuildDir,
      stdio: ['ignore', out, out],
      env: { ...process.env, ASAN_OPTIONS: 'abort_on_error=1:detect_leaks=1', UBSAN_OPTIONS: 'print_stacktrace=1' },
    });
    child.on('exit', (code, signal) => {
      fs.closeSync(out);
      const text = fs.readFileSync(log, 'utf8');
      const stat = (name) => {
        const match = text.match(new RegExp(`stat::${name}:\\s+(\\d+)`));
        return match ? Number(match[1]) : NaN;
      };
      const found = fs.readdirSync(artifacts);
      resolve({
        format,
        ok: code === 0 && found.length === 0,
        executions: stat('number_of_executed_units'),
        perSecond: stat('average_exec_per_sec'),
        corpus: fs.readdirSync(workCorpus).length,
        peakRssMb: stat('peak_rss_mb'),
        found,
        log,
        exit: signal || code,
      });
    });
  });
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  await buildTargets(options);
  // Seeds that span several index chunks, written fresh each run.
  const seeds = spawnSync(path.join(fuzzBuildDir, 'make_fuzz_seeds'), ['--large', path.join(fuzzBuildDir, 'seeds')], { stdio: 'inherit' });
  if (seeds.status !== 0) throw new Error('writing the large seeds failed');
  const queue = [...options.formats];
  const results = [];
  const worker = async () => {
    while (queue.length > 0) {
      const format = queue.shift();
      console.log(`fuzzing ${format} for ${options.seconds} s`);
      results.push(await runTarget(format, options.seconds));
    }
  };
  await Promise.all(Array.from({ length: options.jobs }, worker));

  results.sort((a, b) => FORMATS.indexOf(a.format) - FORMATS.indexOf(b.format));
  for (const r of results) {
    console.log(
      `${r.format.padEnd(6)} ${r.ok ? 'ok    ' : 'FAILED'} ${r.executions} executions (${r.perSecond}/s), ` +
        `corpus ${r.corpus}, peak ${r.peakRssMb} MB`,
    );
    if (!r.ok) {
      console.log(`      exit ${r.exit}; found: ${r.found.join(', ') || 'nothing kept'}; log: ${r.log}`);
    }
  }
  if (results.some((r) => !r.ok)) process.exit(1);
}

main().catch((error) => {
  console.error(error.message);
  process.exit(1);
});
