'use strict';
// What a CTest run found, read from the JUnit file it writes
// (ctest --output-junit FILE): the tests that passed, failed and were
// skipped, each failure with the first lines of what it reported. CTest's
// JUnit file says nothing of why a test without output failed (a crash, a
// timeout), so those reasons come from CTest's closing list of failed
// tests ("  4 - Name (SEGFAULT)") where the caller has it.

const ENTITIES = { lt: '<', gt: '>', amp: '&', quot: '"', apos: "'" };

function decodeXml(text) {
  return text.replace(/&(#x[0-9a-fA-F]+|#[0-9]+|[a-z]+);/g, (whole, code) => {
    if (code[0] === '#') {
      const value = code[1] === 'x' ? parseInt(code.slice(2), 16) : parseInt(code.slice(1), 10);
      return Number.isFinite(value) ? String.fromCodePoint(value) : whole;
    }
    return ENTITIES[code] ?? whole;
  });
}

function attributes(text) {
  const found = {};
  for (const match of text.matchAll(/([A-Za-z_:][\w:.-]*)\s*=\s*"([^"]*)"/g)) found[match[1]] = decodeXml(match[2]);
  return found;
}

// The lines that say why a GoogleTest test failed: from its first failure
// ("file.cpp:12: Failure", a sanitizer's report, ...) on, without
// GoogleTest's own framing. Without such a line, the end of the output.
function failureLines(output, limit = 6) {
  const lines = output.split('\n').filter((line) => line.trim() !== '');
  const first = lines.findIndex((line) => /: Failure$|: error: |ERROR: |Sanitizer|terminate called|Assertion .* failed|\bC\+\+ exception\b/.test(line));
  const framing = /^\[ *(RUN|OK|FAILED|PASSED|==========|----------) *\]|^Running main\(\)|^Note: Google Test filter|FAILED TEST/;
  const chosen = first >= 0 ? lines.slice(first) : lines.slice(-limit);
  return chosen.filter((line) => !framing.test(line)).slice(0, limit);
}

// CTest's closing list: { name: reason } for "  4 - Name (Reason)" lines
// after "The following tests FAILED:".
function failureReasons(ctestOutput) {
  const reasons = {};
  const at = ctestOutput.lastIndexOf('The following tests FAILED:');
  if (at < 0) return reasons;
  for (const match of ctestOutput.slice(at).matchAll(/^\s*\d+ - (.+) \(([^()]+)\)\s*$/gm)) reasons[match[1]] = match[2];
  return reasons;
}

// { passed, failed: [{name, lines}], skipped: [{name, reason}] } from the
// JUnit XML `xml`; `ctestOutput` (optional) supplies the reasons above.
function parseCtestJunit(xml, ctestOutput = '') {
  const reasons = failureReasons(ctestOutput);
  const result = { passed: 0, failed: [], skipped: [] };
  for (const match of xml.matchAll(/<testcase\b([^>]*?)(\/>|>([\s\S]*?)<\/testcase>)/g)) {
    const attrs = attributes(match[1]);
    const body = match[3] || '';
    const outMatch = /<system-out>([\s\S]*?)<\/system-out>/.exec(body);
    const output = outMatch ? decodeXml(outMatch[1]) : '';
    const name = attrs.name || '(unnamed)';
    if (attrs.status === 'fail') {
      const lines = failureLines(output);
      if (reasons[name] && reasons[name] !== 'Failed') lines.unshift(`(${reasons[name]})`);
      if (lines.length === 0) lines.push('(failed without output)');
      result.failed.push({ name, lines });
    } else if (attrs.status === 'notrun' || attrs.status === 'disabled') {
      const said = /: Skipped\n(.+)/.exec(output);
      const reason = attrs.status === 'disabled' ? 'disabled' : said ? said[1] : attributes(/<skipped\b([^>]*)/.exec(body)?.[1] || '').message || 'not run';
      result.skipped.push({ name, reason });
    } else {
      result.passed += 1;
    }
  }
  return result;
}

module.exports = { parseCtestJunit, decodeXml };
