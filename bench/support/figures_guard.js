'use strict';
// The benchmark guard: a run's figures (higher is better: GB/s, Mev/s)
// against those the previous run saved on the same machine, naming every
// one that fell by more than the allowance. The figures are saved per
// machine, keyed by what sets them: the CPU model, the number of cores and
// the widest decoding path the CPU has (a figure's own path is part of its
// name). Saved in .cache/bench-figures/ (not in git), one file per machine,
// each benchmark area's figures apart, replaced by every run.
const fs = require('fs');
const os = require('os');
const path = require('path');

const ALLOWANCE = 0.10;
const defaultFolder = path.join(__dirname, '..', '..', '.cache', 'bench-figures');

function machineId(widestPath) {
  const cpus = os.cpus();
  return { cpu: (cpus[0] && cpus[0].model.trim()) || 'unknown CPU', cores: cpus.length, simd: widestPath };
}

function fileOf(machine, folder) {
  const name = `${machine.cpu}-${machine.cores}-${machine.simd}`.replace(/[^A-Za-z0-9.]+/g, '_');
  return path.join(folder, `${name}.json`);
}

function readSaved(file) {
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch {
    return null;  // none yet, or unreadable: this run starts afresh
  }
}

// Compares `figures` ({name: value}) of benchmark `area` with the previous
// run's on `machine`, saves them in their place, and returns what fell:
// [{name, previous, now, change}], with `since` the date of the run
// compared with (null when there was none). `folder`: where figures are
// saved (tests give their own).
function guardFigures(area, machine, figures, { folder = defaultFolder } = {}) {
  const file = fileOf(machine, folder);
  const saved = readSaved(file);
  const previous = saved && saved.areas && saved.areas[area];
  const fell = [];
  if (previous) {
    for (const [name, now] of Object.entries(figures)) {
      const before = previous.figures[name];
      if (typeof before !== 'number' || before <= 0) continue;
      const change = now / before - 1;
      if (change < -ALLOWANCE) fell.push({ name, previous: before, now, change });
    }
  }
  const next = saved && saved.machine ? saved : { machine, areas: {} };
  next.areas[area] = { date: new Date().toISOString(), figures };
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(`${file}.partial`, JSON.stringify(next, null, 2));
  fs.renameSync(`${file}.partial`, file);
  return { fell, since: previous ? previous.date : null, compared: previous ? Object.keys(figures).filter((n) => n in previous.figures).length : 0, file };
}

// Prints what guardFigures found; true when nothing fell.
function reportGuard(machine, { fell, since, compared, file }) {
  const id = `${machine.cpu}, ${machine.cores} cores, ${machine.simd}`;
  if (!since) {
    console.log(`\nguard: no earlier figures on this machine (${id}); this run's are saved for the next (${path.relative(process.cwd(), file)})`);
    return true;
  }
  console.log(`\nguard: ${compared} figures against the run of ${since} on this machine (${id}):`);
  if (fell.length === 0) {
    console.log(`  none fell by more than ${ALLOWANCE * 100} %`);
    return true;
  }
  for (const f of fell) {
    console.log(`  FELL ${f.name}: ${f.previous.toFixed(2)} -> ${f.now.toFixed(2)} (${(f.change * 100).toFixed(1)} %)`);
  }
  return false;
}

module.exports = { machineId, guardFigures, reportGuard, ALLOWANCE };
