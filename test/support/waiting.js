'use strict';
// Waiting for what another thread or process does (a driver stream, the
// playback worker, the viewer's server), and pausing.
//
//   const frame = await waitFor(() => addon.getLatestFrame(0), 'a live frame');
//
// waitFor polls `predicate` (which may return a promise) every `intervalMs`
// until it gives a truthy value, which it resolves to; after `timeoutMs` it
// rejects with "timed out after <n> ms waiting for <what>". The bound only
// keeps a broken module from hanging a test; it never decides a result, so
// keep it generous.
const DEFAULT_TIMEOUT_MS = 30000;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitFor(predicate, what, { timeoutMs = DEFAULT_TIMEOUT_MS, intervalMs = 5 } = {}) {
  if (typeof what !== 'string') throw new TypeError('waitFor needs a description of what it waits for');
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await predicate();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
    await sleep(intervalMs);
  }
}

module.exports = { waitFor, sleep };
