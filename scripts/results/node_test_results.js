'use strict';
// What a run of node's test runner found, read from the lines that
// test_events_reporter.js wrote: passed, failed (with the first lines of
// each failure), skipped (with each reason) and todo tests. A test whose
// only failure is that a subtest failed is not counted again: its subtest
// is. A test file that failed outside its tests (a crash, a bad exit) gets
// the last lines it wrote to its standard error.
const path = require('path');

// A path as the user would type it: relative to `root` where it lies inside
// it; a Windows path of wine's Z: drive (the Linux root) as the Linux path.
function displayPath(file, root) {
  if (!file) return null;
  let local = file;
  if (local.startsWith('file://')) local = decodeURIComponent(new URL(local).pathname);
  if (/^[zZ]:\\/.test(local)) local = local.slice(2).split('\\').join('/');
  return root && local.startsWith(root + path.sep) ? path.relative(root, local) : local;
}

function place(record, root) {
  const file = displayPath(record.file, root);
  if (!file) return '';
  return record.line ? `${file}:${record.line}` : file;
}

function parseNodeTestEvents(text, { root = null } = {}) {
  const result = { passed: 0, failed: [], skipped: [], todo: 0 };
  const stderrByFile = new Map();
  const records = [];
  for (const line of text.split('\n')) {
    if (line.trim() === '') continue;
    let record;
    try {
      record = JSON.parse(line);
    } catch {
      continue; // a line cut short by a crash of the runner itself
    }
    if (record.kind === 'output' && record.stream === 'stderr') {
      const lines = stderrByFile.get(record.file) || [];
      lines.push(...String(record.text).split('\n').filter((l) => l.trim() !== ''));
      stderrByFile.set(record.file, lines.slice(-20));
    } else if (record.kind === 'test') {
      records.push(record);
    }
  }
  for (const record of records) {
    if (record.outcome === 'pass') result.passed += 1;
    else if (record.outcome === 'todo') result.todo += 1;
    else if (record.outcome === 'skip') result.skipped.push({ name: record.name, where: place(record, root), reason: record.skipReason || '(no reason given)' });
    else if (record.failureType !== 'subtestsFailed') {
      const lines = String(record.message || 'failed')
        .split('\n')
        .filter((line) => line.trim() !== '')
        .slice(0, 4);
      if (record.at) lines.push(record.at.replace(/\(([^()]+)\)$/, (whole, at) => `(${displayPath(at, root)})`));
      // A whole file that failed: its name is the file's path.
      const wholeFile = record.file && displayPath(record.name, root) === displayPath(record.file, root);
      if (wholeFile) lines.push(...(stderrByFile.get(record.file) || []).slice(-6));
      result.failed.push({ name: wholeFile ? displayPath(record.name, root) : record.name, where: wholeFile ? '' : place(record, root), lines });
    }
  }
  return result;
}

module.exports = { parseNodeTestEvents, displayPath };
