'use strict';
// Peak memory of playing the files whose density has no bound but the
// format's (generate_crafted_files.cpp), each in a process of its own
// (part of npm run bench -- playback): the open, a seek into the middle,
// steps both ways, a window of 5 s, and playing at speed 100 to the end.
// The figure is the process's peak resident memory above what it held once
// the module was loaded (target: <= 256 MiB). A process that passes 4 GiB is
// stopped there, and the figure says so.
const fs = require('fs');
const path = require('path');
const { spawn } = require('child_process');

const LIMIT_KIB = 4 * 1024 * 1024;

const PLAY_SOURCE = `
  const addon = require(process.cwd());
  const now = () => Number(process.hrtime.bigint()) / 1e6;
  const baseKiB = Number(require('fs').readFileSync('/proc/self/status', 'utf8').match(/VmRSS:\\s+(\\d+)/)[1]);
  const steps = {};
  const step = (name, call) => { const t0 = now(); try { call(); } catch (error) { steps[name + ' failed'] = error.message; } steps[name] = now() - t0; };
  let opened = null;
  step('open', () => { opened = addon.openPlayback(process.argv[1]); });
  const timeline = addon.getPlaybackTimeline();
  const counted = timeline.filter((e) => !e.hasTrigger).reduce((sum, e) => sum + e.eventCount, 0);
  const waitFrame = (sequence) => { const until = now() + 60000; while (now() < until) { const f = addon.getLatestPlaybackFrame(sequence); if (f) return f; } return null; };
  // The window of 150 slices from the start: the events the frame drew
  // (its rate times its period) beside those the timeline counted there.
  const WINDOW_US = 150 * 33333;
  let windowEvents = null;
  if (opened) {
    const middle = opened.startTimestampUs + Math.floor((opened.endTimestampUs - opened.startTimestampUs) / 2);
    const show = (name, call) => {
      const sequence = addon.getLatestPlaybackFrame().sequence;
      step(name, () => { if (call() !== false) waitFrame(sequence); });
    };
    show('seek', () => addon.setPlaybackState('pause', middle));
    show('step forwards', () => addon.stepPlaybackFrame(1));
    show('step back', () => addon.stepPlaybackFrame(-1));
    addon.setPlaybackAccumulation(WINDOW_US);
    show('window of 5 s', () => addon.setPlaybackState('pause', opened.startTimestampUs));
    const status = addon.getPlaybackStatus();
    const inTimeline = timeline.filter((e) => !e.hasTrigger && e.timestampUs <= opened.startTimestampUs + WINDOW_US)
      .reduce((sum, e) => sum + e.eventCount, 0);
    windowEvents = { drawn: Math.round(status.eventsMeps * 33333), inTimeline };
    addon.setPlaybackAccumulation(33333);
    addon.setPlaybackSpeed(100);
    step('play at speed 100', () => {
      addon.setPlaybackState('stop');
      addon.setPlaybackState('play');
      const until = now() + 120000;
      while (!addon.getPlaybackStatus().finished && now() < until) { addon.getLatestPlaybackFrame(0); }
    });
  }
  addon.shutdown();
  console.log('RESULT ' + JSON.stringify({ baseKiB, peakKiB: process.resourceUsage().maxRSS, opened, timelineEntries: timeline.length, counted, windowEvents, steps }));
`;

function playInChild(file) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, ['-e', PLAY_SOURCE, file], { cwd: path.join(__dirname, '..', '..'), env: process.env });
    let stdout = '';
    let stderr = '';
    let stopped = false;
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    const watch = setInterval(() => {
      try {
        const rss = Number(fs.readFileSync(`/proc/${child.pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/)[1]);
        if (rss > LIMIT_KIB) {
          stopped = true;
          child.kill('SIGKILL');
        }
      } catch {
        // The child has ended.
      }
    }, 50);
    child.on('exit', () => {
      clearInterval(watch);
      const line = stdout.split('\n').find((l) => l.startsWith('RESULT '));
      resolve(stopped ? { stopped: true } : line ? JSON.parse(line.slice(7)) : { failed: stderr.trim().split('\n').slice(-3).join(' ') });
    });
  });
}

async function benchDenseMemory(folder) {
  console.log(`peak memory of files of unbounded density (${folder}), above the loaded module's:`);
  for (const name of fs.readdirSync(folder).filter((n) => !n.endsWith('.partial')).sort()) {
    const file = path.join(folder, name);
    const r = await playInChild(file);
    const size = `${(fs.statSync(file).size / 1048576).toFixed(1)} MiB`;
    if (r.stopped) {
      console.log(`  MISS ${name} (${size}): passed ${LIMIT_KIB / 1048576} GiB, stopped`);
      continue;
    }
    if (r.failed) {
      console.log(`  MISS ${name} (${size}): the process failed: ${r.failed}`);
      continue;
    }
    const aboveMiB = (r.peakKiB - r.baseKiB) / 1024;
    const times = Object.entries(r.steps).map(([k, v]) => `${k} ${typeof v === 'number' ? `${(v / 1000).toFixed(2)} s` : v}`).join(', ');
    const events = r.opened
      ? `${r.opened.eventCount} events, ${r.counted} in the timeline, the first 5 s window drew ${r.windowEvents.drawn} of its ${r.windowEvents.inTimeline}`
      : 'not opened';
    console.log(`  ${aboveMiB <= 256 ? 'ok  ' : 'MISS'} ${name} (${size}): peak ${aboveMiB.toFixed(0)} MiB above the module (target <= 256); ${events}; ${times}`);
  }
}

module.exports = { benchDenseMemory };
