'use strict';
// Decodes one recording through the addon's playback path, in a process of
// its own so that the soak's memory figures are the streaming process's
// alone. Prints one JSON line: the file's span, its event count and the
// event counts of its timeline slices.
//   node bench/soak/decode_recording.js <file> <expected events per second>
const path = require('path');

const addon = require(path.join(__dirname, '..', '..'));

const [file, rateText] = process.argv.slice(2);
const rate = Number(rateText);
const opened = addon.openPlayback(file);
const slices = addon.getPlaybackTimeline().filter((entry) => !entry.hasTrigger);
addon.shutdown();

// A slice is short of events when it holds less than half of what the rate
// gives for its length (the last, shorter slice is measured by its length).
let previous = opened.startTimestampUs;
let shortSlices = 0;
let minimumShare = Infinity;
for (const slice of slices) {
  const lengthUs = slice.timestampUs - previous;
  previous = slice.timestampUs;
  if (lengthUs < 1000) continue; // too short to judge
  const share = slice.eventCount / ((rate * lengthUs) / 1e6);
  minimumShare = Math.min(minimumShare, share);
  if (share < 0.5) shortSlices += 1;
}
console.log(JSON.stringify({
  startUs: opened.startTimestampUs,
  endUs: opened.endTimestampUs,
  events: opened.eventCount,
  slices: slices.length,
  sliceEvents: slices.reduce((sum, slice) => sum + slice.eventCount, 0),
  shortSlices,
  minimumShare: Number.isFinite(minimumShare) ? minimumShare : null,
}));
