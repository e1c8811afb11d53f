// The timeline's histogram: the file's slices binned by time into the
// canvas's pixel columns. A slice that spans several columns gives each the
// share of its events that its time inside the column holds, so a file of
// constant rate draws a flat line however its slices fall on the columns.
// Pure, run by the tests under Node too.

// Events per second of file time in each of `columns` equal columns of
// [startUs, endUs], from slices that each run from the previous slice's end
// (the file's start for the first) to their own `sliceEndUs`, holding
// `sliceEventCount` events. A slice of no length (a trigger's stop, a reader
// that stood still) counts in the column of its time.
export function columnRates({ startUs, endUs, sliceEndUs, sliceEventCount }, columns) {
  const rates = new Float64Array(Math.max(0, columns));
  const span = endUs - startUs;
  if (!(span > 0) || columns <= 0) return rates;
  const columnUs = span / columns;
  const columnOf = (us) => Math.min(columns - 1, Math.max(0, Math.floor((us - startUs) / columnUs)));
  let from = startUs;
  for (let i = 0; i < sliceEndUs.length; i += 1) {
    const to = sliceEndUs[i];
    const count = sliceEventCount[i];
    const sliceFrom = Math.max(startUs, from);
    const sliceTo = Math.min(endUs, to);
    from = to;
    if (count === 0) continue;
    if (!(sliceTo > sliceFrom)) {
      rates[columnOf(Math.min(endUs, Math.max(startUs, to)))] += count;
      continue;
    }
    const perUs = count / (sliceTo - sliceFrom);
    const first = columnOf(sliceFrom);
    const last = columnOf(sliceTo);
    if (first === last) {
      rates[first] += count;
      continue;
    }
    for (let column = first; column <= last; column += 1) {
      const columnFrom = startUs + column * columnUs;
      const overlap = Math.min(sliceTo, columnFrom + columnUs) - Math.max(sliceFrom, columnFrom);
      if (overlap > 0) rates[column] += perUs * overlap;
    }
  }
  for (let column = 0; column < columns; column += 1) rates[column] = (rates[column] * 1e6) / columnUs;
  return rates;
}
