'use strict';
// The events of one pixel in a span of the loaded file, for the page's
// pixel inspector while playback is paused. No addon function gives them:
// they come from the command-line tools, which read a file's range and
// region on their own (a 1 × 1 region through the converter, or the probe).
// The reading itself is a function handed to the server
// (createViewerServer({ pixelEvents })):
//
//   pixelEvents({ file, x, y, fromUs, toUs, signal }) → Promise of
//     { count, firstUs, lastUs, on, off, events: [[timestampUs, polarity], …] }
//
// `file` is the loaded file's path, x and y the pixel, [fromUs, toUs] the
// span in the file's own microseconds (ends included), `signal` an
// AbortSignal that fires when the answer is no longer wanted. `events`
// holds at most MAX_EVENTS_SHOWN of them, the first ones; `count`, `on` and
// `off` count them all; firstUs and lastUs are null when there are none.
// Without such a function the endpoint says what it needs, and the page
// shows the pointer's pixel and its polarity in the frame only.
const MAX_EVENTS_SHOWN = 1000;
// The widest span the inspector asks for: the longest accumulation window.
const MAX_SPAN_US = 5000000;

class PixelEventsError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

function wholeNumber(query, key) {
  const text = query.get(key);
  const value = Number(text);
  if (text === null || text === '' || !Number.isSafeInteger(value) || value < 0) throw new PixelEventsError(400, `"${key}" must be a whole number, 0 or more`);
  return value;
}

// The request as the page sends it (?x=&y=&fromUs=&toUs=), checked against
// the loaded file's size and span.
function readPixelRequest(query, { width, height, startTimestampUs, endTimestampUs }) {
  const x = wholeNumber(query, 'x');
  const y = wholeNumber(query, 'y');
  const fromUs = wholeNumber(query, 'fromUs');
  const toUs = wholeNumber(query, 'toUs');
  if (x >= width || y >= height) throw new PixelEventsError(400, `pixel ${x}, ${y} is outside the sensor's ${width} × ${height} pixels`);
  if (toUs < fromUs) throw new PixelEventsError(400, '"toUs" must not lie before "fromUs"');
  if (toUs - fromUs > MAX_SPAN_US) throw new PixelEventsError(400, `the span is at most ${MAX_SPAN_US / 1e6} s`);
  if (toUs < startTimestampUs || fromUs > endTimestampUs) throw new PixelEventsError(400, 'the span lies outside the file');
  return { x, y, fromUs, toUs };
}

// The provider's answer, in the shape the page reads; refuses anything else
// rather than passing it on.
function checkedAnswer(answer, request) {
  const count = Number(answer && answer.count);
  if (!Number.isSafeInteger(count) || count < 0) throw new PixelEventsError(502, 'the pixel\'s events came back in an unknown form');
  const events = Array.isArray(answer.events) ? answer.events.slice(0, MAX_EVENTS_SHOWN) : [];
  return {
    ...request,
    count,
    on: Number.isSafeInteger(answer.on) ? answer.on : null,
    off: Number.isSafeInteger(answer.off) ? answer.off : null,
    firstUs: count > 0 && Number.isFinite(answer.firstUs) ? answer.firstUs : null,
    lastUs: count > 0 && Number.isFinite(answer.lastUs) ? answer.lastUs : null,
    events: events.filter((event) => Array.isArray(event) && Number.isFinite(event[0])).map(([t, p]) => [t, p ? 1 : 0]),
    truncated: count > events.length,
  };
}

const NOT_AVAILABLE = 'a pixel\'s events come from the command-line tools (quorvel-convert), which were not found beside the addon';

module.exports = { readPixelRequest, checkedAnswer, PixelEventsError, MAX_EVENTS_SHOWN, MAX_SPAN_US, NOT_AVAILABLE };
