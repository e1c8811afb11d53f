'use strict';
// The test run's summary is read from the runners' machine-readable files:
// CTest's JUnit file and the lines of our reporter for node's test runner.
// Both are made here by the real runners, on small projects whose outcomes
// are known (a pass, a failure, a skip with its reason, a crash), and the
// summary must tell each one as it happened.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');
const { parseCtestJunit } = require('../scripts/results/ctest_results');
const { parseNodeTestEvents } = require('../scripts/results/node_test_results');
const { nodeTestArguments } = require('../scripts/results/test_runs');
const { formatSummary } = require('../scripts/results/test_summary');

const root = path.resolve(__dirname, '..');

function tempDir(t, prefix) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

function available(program, args = ['--version']) {
  const probe = spawnSync(program, args, { stdio: 'ignore' });
  return !probe.error && probe.status === 0;
}

const ctestSkip =
  process.platform === 'win32'
    ? 'CTest runs on the Linux side only'
    : !available('cmake') || !available('ninja')
      ? 'cmake or ninja is not installed'
      : !fs.existsSync('/usr/include/gtest/gtest.h')
        ? 'GoogleTest (libgtest-dev) is not installed'
        : false;

test('a CTest run is told test by test: failures with their first lines, skips with their reasons, crashes and timeouts', { skip: ctestSkip, timeout: 120000 }, (t) => {
  const dir = tempDir(t, 'quorvel-ctest-');
  fs.writeFileSync(
    path.join(dir, 'sample_test.cpp'),
    [
      '#include <gtest/gtest.h>',
      'TEST(Sample, Passes) { EXPECT_EQ(1, 1); }',
      'TEST(Sample, Fails) { EXPECT_EQ(2, 1 + 2) << "a <sum> & more"; }',
      'TEST(Sample, Skips) { GTEST_SKIP() << "no camera here"; }',
      '',
    ].join('\n'),
  );
  fs.writeFileSync(
    path.join(dir, 'CMakeLists.txt'),
    [
      'cmake_minimum_required(VERSION 3.20)',
      'project(sample LANGUAGES CXX)',
      'enable_testing()',
      'find_package(GTest REQUIRED)',
      'add_executable(sample_test sample_test.cpp)',
      'target_link_libraries(sample_test GTest::gtest_main)',
      'include(GoogleTest)',
      'gtest_discover_tests(sample_test)',
      'add_test(NAME crashes COMMAND sh -c "echo about to crash; kill -SEGV $$")',
      'add_test(NAME hangs COMMAND sleep 30)',
      'set_tests_properties(hangs PROPERTIES TIMEOUT 1)',
      'add_test(NAME switched_off COMMAND true)',
      'set_tests_properties(switched_off PROPERTIES DISABLED TRUE)',
      '',
    ].join('\n'),
  );
  const build = path.join(dir, 'build');
  // The tools run without the sanitizer runtime that a sanitizer run
  // preloads into the tests.
  const env = { ...process.env };
  delete env.LD_PRELOAD;
  for (const args of [['-S', dir, '-B', build, '-G', 'Ninja'], ['--build', build]]) {
    const step = spawnSync('cmake', args, { encoding: 'utf8', env });
    assert.equal(step.status, 0, step.stdout + step.stderr);
  }
  const junit = path.join(build, 'junit.xml');
  const run = spawnSync('ctest', ['--output-junit', junit], { cwd: build, encoding: 'utf8', env });
  assert.notEqual(run.status, 0);

  const result = parseCtestJunit(fs.readFileSync(junit, 'utf8'), run.stdout);
  assert.equal(result.passed, 1);
  const failed = Object.fromEntries(result.failed.map((f) => [f.name, f.lines]));
  assert.deepEqual(Object.keys(failed).sort(), ['Sample.Fails', 'crashes', 'hangs']);
  assert.match(failed['Sample.Fails'][0], /sample_test\.cpp:3: Failure$/);
  assert.ok(failed['Sample.Fails'].includes('a <sum> & more'), 'the message, its XML escapes undone');
  assert.ok(!failed['Sample.Fails'].some((line) => /\[ +(RUN|FAILED) +\]/.test(line)), "GoogleTest's framing is left out");
  assert.deepEqual(failed.crashes, ['(SEGFAULT)', 'about to crash']);
  assert.deepEqual(failed.hangs, ['(Timeout)']);
  assert.deepEqual(result.skipped, [
    { name: 'Sample.Skips', reason: 'no camera here' },
    { name: 'switched_off', reason: 'disabled' },
  ]);
});

test("node's test runner is told test by test through our reporter, on this platform's Node.js", { timeout: 120000 }, (t) => {
  const dir = tempDir(t, 'quorvel-node-tests-');
  fs.writeFileSync(
    path.join(dir, 'a.test.js'),
    [
      "const test = require('node:test');",
      "const assert = require('node:assert/strict');",
      "test('passes', () => {});",
      "test('compares', () => { assert.equal(1, 2); });",
      "test('needs a browser', { skip: 'chromium is not installed' }, () => {});",
      "test('parent', async (t) => {",
      "  await t.test('child passes', () => {});",
      "  await t.test('child throws', () => { throw new TypeError('bad frame\\nsecond line'); });",
      '});',
      "test('later', { todo: 'not yet' }, () => { throw new Error('todo failures do not count'); });",
      '',
    ].join('\n'),
  );
  fs.writeFileSync(path.join(dir, 'b.test.js'), "process.stderr.write('addon not built\\n'); process.exit(3);\n");
  const events = path.join(dir, 'events.jsonl');
  // A runner started from inside a test file would take itself for one of
  // the files of this run, and run nothing.
  const env = { ...process.env };
  delete env.NODE_TEST_CONTEXT;
  const run = spawnSync(process.execPath, nodeTestArguments(events, [path.join(dir, 'a.test.js'), path.join(dir, 'b.test.js')]), {
    cwd: root,
    env,
    encoding: 'utf8',
  });
  assert.equal(run.status, 1, run.stderr);
  assert.match(run.stdout, /compares/, 'the human report still reaches the log');

  const result = parseNodeTestEvents(fs.readFileSync(events, 'utf8'), { root: dir });
  assert.equal(result.passed, 2 + 0, 'passes and child passes (the parent failed through its child)');
  assert.equal(result.todo, 1);
  assert.deepEqual(result.skipped, [{ name: 'needs a browser', where: 'a.test.js:5', reason: 'chromium is not installed' }]);
  const failed = Object.fromEntries(result.failed.map((f) => [f.name, f]));
  assert.deepEqual(Object.keys(failed).sort(), ['b.test.js', 'child throws', 'compares'], 'the parent is not counted again');
  assert.equal(failed.compares.where, 'a.test.js:4');
  assert.equal(failed.compares.lines[0], 'Expected values to be strictly equal:');
  assert.match(failed.compares.lines.at(-1), /^at .*\(a\.test\.js:4:\d+\)$/);
  assert.deepEqual(failed['child throws'].lines.slice(0, 2), ['TypeError: bad frame', 'second line']);
  assert.match(failed['b.test.js'].lines[0], /exit code 3/);
  assert.ok(failed['b.test.js'].lines.includes('addon not built'), "a crashed file's standard error is shown");
});

test('the summary repeats failures and skip reasons, and closes with one plain count line', () => {
  const suites = [
    { label: 'C++ tests (CTest)', short: 'C++', result: { passed: 245, failed: [], skipped: [] } },
    {
      label: 'JavaScript tests (node --test)',
      short: 'JavaScript',
      result: {
        passed: 137,
        failed: [{ name: 'a slow render shrinks the window', where: 'test/playback_worker.test.js:82', lines: ['TypeError: x is undefined', 'at t (test/playback_worker.test.js:106:30)'] }],
        skipped: [{ name: 'the viewer in a browser', where: 'test/viewer_browser.test.js:90', reason: 'chromium is not installed' }],
      },
    },
  ];
  const { text, failed } = formatSummary({ title: 'npm test', suites, timings: [['build', 20000]], elapsedMs: 93000, logPath: 'build/logs/test.log' });
  assert.equal(failed, true);
  const lines = text.trimEnd().split('\n');
  assert.match(lines[1], /^==== npm test: FAILED =+$/);
  assert.ok(lines.includes('C++ tests (CTest)               245 passed, 0 failed'));
  assert.ok(lines.includes('JavaScript tests (node --test)  137 passed, 1 failed, 1 skipped'));
  assert.ok(lines.includes('  skipped: the viewer in a browser (test/viewer_browser.test.js:90)'));
  assert.ok(lines.includes('           chromium is not installed'));
  const at = lines.indexOf('Failed:');
  assert.deepEqual(lines.slice(at + 1, at + 4), [
    '  JavaScript: a slow render shrinks the window (test/playback_worker.test.js:82)',
    '      TypeError: x is undefined',
    '      at t (test/playback_worker.test.js:106:30)',
  ]);
  assert.ok(lines.includes('Time: 1 min 33 s (build 20.0 s)'));
  assert.ok(lines.includes('Full log: build/logs/test.log'));
  assert.equal(lines.at(-1), 'total: 382 passed, 1 failed, 1 skipped');

  // A run stopped by its build: the suites did not run, and the summary says
  // why with the build's first error lines.
  const stopped = formatSummary({
    title: 'npm test',
    suites: suites.map((s) => ({ ...s, result: null })),
    failure: new Error('build release: build failed\n  src/a.cpp:3: error: x'),
    elapsedMs: 5000,
    logPath: 'build/logs/test.log',
  });
  assert.equal(stopped.failed, true);
  assert.match(stopped.text, /C\+\+ tests \(CTest\) +did not run/);
  assert.match(stopped.text, /Stopped:\n  build release: build failed\n    src\/a\.cpp:3: error: x\n/);

  const passing = formatSummary({ title: 'npm test', suites: [suites[0]], elapsedMs: 1000, logPath: 'x' });
  assert.equal(passing.failed, false);
  assert.match(passing.text, /^==== npm test: passed/m);
  assert.doesNotMatch(passing.text, /Failed:/);
});
