'use strict';
// What a CMake build is doing, read from its output: Ninja's
// "[12/113] Building CXX object ..." or Make's "[ 45%] Linking CXX ..."
// lines. The terminal gets one line per stage (configure, compile with the
// number of files, link); on a terminal a status line shows the step count
// while it runs. The raw output stays in the run's log.

// The first lines of the first error in a program's output: where it is and
// what it says, without the thousands of lines around it.
class FirstError {
  constructor(limit = 12) {
    this.limit = limit;
    this.lines = [];
    this.started = false;
  }

  take(line) {
    if (!this.started && /(\berror\b|^FAILED: |CMake Error|^ninja: error|\*\*\*)/i.test(line)) this.started = true;
    if (this.started && this.lines.length < this.limit && line.trim() !== '') this.lines.push(line);
  }
}

const NINJA_STEP = /^\[(\d+)\/(\d+)\] (.*)$/;
const MAKE_STEP = /^\[\s*(\d+)%\] (.*)$/;

// Counts the compile and link steps of one build.
class BuildSteps {
  constructor() {
    this.compiled = 0;
    this.linked = 0;
    this.done = 0;
    this.total = 0;
    this.percent = null;
    this.warnings = 0;
    this.upToDate = false;
    this.error = new FirstError();
  }

  take(line) {
    this.error.take(line);
    if (/warning:/.test(line)) this.warnings += 1;
    if (/^ninja: no work to do/.test(line)) this.upToDate = true;
    let what = null;
    const ninja = NINJA_STEP.exec(line);
    const make = ninja ? null : MAKE_STEP.exec(line);
    if (ninja) {
      this.done = Number(ninja[1]);
      this.total = Number(ninja[2]);
      what = ninja[3];
    } else if (make) {
      this.percent = Number(make[1]);
      what = make[2];
    }
    if (what === null) return false;
    if (/^Building (CXX|C) object /.test(what)) this.compiled += 1;
    else if (/^Linking /.test(what)) this.linked += 1;
    return true;
  }

  // "57/113" under Ninja, "45%" under Make.
  position() {
    if (this.total > 0) return `${this.done}/${this.total}`;
    return this.percent === null ? '' : `${this.percent}%`;
  }
}

function seconds(ms) {
  return `${(ms / 1000).toFixed(1)} s`;
}

// Prints a build's stage lines under a label ("build release"). On a
// terminal the current stage's step count is shown on a line of its own that
// each update rewrites and the stage's final line replaces.
class StagePrinter {
  constructor(label, { out = process.stdout, live = Boolean(out.isTTY) } = {}) {
    this.label = label;
    this.out = out;
    this.live = live;
    this.showing = false;
    this.lastShown = 0;
  }

  status(text) {
    if (!this.live) return;
    const now = Date.now();
    if (now - this.lastShown < 100) return;
    this.lastShown = now;
    this.out.write(`\r\x1b[K${this.label}: ${text}`);
    this.showing = true;
  }

  line(text) {
    if (this.showing) this.out.write('\r\x1b[K');
    this.showing = false;
    this.out.write(`${this.label}: ${text}\n`);
  }
}

// The stage lines of a finished build step.
function buildStageLines(steps, elapsedMs) {
  if (steps.compiled === 0 && steps.linked === 0) return ['up to date'];
  const lines = [];
  const warnings = steps.warnings > 0 ? `, ${steps.warnings} warning line(s) in the log` : '';
  if (steps.compiled > 0) lines.push(`compiled ${steps.compiled} file${steps.compiled === 1 ? '' : 's'} in ${seconds(elapsedMs)}${warnings}`);
  if (steps.linked > 0) lines.push(`linked ${steps.linked} target${steps.linked === 1 ? '' : 's'}`);
  return lines;
}

module.exports = { FirstError, BuildSteps, StagePrinter, buildStageLines, seconds };
