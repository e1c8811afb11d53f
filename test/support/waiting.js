'use strict';
// Waiting for what another thread does (a driver stream, the playback
// worker) without spinning: polls `condition` every 20 ms until it returns a
// truthy value, which is returned, or `ms` pass (then the last falsy value).
// The bound only keeps a broken module from hanging a test; it never decides
// a result, so keep it generous.
const pause = new Int32Array(new SharedArrayBuffer(4));

function waitFor(condition, ms = 30000) {
  const until = Date.now() + ms;
  let value;
  while (!(value = condition()) && Date.now() < until) Atomics.wait(pause, 0, 0, 20);
  return value;
}

module.exports = { waitFor };
