// The file's own event rate around a position, from the timeline: events per
// second of file time in a span centred on the position. Unlike the shown
// rate of the playback status it does not depend on the speed or the
// accumulation window.
const DEFAULT_SPAN_US = 1e6;

// Index of the first slice whose end is at or after `us`.
function firstSliceEndingFrom(sliceEndUs, us) {
  let low = 0;
  let high = sliceEndUs.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (sliceEndUs[middle] < us) low = middle + 1;
    else high = middle;
  }
  return low;
}

// Events per second in the span of `spanUs` around `positionUs`, kept inside
// the file; slices that the span cuts count in proportion. `timeline` is
// { startUs, endUs, sliceEndUs, sliceEventCount }; a slice runs from the
// previous slice's end (the file's start for the first) to its own end.
// Returns null when there is nothing to measure.
export function fileEventRate(timeline, positionUs, spanUs = DEFAULT_SPAN_US) {
  if (!timeline || timeline.sliceEndUs.length === 0 || !Number.isFinite(positionUs)) return null;
  const { startUs, endUs, sliceEndUs, sliceEventCount } = timeline;
  const fileSpan = endUs - startUs;
  if (fileSpan <= 0) return null;
  const span = Math.min(spanUs, fileSpan);
  let from = Math.min(endUs - span, Math.max(startUs, positionUs - span / 2));
  const to = from + span;
  from = Math.max(startUs, from);
  let events = 0;
  for (let i = firstSliceEndingFrom(sliceEndUs, from); i < sliceEndUs.length; i += 1) {
    const sliceFrom = i === 0 ? startUs : sliceEndUs[i - 1];
    const sliceTo = sliceEndUs[i];
    if (sliceFrom >= to) break;
    const length = sliceTo - sliceFrom;
    if (length <= 0) {
      if (sliceTo >= from && sliceTo <= to) events += sliceEventCount[i];
      continue;
    }
    const overlap = Math.min(to, sliceTo) - Math.max(from, sliceFrom);
    if (overlap > 0) events += sliceEventCount[i] * (overlap / length);
  }
  return (events * 1e6) / (to - from);
}
