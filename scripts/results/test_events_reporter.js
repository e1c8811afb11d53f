'use strict';
// A reporter for node's test runner that writes one JSON object per line:
// every finished test ({kind: "test", name, file, line, nesting, outcome,
// skipReason, todo, failureType, message, at}) and every line a test file
// wrote ({kind: "output", file, stream, text}). scripts/results/node_test_results.js
// reads it for the run's summary:
//   node --test --test-reporter=./scripts/results/test_events_reporter.js \
//        --test-reporter-destination=FILE ...
// It runs inside node's test runner, on Linux and on the Windows Node.js
// alike, so it uses nothing but the language.

// The failure's own message and the first place in the test's code it
// points at (node wraps what a test threw in an ERR_TEST_FAILURE whose
// `cause` is the thrown value).
function describeFailure(error) {
  if (!error) return { failureType: null, message: 'failed', at: null };
  const cause = error.cause !== undefined ? error.cause : error;
  let message;
  if (cause && typeof cause === 'object' && typeof cause.message === 'string') {
    message = cause.name && cause.name !== 'Error' && cause.name !== 'AssertionError' ? `${cause.name}: ${cause.message}` : cause.message;
  } else {
    message = String(cause);
  }
  if (error.exitCode !== undefined && error.exitCode !== null) message += ` (exit code ${error.exitCode})`;
  if (error.signal) message += ` (signal ${error.signal})`;
  const stack = cause && typeof cause.stack === 'string' ? cause.stack : '';
  const frame = stack
    .split('\n')
    .map((line) => line.trim())
    .find((line) => line.startsWith('at ') && !/node:internal|node:async_hooks/.test(line));
  return { failureType: error.failureType || null, message, at: frame || null };
}

function testRecord(data, passed) {
  const record = {
    kind: 'test',
    name: data.name,
    file: data.file || null,
    line: data.line || null,
    nesting: data.nesting || 0,
    outcome: passed ? 'pass' : 'fail',
    skipReason: null,
    todo: null,
  };
  if (data.skip !== undefined && data.skip !== false) {
    record.outcome = 'skip';
    record.skipReason = typeof data.skip === 'string' ? data.skip : '';
  } else if (data.todo !== undefined && data.todo !== false) {
    // A todo test's failure does not fail the run.
    record.outcome = 'todo';
    record.todo = typeof data.todo === 'string' ? data.todo : '';
  }
  if (record.outcome === 'fail') Object.assign(record, describeFailure(data.details && data.details.error));
  return record;
}

module.exports = async function* testEventsReporter(source) {
  for await (const event of source) {
    if (event.type === 'test:pass' || event.type === 'test:fail') {
      yield `${JSON.stringify(testRecord(event.data, event.type === 'test:pass'))}\n`;
    } else if (event.type === 'test:stdout' || event.type === 'test:stderr') {
      const stream = event.type === 'test:stdout' ? 'stdout' : 'stderr';
      yield `${JSON.stringify({ kind: 'output', file: event.data.file || null, stream, text: event.data.message })}\n`;
    }
  }
};
