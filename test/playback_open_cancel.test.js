'use strict';
// An open in progress gives way: opening reads the whole file for the
// timeline, seconds for a large recording, and a shutdown, another
// environment's open, the teardown of the opening environment or
// process.exit() must not wait for all of it. The open that gives way fails
// with a message of its own and leaves no half-open session behind.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('path');
const { spawnSync } = require('child_process');
const { Worker } = require('node:worker_threads');
const { addon, harness } = require('./support/harness');
const { scriptedFile, readerCalls } = require('./support/playback');
const { waitFor } = require('./support/waiting');

test.beforeEach(() => harness.reset());

const root = path.join(__dirname, '..');

// 10 s of file whose every timeline slice takes 50 ms: a full open would
// take 15 s, so each bound below (5 s) tells a cut-short open from a whole
// one without depending on the machine's speed.
const SLOW_OPEN = { width: 8, height: 4, start: 0, end: 10000000, readNextDelayMs: 50 };
const BOUND_MS = 5000;

// Starts an environment that opens `file`, reports how the open ended and
// stays until it is told to go (its teardown would reset the shared
// session).
function openInWorker(file) {
  const worker = new Worker(`
    const { parentPort, workerData } = require('node:worker_threads');
    const addon = require(workerData.root);
    try {
      addon.openPlayback(workerData.file);
      parentPort.postMessage({ opened: true });
    } catch (error) {
      parentPort.postMessage({ error: error.message });
    }
    parentPort.once('message', () => process.exit(0));
  `, { eval: true, workerData: { root, file } });
  const outcome = new Promise((resolve, reject) => {
    worker.on('message', resolve);
    worker.on('error', reject);
  });
  const exited = new Promise((resolve) => worker.on('exit', resolve));
  return { worker, outcome, exited };
}

// Waits until the open of `file` is building its timeline.
function untilBuilding(file) {
  return waitFor(() => readerCalls(file).filter((c) => c.startsWith('readNext')).length >= 2,
    'the open to reach its timeline build');
}

// What an open that gave way leaves behind: the file closed after its
// trigger callback was removed, and an Idle session.
function expectNothingLeftOf(file) {
  const calls = readerCalls(file);
  assert.equal(calls.at(-1), 'closed');
  assert.ok(calls.some((c) => c.startsWith('removeTriggerCallback')), 'the trigger callback was removed');
  assert.ok(calls.filter((c) => c.startsWith('readNext')).length < 100, 'the build did not run to its end');
}

// The builds on one thread and on several (every thread asks the stop).
const BUILD_THREADS = ['1', '4'];
test.afterEach(() => {
  delete process.env.QUORVEL_OPEN_THREADS;
});

test('shutdown and another environment\'s open cut an open short; the open fails and leaves nothing behind', async () => {
  // [what the main environment does while the other one opens, what it
  //  leaves loaded, the build's threads]
  const cases = [];
  for (const threads of BUILD_THREADS) {
    cases.push(
      ['shutdown', () => addon.shutdown(), false, threads],
      ['openPlayback', () => addon.openPlayback(scriptedFile('other.raw', { start: 0, end: 100000 })), true, threads],
    );
  }
  for (const [what, interrupt, loadedAfter, threads] of cases) {
    const name = `${what}, ${threads} threads`;
    process.env.QUORVEL_OPEN_THREADS = threads;
    const file = scriptedFile(`slow-${what}-${threads}.raw`, SLOW_OPEN);
    const opening = openInWorker(file);
    await untilBuilding(file);
    const started = Date.now();
    interrupt();
    const tookMs = Date.now() - started;
    assert.ok(tookMs < BOUND_MS, `${name}: took ${tookMs} ms`);
    assert.deepEqual(await opening.outcome, { error: `openPlayback was cancelled: ${file}` }, name);
    expectNothingLeftOf(file);
    const status = addon.getPlaybackStatus();
    assert.equal(status.loaded, loadedAfter, name);
    assert.equal(addon.getLatestPlaybackFrame() !== null, loadedAfter, name);
    opening.worker.postMessage('go');
    await opening.exited;
    harness.reset();
  }
});

test('terminating the environment that opens cuts the open short', async () => {
  for (const threads of BUILD_THREADS) {
    process.env.QUORVEL_OPEN_THREADS = threads;
    const file = scriptedFile(`terminated-${threads}.raw`, SLOW_OPEN);
    const opening = openInWorker(file);
    await untilBuilding(file);
    const started = Date.now();
    await opening.worker.terminate();
    const tookMs = Date.now() - started;
    assert.ok(tookMs < BOUND_MS, `${threads} threads: terminate took ${tookMs} ms`);
    expectNothingLeftOf(file);
    assert.equal(addon.getPlaybackStatus().loaded, false);
    // The module goes on as before.
    addon.openPlayback(scriptedFile(`after-${threads}.raw`, { start: 0, end: 100000 }));
    assert.equal(addon.getPlaybackStatus().loaded, true);
    harness.reset();
  }
});

test('process.exit() while another environment opens ends the process without waiting for the open', () => {
  // A process of its own: it opens in a worker environment and exits from
  // the main one once the build runs; the child reports the exit's start.
  const child = spawnSync(process.execPath, ['-e', `
    const { Worker } = require('node:worker_threads');
    const { harness } = require(${JSON.stringify(path.join(__dirname, 'support', 'harness'))});
    const { waitFor } = require(${JSON.stringify(path.join(__dirname, 'support', 'waiting'))});
    const file = harness.tempFile('exit.raw');
    harness.addReader(file, ${JSON.stringify(SLOW_OPEN)});
    new Worker('require(' + JSON.stringify(${JSON.stringify(root)}) + ').openPlayback(' + JSON.stringify(file) + ')', { eval: true });
    waitFor(() => harness.calls('reader ' + file).filter((c) => c.startsWith('readNext')).length >= 2, 'the timeline build')
      .then(() => {
        process.stdout.write('exiting ' + Date.now() + '\\n');
        process.exit(0);
      }, () => process.exit(3));
  `], { encoding: 'utf8', timeout: 60000 });
  const ended = Date.now();
  assert.equal(child.status, 0, child.stderr);
  const line = child.stdout.split('\n').find((l) => l.startsWith('exiting '));
  assert.ok(line, child.stdout);
  const tookMs = ended - Number(line.split(' ')[1]);
  assert.ok(tookMs < BOUND_MS, `the exit took ${tookMs} ms`);
});

test('two environments opening in a loop both get their files opened, quick opens and long ones', async () => {
  // [files, how many opens each environment wants, at most how long it tries]
  const cases = [
    ['quick opens', { width: 8, height: 4, start: 0, end: 100000 }, 20, 10],
    // Longer than the second an open waits before it asks the one ahead to
    // give up: each must still finish in turn.
    ['opens of 1.5 s', { width: 8, height: 4, start: 0, end: 1000000, readNextDelayMs: 50 }, 1, 30],
  ];
  const opener = `
    const { parentPort, workerData } = require('node:worker_threads');
    const addon = require(workerData.root);
    const counts = { opened: 0, cancelled: 0 };
    const deadline = Date.now() + workerData.seconds * 1000;
    while (counts.opened < workerData.want && Date.now() < deadline) {
      try {
        addon.openPlayback(workerData.file);
        counts.opened += 1;
      } catch (error) {
        if (error.message !== 'openPlayback was cancelled: ' + workerData.file) throw error;
        counts.cancelled += 1;
      }
    }
    parentPort.postMessage(counts);
    parentPort.once('message', () => process.exit(0));
  `;
  // One thread reads each timeline, so that the long opens are long.
  process.env.QUORVEL_OPEN_THREADS = '1';
  for (const [name, script, want, seconds] of cases) {
    const files = ['a', 'b'].map((which) => scriptedFile(`turns-${want}-${which}.raw`, script));
    // Both stay until both are done: a teardown closes playback too.
    const workers = files.map((file) => new Worker(opener, { eval: true, workerData: { root, file, want, seconds } }));
    const counts = await Promise.all(workers.map((worker) => new Promise((resolve, reject) => {
      worker.once('message', resolve);
      worker.on('error', reject);
    })));
    for (const [i, c] of counts.entries()) assert.equal(c.opened, want, `${name}: environment ${i + 1}: ${JSON.stringify(c)}`);
    await Promise.all(workers.map((worker) => {
      const exited = new Promise((resolve) => worker.on('exit', resolve));
      worker.postMessage('go');
      return exited;
    }));
    harness.reset();
  }
});

test('the reader\'s own opening pass gives up too, when shut down or torn down', async () => {
  // An opening pass of 20 s that asks the open whether to go on.
  const script = { width: 8, height: 4, start: 0, end: 100000, openingPassMs: 20000 };
  for (const how of ['shutdown', 'terminate']) {
    const file = scriptedFile(`opening-pass-${how}.raw`, script);
    const opening = openInWorker(file);
    await waitFor(() => readerCalls(file).includes('createFileReader'), 'the opening pass to begin');
    const started = Date.now();
    if (how === 'shutdown') {
      addon.shutdown();
      assert.deepEqual(await opening.outcome, { error: `openPlayback was cancelled: ${file}` });
    } else {
      await opening.worker.terminate();
    }
    await waitFor(() => readerCalls(file).includes('open cancelled'), `${how}: the pass to give up`);
    const tookMs = Date.now() - started;
    assert.ok(tookMs < BOUND_MS, `${how}: took ${tookMs} ms`);
    assert.deepEqual(readerCalls(file), ['createFileReader', 'open cancelled'], how);
    assert.equal(addon.getPlaybackStatus().loaded, false);
    opening.worker.postMessage('go');
    await opening.exited;
    harness.reset();
  }
});
