'use strict';
// The block that ends a test run: per suite what passed, failed and was
// skipped (with each skip's reason), the failures again with their first
// lines, the time taken, the log that holds everything, and a closing
// "total: N passed, N failed, N skipped" line.

function duration(ms) {
  const s = ms / 1000;
  if (s < 60) return `${s.toFixed(1)} s`;
  const minutes = Math.floor(s / 60);
  return `${minutes} min ${Math.round(s - minutes * 60)} s`;
}

function counts(result) {
  const parts = [`${result.passed} passed`, `${result.failed.length} failed`];
  if (result.skipped.length > 0) parts.push(`${result.skipped.length} skipped`);
  if (result.todo) parts.push(`${result.todo} todo`);
  return parts.join(', ');
}

// `suites`: [{ label, short, result, problem }] (`short` names the suite
// in the list of failures), where `result` is what a parser
// returned ({passed, failed, skipped, todo}) or null when the suite did not
// run, and `problem` says why it did not run or what else went wrong (a
// runner that exited badly). `failure`: a step that stopped the run (an
// Error with `errorLines` where it has them). `timings`: [[name, ms]].
function formatSummary({ title, suites, failure = null, timings = [], elapsedMs, logPath }) {
  const failed = Boolean(failure) || suites.some((s) => !s.result || s.result.failed.length > 0 || s.problem);
  const lines = ['', `==== ${title}: ${failed ? 'FAILED' : 'passed'} ${'='.repeat(Math.max(4, 60 - title.length))}`];
  const width = Math.max(...suites.map((s) => s.label.length), 0) + 2;
  for (const suite of suites) {
    lines.push(`${suite.label.padEnd(width)}${suite.result ? counts(suite.result) : 'did not run'}`);
    if (suite.problem) lines.push(`  ${suite.problem}`);
    for (const skip of suite.result ? suite.result.skipped : []) {
      lines.push(`  skipped: ${skip.name}${skip.where ? ` (${skip.where})` : ''}`);
      lines.push(`           ${skip.reason}`);
    }
  }
  if (failure) {
    lines.push('', 'Stopped:');
    lines.push(...String(failure.message).split('\n').map((line) => `  ${line}`));
  }
  const failures = suites.flatMap((s) => (s.result ? s.result.failed.map((f) => ({ ...f, suite: s.short || s.label })) : []));
  if (failures.length > 0) {
    lines.push('', 'Failed:');
    for (const f of failures) {
      lines.push(`  ${f.suite}: ${f.name}${f.where ? ` (${f.where})` : ''}`);
      for (const line of f.lines) lines.push(`      ${line}`);
    }
  }
  lines.push('');
  // Steps that took no time worth reading (nothing to install or build) are
  // left out.
  const steps = timings.filter(([, ms]) => ms >= 100).map(([name, ms]) => `${name} ${duration(ms)}`);
  lines.push(`Time: ${duration(elapsedMs)}${steps.length ? ` (${steps.join(', ')})` : ''}`);
  lines.push(`Full log: ${logPath}`);
  const total = { passed: 0, failed: 0, skipped: 0 };
  for (const s of suites) {
    if (!s.result) continue;
    total.passed += s.result.passed;
    total.failed += s.result.failed.length;
    total.skipped += s.result.skipped.length;
  }
  lines.push(`total: ${total.passed} passed, ${total.failed} failed, ${total.skipped} skipped`);
  return { text: `${lines.join('\n')}\n`, failed };
}

module.exports = { formatSummary, duration };
