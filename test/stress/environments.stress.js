'use strict';
// Live and playback at once, then three environments at once: the main
// thread and two worker_threads environments each fire live and playback
// actions, shutdown included, at the one process-wide module. Only the shape
// of each answer can be checked while others change the state under it; the
// point is that nothing races, deadlocks or crashes, and that afterwards the
// module works.
process.env.QUORVEL_CAMERAS = JSON.stringify([
  { type: 'simulated', serial: 'SIM', width: 640, height: 480, eventRate: 20000000, seed: 9 },
]);

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { Worker } = require('node:worker_threads');
const { addon, harness } = require('../support/harness');
const { writeSyntheticEvt3 } = require('../support/synthetic_recording');
const { stressSeconds, report } = require('./stress_support');
const { liveActions, playbackActions, runActions, newCounts } = require('./stress_actions');

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-stress-environments-'));
test.after(() => {
  addon.shutdown();
  fs.rmSync(dir, { recursive: true, force: true });
});

function setUp() {
  harness.reset();
  harness.addCamera({
    serial: 'S1',
    width: 320,
    height: 240,
    autoStream: { eventsPerBatch: 2000, batchUs: 5000, intervalUs: 0, statisticsEvery: 50 },
  });
  const files = [path.join(dir, 'a.raw'), path.join(dir, 'b.raw')];
  writeSyntheticEvt3(files[0], { width: 320, height: 240, durationUs: 6000000, eventsPerMs: 100, seed: 5 });
  writeSyntheticEvt3(files[1], { width: 200, height: 100, durationUs: 2000000, eventsPerMs: 50, seed: 6 });
  const serials = addon.listCameras().map((camera) => camera.serial).filter((serial) => serial === 'S1' || serial === 'SIM');
  return { files, serials };
}

function mixedParts(counts, { serials, files, strict, recordingsDir }) {
  return [
    liveActions(addon, { serials, recordingsDir, strict, random: counts.random, counts }),
    playbackActions(addon, { files, strict, random: counts.random, counts }),
  ];
}

// Runs the same mix in a worker_threads environment; resolves with its counts.
function runInWorker(seed, seconds, setup) {
  return new Promise((resolve, reject) => {
    const worker = new Worker(
      `
      const { parentPort, workerData } = require('node:worker_threads');
      const path = require('path');
      const addon = require(workerData.root);
      const { liveActions, playbackActions, runActions, newCounts } = require(path.join(workerData.stressDir, 'stress_actions'));
      const counts = newCounts(workerData.seed);
      const parts = [
        liveActions(addon, { ...workerData.setup, strict: false, random: counts.random, counts }),
        playbackActions(addon, { ...workerData.setup, strict: false, random: counts.random, counts }),
      ];
      runActions(addon, { seconds: workerData.seconds, seed: workerData.seed, parts, counts });
      parentPort.postMessage({ ...counts });
      `,
      {
        eval: true,
        workerData: { root: path.join(__dirname, '..', '..'), stressDir: __dirname, seed, seconds, setup },
      },
    );
    let counts;
    worker.on('message', (value) => { counts = value; });
    worker.on('error', reject);
    worker.on('exit', (code) => (code === 0 ? resolve(counts) : reject(new Error(`worker exited with ${code}`))));
  });
}

test('live streaming and recording while a file plays, with shutdown in the middle of both', () => {
  const { files, serials } = setUp();
  const counts = newCounts(11);
  addon.openCamera('S1');
  addon.startLive();
  addon.openPlayback(files[0]);
  addon.setPlaybackState('play');
  const parts = mixedParts(counts, { serials, files, strict: true, recordingsDir: dir });
  // Both were opened above; the actions learn it from their own calls.
  parts[1].actions.find(([, action]) => action.name === 'openPlayback')[1]();
  runActions(addon, { seconds: stressSeconds(), seed: 11, parts, shutdownWeight: 2, counts });
  addon.shutdown();
  report('live and playback', { ...counts, cameras: serials.join('+') });
});

test('two worker environments and the main one drive the module at once', async () => {
  const { files, serials } = setUp();
  const seconds = stressSeconds();
  const setup = { serials, files, recordingsDir: dir };
  const workers = [runInWorker(21, seconds, setup), runInWorker(22, seconds, setup)];
  // The main environment polls and acts too, between the workers' turns.
  const counts = newCounts(23);
  const parts = mixedParts(counts, { ...setup, strict: false });
  const deadline = Date.now() + seconds * 1000;
  while (Date.now() < deadline) {
    runActions(addon, { seconds: 0.05, seed: 23 + counts.actions, parts, counts });
    await new Promise((resolve) => setImmediate(resolve));
  }
  const [first, second] = await Promise.all(workers);
  report('environments main', counts);
  report('environments worker 1', first);
  report('environments worker 2', second);
  assert.ok(first.actions > 0 && second.actions > 0);

  // Afterwards: one environment alone gets frames again.
  addon.shutdown();
  addon.openCamera('S1');
  addon.startLive();
  let frame = null;
  const patience = Date.now() + 60000;
  while (!frame && Date.now() < patience) frame = addon.getLatestFrame(0);
  assert.ok(frame, 'a live frame after the environments');
  addon.shutdown();
});
