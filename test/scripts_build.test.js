'use strict';
// The build step: a configure that failed leaves nothing that the next build
// takes for a configured folder, the stage lines say what was compiled and
// linked, and a folder keeps the tests and benchmarks it has.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');
const { build, cmakeOptions, needsConfigure } = require('../scripts/build');

const root = path.resolve(__dirname, '..');

function available(program) {
  const probe = spawnSync(program, ['--version'], { stdio: 'ignore' });
  return !probe.error && probe.status === 0;
}

// Collects what a build prints as its stage lines.
function lineSink() {
  const lines = [];
  return { lines, write: (text) => lines.push(...text.split('\n').filter((l) => l !== '')), isTTY: false };
}

test('a folder keeps its tests and benchmarks, and reconfigures only when an option changes', () => {
  const plain = { sanitize: false, tsan: false, bench: false, tests: false };
  const fresh = cmakeOptions(plain, null);
  assert.equal(fresh.QUORVEL_BUILD_TESTS, 'OFF');
  assert.ok(needsConfigure(fresh, null), 'a folder never configured is configured');
  const withTests = cmakeOptions({ ...plain, tests: true, bench: true }, null);
  const later = cmakeOptions(plain, withTests);
  assert.deepEqual(later, withTests, 'npm start after npm run bench keeps both');
  assert.ok(!needsConfigure(later, withTests));
  const sanitize = cmakeOptions({ ...plain, sanitize: true }, null);
  assert.equal(sanitize.CMAKE_BUILD_TYPE, 'RelWithDebInfo');
  assert.ok(needsConfigure(sanitize, fresh));
});

const skip = process.platform === 'win32' ? 'the Linux build only' : !available('cmake') || !available('ninja') ? 'cmake or ninja is not installed' : false;

test('after a failed configure the next build configures again, and then builds', { skip, timeout: 120000 }, async (t) => {
  // Inside the repository, so that cmake-js finds the pinned Node-API
  // headers, as it does for the addon.
  fs.mkdirSync(path.join(root, 'test-output'), { recursive: true });
  const project = fs.mkdtempSync(path.join(root, 'test-output', 'build-script-'));
  t.after(() => fs.rmSync(project, { recursive: true, force: true }));
  fs.writeFileSync(path.join(project, 'package.json'), JSON.stringify({ name: 'tiny', private: true, binary: { napi_versions: [8] } }));
  fs.writeFileSync(
    path.join(project, 'CMakeLists.txt'),
    [
      'cmake_minimum_required(VERSION 3.20)',
      'project(tiny LANGUAGES CXX)',
      'if(NOT EXISTS ${CMAKE_SOURCE_DIR}/ready)',
      '  message(FATAL_ERROR "tiny: a prerequisite is missing")',
      'endif()',
      'add_library(tiny SHARED a.cpp b.cpp)',
      '',
    ].join('\n'),
  );
  fs.writeFileSync(path.join(project, 'a.cpp'), 'int a() { return 1; }\n');
  fs.writeFileSync(path.join(project, 'b.cpp'), 'int b() { return 2; }\n');
  const dir = path.join(project, 'build');
  const env = process.env.LD_PRELOAD;
  delete process.env.LD_PRELOAD; // the tools run without a sanitizer run's runtime
  t.after(() => {
    if (env !== undefined) process.env.LD_PRELOAD = env;
  });

  const first = lineSink();
  await assert.rejects(build({ sourceDir: project, dir, out: first }), (error) => {
    assert.match(error.message, /^build release: configure failed/);
    assert.match(error.message, /CMake Error at CMakeLists\.txt:4/);
    assert.match(error.message, /tiny: a prerequisite is missing/);
    assert.match(error.message, /full log: test-output\/build-script-\w+\/build\/logs\/build\.log$/);
    return true;
  });
  assert.deepEqual(first.lines, ['build release: configure failed']);
  assert.ok(fs.readFileSync(path.join(dir, 'logs', 'build.log'), 'utf8').includes('tiny: a prerequisite is missing'), 'the full output is in the log');

  // The missing piece arrives; the folder is configured again, not taken as
  // configured (which would end in a build tool error).
  fs.writeFileSync(path.join(project, 'ready'), '');
  const second = lineSink();
  await build({ sourceDir: project, dir, out: second });
  assert.equal(second.lines.length, 3, second.lines.join('\n'));
  assert.match(second.lines[0], /^build release: configured test-output\/build-script-\w+\/build\/ \(Release, tests\) in \d+\.\d s$/);
  assert.match(second.lines[1], /^build release: compiled 2 files in \d+\.\d s$/);
  assert.equal(second.lines[2], 'build release: linked 1 target');

  const third = lineSink();
  await build({ sourceDir: project, dir, out: third });
  assert.deepEqual(third.lines, ['build release: up to date']);
});
