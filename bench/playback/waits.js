'use strict';
// Waits that playback must not impose (part of npm run bench -- playback):
// - with a scripted reader that takes 1 s per read, the latency of
//   getPlaybackStatus, setPlaybackState('pause') (and the 'play' after it),
//   setPlaybackSpeed and getLatestPlaybackFrame while the worker plays
//   (target: p99 <= 5 ms);
// - how long shutdown() from the main environment, worker.terminate() and
//   process.exit() take while a worker environment opens the 1 GiB file, at
//   several points of the open (target: < 1 s).
const path = require('path');
const { spawnSync } = require('child_process');

const percentile = (values, p) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * p))];
const median = (values) => percentile(values, 0.5);

function child(script, args, env) {
  const result = spawnSync(process.execPath, [path.join(__dirname, script), ...args], {
    env: { ...process.env, ...env }, encoding: 'utf8', maxBuffer: 1 << 24,
  });
  const ended = Date.now();
  if (result.status !== 0) throw new Error(`${script} failed: ${result.stderr}`);
  return { stdout: result.stdout, ended };
}

const resultOf = (stdout) => JSON.parse(stdout.split('\n').find((l) => l.startsWith('RESULT ')).slice(7));

function benchSlowReaderCommands() {
  const readMs = 1000;
  const seconds = 30;
  const { calls, frames, reads } = resultOf(child('slow_reader_commands.js', [String(readMs), String(seconds)]).stdout);
  console.log(`playback calls while every read takes ${readMs} ms (${seconds} s of playing, ${reads} reads; ${frames} frames published in the first half, without pauses):`);
  for (const [name, ms] of Object.entries(calls)) {
    if (ms.length === 0) {
      console.log(`  ${name.padEnd(24)} not called: the calls before it waited for the whole run`);
      continue;
    }
    console.log(`  ${name.padEnd(24)} p50 ${median(ms).toFixed(3)} ms, p99 ${percentile(ms, 0.99).toFixed(3)} ms, max ${Math.max(...ms).toFixed(3)} ms over ${ms.length} calls (target p99 <= 5 ms)`);
  }
}

function benchOpenInterrupts(file) {
  // Opening the file takes about a second on one core, less on many.
  const delaysMs = [50, 200, 600];
  console.log(`interrupting an open of ${path.basename(file)} in a worker environment (delay after the open began):`);
  for (const how of ['shutdown', 'terminate', 'exit']) {
    const figures = [];
    for (const delay of delaysMs) {
      const { stdout, ended } = child('open_interrupt.js', [file, how, String(delay)]);
      if (how === 'exit') {
        const line = stdout.split('\n').find((l) => l.startsWith('EXITING '));
        figures.push(`${delay} ms: ${ended - Number(line.split(' ')[1])} ms`);
      } else {
        const { ms, outcome } = resultOf(stdout);
        figures.push(`${delay} ms: ${ms.toFixed(1)} ms${how === 'shutdown' ? ` (${outcome})` : ''}`);
      }
    }
    console.log(`  ${how.padEnd(10)} ${figures.join(', ')} (target < 1000 ms)`);
  }
}

module.exports = { benchSlowReaderCommands, benchOpenInterrupts };
