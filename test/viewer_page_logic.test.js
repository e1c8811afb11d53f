'use strict';
// The page's pure parts, run under Node: how times and rates read, where the
// timeline's ticks fall, how slices are binned into pixel columns, and how a
// skipped camera entry reads, and which of the pixel inspector's answers it
// shows. (The page's modules are ES modules; their
// folder's package.json says so.)
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('path');
const { pathToFileURL } = require('url');

const page = (name) => import(pathToFileURL(path.join(__dirname, '..', 'viewer', 'public', name)).href);

test('rates read in the unit they fit, never as "0.00 Mev/s"', async () => {
  const { formatEventRate } = await page('format.js');
  const cases = [
    [50e6, '50.0 Mev/s'],
    [2.5e6, '2.50 Mev/s'],
    [1e6, '1.00 Mev/s'],
    [999999, '1000 kev/s'],
    [990e3, '990 kev/s'],
    [12345, '12.3 kev/s'],
    [1000, '1.00 kev/s'],
    [999, '999 ev/s'],
    [12, '12 ev/s'],
    [3.25, '3.3 ev/s'],
    [0, '0 ev/s'],
    [NaN, '–'],
  ];
  for (const [rate, text] of cases) assert.equal(formatEventRate(rate), text, String(rate));
});

test('spans from the start read as seconds below a minute, then m:ss.mmm and h:mm:ss.mmm', async () => {
  const { formatSpan } = await page('format.js');
  const cases = [
    [0, '0.000 s'],
    [1234567, '1.235 s'],
    [59999000, '59.999 s'],
    [60000000, '1:00.000'],
    [61234000, '1:01.234'],
    [3599999000, '59:59.999'],
    [3600000000, '1:00:00.000'],
    [37 * 3600e6 + 5 * 60e6 + 7.5e6, '37:05:07.500'],
    [-2500000, '-2.500 s'],
  ];
  for (const [us, text] of cases) assert.equal(formatSpan(us), text, String(us));
});

test('times from 2000 to 2100 are Unix times, shown as UTC dates and clock times', async () => {
  const { formatUtc, isAbsoluteTime } = await page('format.js');
  // The dates were worked out apart from this code (Python's datetime).
  assert.equal(formatUtc(1714573503123456), '2024-05-01 14:25:03.123 UTC');
  assert.equal(formatUtc(1714573503123456, { digits: 6 }), '2024-05-01 14:25:03.123456 UTC');
  assert.equal(formatUtc(1700000000000000, { date: false, zone: false, digits: 0 }), '22:13:20');
  assert.equal(formatUtc(946684800000000), '2000-01-01 00:00:00.000 UTC');
  for (const [us, absolute] of [[0, false], [3.6e9, false], [946684800e6 - 1, false], [946684800e6, true], [1.7e15, true], [4102444800e6, false]]) {
    assert.equal(isAbsoluteTime(us), absolute, String(us));
  }
});

test('time ticks fall on round values, at least the gap apart, labelled from the start or by the UTC clock', async () => {
  const { timeTicks } = await page('time_axis.js');
  const cases = [
    // [start, end, width, absolute, labels]
    [0, 3e6, 1000, false, ['0 s', '0.5 s', '1.0 s', '1.5 s', '2.0 s', '2.5 s', '3.0 s']],
    [5e6, 5e6 + 100e3, 600, false, ['0 s', '20 ms', '40 ms', '60 ms', '80 ms', '100 ms']],
    [0, 450, 1000, false, ['0 s', '0.05 ms', '0.10 ms', '0.15 ms', '0.20 ms', '0.25 ms', '0.30 ms', '0.35 ms', '0.40 ms', '0.45 ms']],
    [0, 7200e6, 1000, false, ['0 s', '15:00', '30:00', '45:00', '1:00:00', '1:15:00', '1:30:00', '1:45:00', '2:00:00']],
    [1700000000e6 + 3e5, 1700000000e6 + 125e6, 1000, true, ['22:13:40', '22:14:00', '22:14:20', '22:14:40', '22:15:00', '22:15:20']],
  ];
  for (const [start, end, width, absolute, labels] of cases) {
    const ticks = timeTicks(start, end, width, { absolute, minGapPx: 90 });
    assert.deepEqual(ticks.map((tick) => tick.label), labels, `${start}..${end}`);
    const step = ticks[1].us - ticks[0].us;
    assert.ok((step * width) / (end - start) >= 90, 'ticks at least the gap apart');
    for (const tick of ticks) assert.ok(tick.us >= start && tick.us <= end);
  }
  assert.deepEqual(timeTicks(5, 5, 100), [], 'no span, no ticks');
});

test('rate grid lines sit at 1, 2 or 5 of a power of ten', async () => {
  const { rateTicks, rateDecades } = await page('time_axis.js');
  assert.deepEqual(rateTicks(2.3e6, 3).map((tick) => tick.label), ['1.00 Mev/s', '2.00 Mev/s']);
  assert.deepEqual(rateTicks(900, 3).map((tick) => tick.value), [500]);
  assert.deepEqual(rateTicks(12000, 3).map((tick) => tick.label), ['5.00 kev/s', '10.0 kev/s']);
  assert.deepEqual(rateDecades(0.5e3, 2e6).map((tick) => tick.label), ['1.00 kev/s', '10.0 kev/s', '100 kev/s', '1.00 Mev/s']);
  assert.deepEqual(rateTicks(0), []);
});

test('slices are binned by time: a constant rate is flat on any number of columns, and nothing is lost', async () => {
  const { columnRates } = await page('timeline_bins.js');
  // An event every 10 µs from 0 to 3 s, in slices of 33333 µs (the last
  // one shorter), counted as a reader counts them: the events inside each.
  const sliceEndUs = [];
  const sliceEventCount = [];
  for (let from = 0; from < 3e6; from += 33333) {
    const to = Math.min(3e6, from + 33333);
    sliceEndUs.push(to);
    sliceEventCount.push(Math.ceil(to / 10) - Math.ceil(from / 10));
  }
  const timeline = { startUs: 0, endUs: 3e6, sliceEndUs, sliceEventCount };
  for (const columns of [7, 89, 90, 91, 500, 1234, 3000, 7000]) {
    const rates = columnRates(timeline, columns);
    const min = Math.min(...rates);
    const max = Math.max(...rates);
    // Whole events per slice leave at most one event's worth of wobble.
    assert.ok(max - min <= 2 * (1e6 / 33333) + 1e-6 * max, `${columns} columns: ${min} to ${max}`);
    assert.ok(Math.abs(max - 1e5) <= 0.02 * 1e5, `${columns} columns: 100 kev/s`);
    const events = rates.reduce((sum, rate) => sum + (rate * 3e6) / columns / 1e6, 0);
    assert.ok(Math.abs(events - 300000) < 1e-6 * 300000, `${columns} columns keep every event (${events})`);
  }
  // A burst in one slice stays in the columns of that slice's time.
  const burst = columnRates({ startUs: 0, endUs: 1000, sliceEndUs: [400, 600, 1000], sliceEventCount: [0, 2000, 0] }, 10);
  assert.deepEqual([...burst].map((rate) => Math.round(rate)), [0, 0, 0, 0, 1e7, 1e7, 0, 0, 0, 0]);
  // A slice of no length counts in the column of its time.
  const point = columnRates({ startUs: 0, endUs: 100, sliceEndUs: [50, 50, 100], sliceEventCount: [0, 7, 0] }, 4);
  assert.deepEqual([...point].map((rate) => rate * 25 / 1e6), [0, 0, 7, 0]);
});

test('a skipped camera entry reads as a sentence naming the camera', async () => {
  const { skippedSentence } = await page('skipped_cameras.js');
  assert.equal(skippedSentence({ entry: 2, serial: 'QV-REPLAY-01', type: 'replay', reason: 'it names a "path" that cannot be replayed: recordings/walk.raw does not exist' }),
    'Entry 2 (replay QV-REPLAY-01) was skipped: it names a "path" that cannot be replayed: recordings/walk.raw does not exist.');
  assert.equal(skippedSentence({ entry: 1, reason: 'it is not an object' }), 'Entry 1 was skipped: it is not an object.');
  assert.equal(skippedSentence({ entry: null, reason: 'not valid JSON' }), 'QUORVEL_CAMERAS: not valid JSON.');
});

// The inspector's answers come back in any order: one overtaken by a newer
// question (the pointer moved on) is neither shown nor counted, and the
// newer one still is.
test("the pixel inspector shows the answer of the pixel under the pointer, not one it left", async () => {
  globalThis.document ??= { querySelector: () => ({ content: 'token' }) };
  const pending = [];
  const realFetch = globalThis.fetch;
  globalThis.fetch = (url) => new Promise((resolve) => pending.push({ url, answer: (value) => resolve(new Response(JSON.stringify(value))) }));
  try {
    const { PixelInspector } = await page('pixel_inspector.js');
    const attributes = { 'data-x': 'x', 'data-y': 'y', 'data-event-count': 'eventCount' };
    const output = { dataset: {}, textContent: '', removeAttribute(name) { delete this.dataset[attributes[name]]; } };
    let under = { x: 3, y: 4 };
    const inspector = new PixelInspector({
      stage: { addEventListener() {} }, view: { sensorPoint: () => under }, canvas: { pixelAt: () => 2 }, output,
      eventWindow: () => ({ fromUs: 100, toUs: 200 }),
    });
    const askAt = async (pixel) => {
      under = pixel;
      inspector.point(0, 0);
      clearTimeout(inspector.timer);
      const asked = inspector.askEvents();
      await new Promise((resolve) => setImmediate(resolve));
      return { asked };
    };
    const { asked: first } = await askAt({ x: 3, y: 4 });
    const { asked: second } = await askAt({ x: 5, y: 6 });
    assert.deepEqual(pending.map(({ url }) => new URL(url, 'http://page').searchParams.get('x')), ['3', '5']);
    pending[0].answer({ count: 0 });
    await first;
    assert.equal(output.dataset.eventCount, undefined, 'the count of the pixel left');
    assert.match(output.textContent, /^x 5 · y 6 · ON \(polarity 1\)$/);
    pending[1].answer({ count: 3, firstUs: 120, lastUs: 180 });
    await second;
    assert.equal(output.dataset.eventCount, '3');
    assert.match(output.textContent, /^x 5 · y 6 · ON \(polarity 1\) · 3 events in the window, first 120 µs, last 180 µs$/);
  } finally {
    globalThis.fetch = realFetch;
  }
});
