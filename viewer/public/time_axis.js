// Round values for the timeline's axes: times at 1, 2 or 5 times a power of
// ten (and whole minutes and hours beyond a minute), clock times of the UTC
// day for files in Unix time, and event rates at 1, 2 or 5 times a power of
// ten of the unit shown. Pure functions, run by the tests under Node too.
import { formatEventRate, formatUtc } from './format.js';

// Steps of time in microseconds that ticks may take, smallest first.
const TIME_STEPS_US = [];
for (let decade = 1; decade <= 1e7; decade *= 10) for (const m of [1, 2, 5]) TIME_STEPS_US.push(m * decade);
for (const minutes of [1, 2, 5, 10, 15, 30, 60, 120, 180, 360, 720, 1440]) TIME_STEPS_US.push(minutes * 60e6);
TIME_STEPS_US.sort((a, b) => a - b);

// The smallest step that gives ticks at least `minGapUs` apart.
export function timeStep(minGapUs) {
  return TIME_STEPS_US.find((step) => step >= minGapUs) ?? TIME_STEPS_US[TIME_STEPS_US.length - 1];
}

function label(offsetUs, stepUs) {
  const seconds = offsetUs / 1e6;
  if (offsetUs === 0) return '0 s';
  if (stepUs < 1e5 && offsetUs < 1e6) return `${(offsetUs / 1000).toFixed(stepUs < 10 ? 3 : stepUs < 100 ? 2 : stepUs < 1000 ? 1 : 0)} ms`;
  if (offsetUs < 60e6) return `${seconds.toFixed(stepUs < 1e4 ? 3 : stepUs < 1e5 ? 2 : stepUs < 1e6 ? 1 : 0)} s`;
  const whole = Math.round(seconds);
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = String(whole % 60).padStart(2, '0');
  const frac = stepUs < 1e6 ? `.${String(Math.round((seconds % 1) * 10)).slice(0, 1)}` : '';
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}${frac}` : `${m}:${s}${frac}`;
}

// Ticks for the span [startUs, endUs] drawn over `widthPx`, at least
// `minGapPx` apart: [{ us, label }]. Relative files count from the start;
// `absolute` files are labelled with the UTC clock at round clock times.
export function timeTicks(startUs, endUs, widthPx, { absolute = false, minGapPx = 90 } = {}) {
  const span = endUs - startUs;
  if (!(span > 0) || !(widthPx > 0)) return [];
  const step = timeStep((span * minGapPx) / widthPx);
  const ticks = [];
  // Absolute ticks fall on round clock times (a multiple of the step since
  // midnight UTC, which is a multiple of every step up to a day).
  const origin = absolute ? 0 : startUs;
  const first = origin + Math.ceil((startUs - origin) / step) * step;
  for (let us = first; us <= endUs && ticks.length < 1000; us += step) {
    ticks.push({
      us,
      label: absolute ? formatUtc(us, { date: false, zone: false, digits: step < 1e3 ? 6 : step < 1e6 ? 3 : 0 }) : label(us - startUs, step),
    });
  }
  return ticks;
}

// Grid lines for event rates from 0 to `maxPerSecond`: at most `count` + 1
// round values, labelled in the unit the rate reads best in.
export function rateTicks(maxPerSecond, count = 3) {
  if (!(maxPerSecond > 0)) return [];
  const raw = maxPerSecond / count;
  const decade = 10 ** Math.floor(Math.log10(raw));
  const step = [1, 2, 5, 10].map((m) => m * decade).find((candidate) => candidate >= raw);
  const ticks = [];
  for (let value = step; value <= maxPerSecond * 1.0000001; value += step) ticks.push({ value, label: formatEventRate(value) });
  return ticks;
}

// Decade lines of a log scale between `minPerSecond` and `maxPerSecond`.
export function rateDecades(minPerSecond, maxPerSecond) {
  if (!(minPerSecond > 0) || !(maxPerSecond >= minPerSecond)) return [];
  const ticks = [];
  for (let value = 10 ** Math.ceil(Math.log10(minPerSecond)); value <= maxPerSecond * 1.0000001; value *= 10) ticks.push({ value, label: formatEventRate(value) });
  return ticks;
}
