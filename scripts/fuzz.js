'use strict';
// Builds the fuzz targets with clang (fuzz/CMakeLists.txt, into build-fuzz/)
// and runs each for a bounded time from its seed corpus.
//   node scripts/fuzz.js [--seconds N] [--jobs N] [--cpus LIST] [--fresh] [--verbose] [target ...]
// Targets: the file readers evt3, evt2, dat, text, evt21, aedat4, aedat2,
// aedat31, es, ros2_db3, ros2_mcap, and evt3_round_trip (our writer read
// back); all by default. Each target runs
// N seconds (default 60, or FUZZ_SECONDS); up to --jobs targets run at once
// (default: all of them, whatever the number of cores: a target's minute is
// a bound on its time, and several side by side on two cores still reach
// deep into their formats, in a fraction of the wall-clock time). --cpus
// 8,9,10 pins each target to one of those cores in turn (taskset), for runs
// whose rates are to be compared; --fresh starts from the committed inputs
// alone, without the corpus earlier runs left in build-fuzz/corpus/.
//
// The targets check every input cheaply and sample inputs for their full
// cross-check (fuzz/file_reader_fuzzer.cpp); each run then ends with a pass
// over its corpus folder, the kept regressions and large seeds with the
// full check on every input (QUORVEL_FUZZ_FULL_CHECK=1, -runs=0), so that
// every input that grew coverage gets it. What a run or its pass finds is written to
// build-fuzz/artifacts/<target>/; the exit status is non-zero when any
// target found a crash, a leak, a timeout or a failed check. Keep such an
// input under fuzz/regressions/<target>/ once fixed: the driver's tests
// replay it.
const { spawn, spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { root } = require('./paths');
const { ensureDependencies } = require('./prerequisites/ensure_dependencies');
const { RunLog, verboseRequested } = require('./run_log');
const { configureStep, compileStep } = require('./build_steps/cmake_steps');
const { configuredOptions, configureFolder } = require('./build_steps/configured_folder');

const READER_FORMATS = ['evt3', 'evt2', 'dat', 'text', 'evt21', 'aedat4', 'aedat2', 'aedat31', 'es', 'ros2_db3', 'ros2_mcap'];
const TARGETS = [...READER_FORMATS, 'evt3_round_trip'];
const fuzzBuildDir = path.join(root, 'build-fuzz');

function binaryOf(target) {
  return path.join(fuzzBuildDir, READER_FORMATS.includes(target) ? `${target}_reader_fuzzer` : `${target}_fuzzer`);
}

function parseArguments(argv) {
  const options = { seconds: Number(process.env.FUZZ_SECONDS || 60), jobs: 0, cpus: [], fresh: false, targets: [], verbose: verboseRequested(argv) };
  for (let i = 0; i < argv.length; i += 1) {
    if (argv[i] === '--verbose') continue;
    if (argv[i] === '--seconds') options.seconds = Number(argv[(i += 1)]);
    else if (argv[i] === '--jobs') options.jobs = Number(argv[(i += 1)]);
    else if (argv[i] === '--cpus') options.cpus = String(argv[(i += 1)]).split(',').filter((c) => /^\d+$/.test(c));
    else if (argv[i] === '--fresh') options.fresh = true;
    else if (TARGETS.includes(argv[i])) options.targets.push(argv[i]);
    else throw new Error(`unknown argument ${argv[i]} (targets: ${TARGETS.join(', ')})`);
  }
  if (!(options.seconds > 0)) throw new Error('--seconds needs a positive number');
  if (options.targets.length === 0) options.targets = TARGETS;
  if (!(options.jobs > 0)) options.jobs = options.targets.length;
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

// Without the index cache: every input is a file that is indexed afresh.
const SANITIZER_ENV = { ASAN_OPTIONS: 'abort_on_error=1:detect_leaks=1', UBSAN_OPTIONS: 'print_stacktrace=1', QUORVEL_CACHE_DIR: 'off' };

// Runs `target`'s binary with `args` (on core `cpu` when given), its output
// into `log`; resolves with the exit (a code or a signal) and the output.
function runFuzzer(target, args, log, env, cpu) {
  return new Promise((resolve) => {
    const out = fs.openSync(log, 'w');
    const [command, commandArgs] = cpu === undefined ? [binaryOf(target), args] : ['taskset', ['-c', cpu, binaryOf(target), ...args]];
    const child = spawn(command, commandArgs, { cwd: fuzzBuildDir, stdio: ['ignore', out, out], env: { ...process.env, ...SANITIZER_ENV, ...env } });
    child.on('exit', (code, signal) => {
      fs.closeSync(out);
      resolve({ code, signal, text: fs.readFileSync(log, 'utf8') });
    });
  });
}

function finalStat(text, name) {
  const match = text.match(new RegExp(`stat::${name}:\\s+(\\d+)`));
  return match ? Number(match[1]) : NaN;
}

// The coverage and features of libFuzzer's last status line.
function lastCoverage(text) {
  const lines = text.split('\n').filter((line) => /^#\d+\s/.test(line) && / cov: \d+/.test(line));
  const last = lines.length > 0 ? lines[lines.length - 1] : '';
  const number = (key) => {
    const match = last.match(new RegExp(` ${key}: (\\d+)`));
    return match ? Number(match[1]) : NaN;
  };
  return { coverage: number('cov'), features: number('ft') };
}

// The longest input the run may make: the largest committed seed's size,
// as libFuzzer takes it on a fresh run. Every input costs about its size
// (a bound twice as long about halves the rate), so the corpus an earlier
// run grew, under other seeds or with a larger seed since shrunk, must not
// raise it.
function largestInput(dirs) {
  let largest = 0;
  for (const dir of dirs) {
    for (const name of fs.readdirSync(dir)) largest = Math.max(largest, fs.statSync(path.join(dir, name)).size);
  }
  return largest || 4096;
}

// Runs one target for `seconds`, then the full check over its corpus;
// resolves with what their final statistics say.
async function runTarget(target, { seconds, fresh }, cpu) {
  const workCorpus = path.join(fuzzBuildDir, 'corpus', target);
  const artifacts = path.join(fuzzBuildDir, 'artifacts', target);
  if (fresh) {
    fs.rmSync(workCorpus, { recursive: true, force: true });
    fs.rmSync(artifacts, { recursive: true, force: true });
  }
  fs.mkdirSync(workCorpus, { recursive: true });
  fs.mkdirSync(artifacts, { recursive: true });
  const dict = path.join(root, 'fuzz', 'dict', `${target}.dict`);
  const existing = (dirs) => dirs.filter((dir) => fs.existsSync(dir));
  const inputs = existing([path.join(root, 'fuzz', 'corpus', target)]);
  // The kept regressions and the large seeds only join the closing pass:
  // the fuzz build's small index chunks let small inputs cross chunk edges,
  // and a large input slows every mutation of it down to its size (a
  // 35 kB regression among the EVT 2.0 seeds held that target at a third
  // of its rate). The driver's tests replay the regressions anyway.
  const closing = existing([path.join(root, 'fuzz', 'regressions', target), path.join(fuzzBuildDir, 'seeds', target)]);
  const common = ['-timeout=10', '-rss_limit_mb=2048', '-print_final_stats=1', `-artifact_prefix=${artifacts}${path.sep}`];
  if (fs.existsSync(dict)) common.push(`-dict=${dict}`);

  const log = path.join(fuzzBuildDir, `${target}.log`);
  const run = await runFuzzer(target, [`-max_total_time=${seconds}`, `-max_len=${largestInput(inputs)}`, ...common, workCorpus, ...inputs], log, {}, cpu);
  const fullLog = path.join(fuzzBuildDir, `${target}.full-check.log`);
  const full = await runFuzzer(target, ['-runs=0', ...common, workCorpus, ...inputs, ...closing], fullLog, {
    QUORVEL_FUZZ_FULL_CHECK: '1',
  }, cpu);
  const found = fs.readdirSync(artifacts);
  return {
    target,
    ok: run.code === 0 && full.code === 0 && found.length === 0,
    executions: finalStat(run.text, 'number_of_executed_units'),
    perSecond: finalStat(run.text, 'average_exec_per_sec'),
    ...lastCoverage(run.text),
    corpus: fs.readdirSync(workCorpus).length,
    peakRssMb: finalStat(run.text, 'peak_rss_mb'),
    fullyChecked: finalStat(full.text, 'number_of_executed_units'),
    found,
    log: run.code === 0 ? fullLog : log,
    exit: run.code !== 0 ? run.signal || run.code : full.signal || full.code,
  };
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  await buildTargets(options);
  // Seeds that span several of the driver's index chunks, written fresh
  // each run, for the closing passes.
  const seeds = spawnSync(path.join(fuzzBuildDir, 'make_fuzz_seeds'), ['--large', path.join(fuzzBuildDir, 'seeds')], { stdio: 'inherit' });
  if (seeds.status !== 0) throw new Error('writing the large seeds failed');
  const queue = [...options.targets];
  const results = [];
  const worker = async (index) => {
    const cpu = options.cpus.length > 0 ? options.cpus[index % options.cpus.length] : undefined;
    while (queue.length > 0) {
      const target = queue.shift();
      console.log(`fuzzing ${target} for ${options.seconds} s${cpu === undefined ? '' : ` on core ${cpu}`}`);
      results.push(await runTarget(target, options, cpu));
    }
  };
  await Promise.all(Array.from({ length: options.jobs }, (_, index) => worker(index)));

  results.sort((a, b) => TARGETS.indexOf(a.target) - TARGETS.indexOf(b.target));
  const width = Math.max(...results.map((r) => r.target.length));
  for (const r of results) {
    console.log(
      `${r.target.padEnd(width)} ${r.ok ? 'ok    ' : 'FAILED'} ${r.executions} executions (${r.perSecond}/s), ` +
        `cov ${r.coverage}, ft ${r.features}, corpus ${r.corpus} (all fully checked: ${r.fullyChecked}), peak ${r.peakRssMb} MB`,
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
