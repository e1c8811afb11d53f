'use strict';
// Waits that playback must not impose (part of npm run bench -- playback):
// - with a scripted reader that takes 1 s per read, the latency of every
//   call while the worker plays: the commands that ask for a frame (a seek,
//   a step, "stop", "play" from the end; target p99 <= 50 ms), the timeline
//   (which reads nothing but costs its length; p99 <= 50 ms) and the rest
//   (target p99 <= 5 ms);
// - getPlaybackTimeline of 262 144 entries, in entries per second (target
//   >= 1.5 M/s);
// - opens per second of one environment opening in a loop, and of two at
//   once (each must progress);
// - how long shutdown() from the main environment, worker.terminate() and
//   process.exit() take while a worker environment opens the 1 GiB file, at
//   several points of the open, on every core and on one (target: < 1 s).
const path = require('path');
const { spawnSync } = require('child_process');

const percentile = (values, p) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * p))];
const median = (values) => percentile(values, 0.5);
const spread = (values) => `${Math.min(...values).toFixed(3)}/${median(values).toFixed(3)}/${Math.max(...values).toFixed(3)}`;

function child(script, args, env = {}) {
  const result = spawnSync(process.execPath, [path.join(__dirname, script), ...args], {
    env: { ...process.env, ...env }, encoding: 'utf8', maxBuffer: 1 << 26,
  });
  const ended = Date.now();
  if (result.status !== 0) throw new Error(`${script} failed: ${result.stderr}`);
  return { stdout: result.stdout, ended };
}

const resultOf = (stdout) => JSON.parse(stdout.split('\n').find((l) => l.startsWith('RESULT ')).slice(7));

const FRAME_COMMANDS = new Set(['seek', 'step forwards', 'step back', 'stop', 'play from the end']);

function benchSlowReaderCommands() {
  const readMs = 1000;
  const seconds = 45;
  const { calls, frames, reads } = resultOf(child('slow_reader_commands.js', [String(readMs), String(seconds)]).stdout);
  console.log(`playback calls while every read takes ${readMs} ms (${seconds} s of playing, ${reads} reads; ${frames} frames published in the first third, without commands):`);
  for (const [name, ms] of Object.entries(calls)) {
    if (ms.length === 0) {
      console.log(`  ${name.padEnd(24)} not called: the calls before it waited for the whole run`);
      continue;
    }
    // The timeline's array costs what its length does (see its rate
    // below); it reads nothing.
    const bound = FRAME_COMMANDS.has(name) || name === 'getPlaybackTimeline' ? 50 : 5;
    const p99 = percentile(ms, 0.99);
    console.log(`  ${p99 <= bound ? 'ok  ' : 'MISS'} ${name.padEnd(24)} p50 ${median(ms).toFixed(3)} ms, p99 ${p99.toFixed(3)} ms, max ${Math.max(...ms).toFixed(3)} ms over ${ms.length} calls (target p99 <= ${bound} ms)`);
  }
}

function benchTimelineQuery() {
  const { ms, entries } = resultOf(child('timeline_query.js', ['5']).stdout);
  const rates = ms.map((m) => entries / (m / 1000) / 1e6);
  const ok = median(rates) >= 1.5;
  console.log(`getPlaybackTimeline of ${entries} entries: ${spread(ms)} ms (min/median/max of ${ms.length}), ` +
    `${spread(rates)} M entries/s (${ok ? 'ok' : 'MISS'}, target >= 1.5 M/s)`);
}

function benchOpensInTurn() {
  const seconds = 5;
  const one = resultOf(child('opens_in_turn.js', ['1', String(seconds)]).stdout);
  const two = resultOf(child('opens_in_turn.js', ['2', String(seconds)]).stdout);
  const perSecond = (counts) => counts.map((c) => c.opened / seconds);
  const twoRates = perSecond(two.counts);
  const total = twoRates.reduce((a, b) => a + b, 0);
  console.log(`openPlayback in a loop for ${seconds} s of a ${one.fileMiB.toFixed(1)} MiB EVT 3.0 file (${one.threads} timeline threads):`);
  console.log(`  one environment   ${perSecond(one.counts)[0].toFixed(1)} opens/s`);
  console.log(`  two environments  ${twoRates.map((r) => r.toFixed(1)).join(' + ')} = ${total.toFixed(1)} opens/s, ` +
    `cancelled ${two.counts.map((c) => c.cancelled).join(' + ')} (${twoRates.every((r) => r > 0) ? 'ok' : 'MISS'}: both progress)`);
}

function benchOpenInterrupts(file) {
  // [timeline threads (the setting), delays after the open began]
  const settings = [[undefined, [50, 200, 600]], ['1', [20, 200]]];
  for (const [threads, delaysMs] of settings) {
    const env = threads ? { QUORVEL_OPEN_THREADS: threads } : {};
    console.log(`interrupting an open of ${path.basename(file)} in a worker environment, ${threads ? `${threads} thread` : 'every core'} (delay after the open began):`);
    for (const how of ['shutdown', 'terminate', 'exit']) {
      const figures = [];
      for (const delay of delaysMs) {
        const { stdout, ended } = child('open_interrupt.js', [file, how, String(delay)], env);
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
}

module.exports = { benchSlowReaderCommands, benchTimelineQuery, benchOpensInTurn, benchOpenInterrupts };
