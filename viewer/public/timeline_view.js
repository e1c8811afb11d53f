// The playback timeline: the file's event rate as a histogram (slices
// binned by time into pixel columns, timeline_bins.js; linear or
// logarithmic) with a rate axis in events per second and time ticks at
// round values, trigger marks along the top, bookmarks, the clip's marks
// and the position. Under the pointer: the time and the rate of that
// column. A click or a drag seeks; while dragging, seeks are sent at most
// every 80 ms.
import { formatEventRate, formatSpan, formatUtc, isAbsoluteTime } from './format.js';
import { columnRates } from './timeline_bins.js';
import { rateDecades, rateTicks, timeTicks } from './time_axis.js';

const SEEK_INTERVAL_MS = 80;
const MAX_LOG_DECADES = 6;
export const BAR_COLOUR = '#3f7be0';
const AXIS_HEIGHT = 16; // CSS pixels under the plot for the time labels
const TRIGGER_HEIGHT = 8; // CSS pixels over the plot for the trigger marks

export class TimelineView {
  constructor(canvas, { onSeek, hoverOutput = null }) {
    this.canvas = canvas;
    this.context = canvas.getContext('2d');
    this.onSeek = onSeek; // (positionUs, { final }) => void
    this.hoverOutput = hoverOutput;
    this.timeline = null; // { startUs, endUs, sliceEndUs, sliceEventCount, triggers }
    this.positionUs = null;
    this.dragging = false;
    this.lastSeekMs = 0;
    this.hoverUs = null;
    this.hoverX = null;
    this.logScale = false;
    this.marks = { inUs: null, outUs: null };
    this.bookmarks = [];
    this.rates = null; // { columns, values, max, minPositive }
    canvas.addEventListener('pointerdown', (event) => this.pointerDown(event));
    canvas.addEventListener('pointermove', (event) => this.pointerMove(event));
    canvas.addEventListener('pointerup', (event) => this.pointerUp(event));
    canvas.addEventListener('pointercancel', () => { this.dragging = false; });
    canvas.addEventListener('pointerleave', () => {
      this.hoverUs = null;
      this.hoverX = null;
      this.draw();
    });
    new ResizeObserver(() => this.draw()).observe(canvas);
  }

  setTimeline(timeline) {
    this.timeline = timeline;
    this.rates = null;
    this.draw();
  }

  setLogScale(on) {
    this.logScale = Boolean(on);
    this.draw();
  }

  setMarks(marks) {
    this.marks = { ...marks };
    this.draw();
  }

  setBookmarks(bookmarks) {
    this.bookmarks = bookmarks || [];
    this.draw();
  }

  setPosition(positionUs) {
    if (this.dragging || positionUs === this.positionUs) return;
    this.positionUs = positionUs;
    this.draw();
  }

  get absolute() {
    return Boolean(this.timeline) && isAbsoluteTime(this.timeline.startUs);
  }

  // A time as the timeline's labels show it: the UTC clock for files in
  // Unix time, else the time from the file's start.
  describe(us) {
    if (!this.timeline) return '';
    return this.absolute ? formatUtc(us) : formatSpan(us - this.timeline.startUs);
  }

  positionAt(event) {
    const { startUs, endUs } = this.timeline;
    const box = this.canvas.getBoundingClientRect();
    const fraction = Math.min(1, Math.max(0, (event.clientX - box.left) / Math.max(1, box.width)));
    return Math.round(startUs + fraction * (endUs - startUs));
  }

  pointerDown(event) {
    if (!this.timeline || this.timeline.endUs <= this.timeline.startUs) return;
    this.dragging = true;
    this.canvas.setPointerCapture(event.pointerId);
    this.seekTo(this.positionAt(event), false);
  }

  pointerMove(event) {
    if (!this.timeline) return;
    this.hoverUs = this.positionAt(event);
    this.hoverX = event.clientX - this.canvas.getBoundingClientRect().left;
    if (this.dragging && performance.now() - this.lastSeekMs >= SEEK_INTERVAL_MS) this.seekTo(this.hoverUs, false);
    else this.draw();
  }

  pointerUp(event) {
    if (!this.dragging) return;
    this.dragging = false;
    this.seekTo(this.positionAt(event), true);
  }

  seekTo(positionUs, final) {
    this.lastSeekMs = performance.now();
    this.positionUs = positionUs;
    this.draw();
    this.onSeek(positionUs, { final });
  }

  // The column rates for `columns` pixel columns, computed once per width.
  ratesFor(columns) {
    if (this.rates && this.rates.columns === columns) return this.rates;
    const values = columnRates(this.timeline, columns);
    let max = 0;
    let minPositive = Infinity;
    for (const value of values) {
      if (value > max) max = value;
      if (value > 0 && value < minPositive) minPositive = value;
    }
    this.rates = { columns, values, max, minPositive };
    this.canvas.dataset.columns = String(columns);
    return this.rates;
  }

  // The rate of the column under the pointer, in events per second.
  rateAt(us) {
    if (!this.rates || !this.timeline) return null;
    const { startUs, endUs } = this.timeline;
    const column = Math.min(this.rates.columns - 1, Math.max(0, Math.floor(((us - startUs) / Math.max(1, endUs - startUs)) * this.rates.columns)));
    return this.rates.values[column];
  }

  draw() {
    const canvas = this.canvas;
    const ratio = window.devicePixelRatio || 1;
    const width = Math.max(1, Math.round(canvas.clientWidth * ratio));
    const height = Math.max(1, Math.round(canvas.clientHeight * ratio));
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
      this.rates = null;
    }
    const g = this.context;
    g.fillStyle = '#17191d';
    g.fillRect(0, 0, width, height);
    const timeline = this.timeline;
    g.font = `${10 * ratio}px system-ui, sans-serif`;
    if (!timeline || timeline.sliceEndUs.length === 0) {
      g.fillStyle = '#6f7680';
      g.font = `${12 * ratio}px system-ui, sans-serif`;
      g.fillText(timeline ? 'this file has no events' : 'no file open', 10 * ratio, height / 2);
      this.showHover(null);
      return;
    }
    const top = TRIGGER_HEIGHT * ratio + 2 * ratio;
    const axisTop = height - AXIS_HEIGHT * ratio;
    const plot = axisTop - top;
    const { values, max, minPositive } = this.ratesFor(width);
    const logDecades = this.logScale && max > 0
      ? Math.min(MAX_LOG_DECADES, Math.ceil(Math.log10(max / minPositive) - 1e-9) + 1)
      : null;
    // A bar's height as a fraction of the plot: proportional to the rate,
    // or on a log scale spanning the decades from the quietest column to the
    // busiest and one more, so that the quietest still stands.
    const fraction = (rate) => (logDecades === null ? rate / max : Math.max(0, 1 + Math.log10(rate / max) / logDecades));
    const span = Math.max(1, timeline.endUs - timeline.startUs);
    const xOf = (us) => ((us - timeline.startUs) / span) * width;

    // The clip's range lies behind the bars.
    const { inUs, outUs } = this.marks;
    if (inUs !== null || outUs !== null) {
      const x0 = Math.round(xOf(inUs ?? timeline.startUs));
      const x1 = Math.round(xOf(outUs ?? timeline.endUs));
      g.fillStyle = 'rgba(127, 224, 173, 0.16)';
      g.fillRect(Math.min(x0, x1), 0, Math.abs(x1 - x0), axisTop);
    }

    // The rate axis: grid lines at round rates, labelled at the left.
    const grid = max > 0 ? (logDecades === null ? rateTicks(max, 3) : rateDecades(max / 10 ** logDecades, max)) : [];
    g.fillStyle = 'rgba(255, 255, 255, 0.07)';
    for (const tick of grid) g.fillRect(0, Math.round(axisTop - fraction(tick.value) * plot), width, ratio);

    g.fillStyle = BAR_COLOUR;
    for (let x = 0; x < width; x += 1) {
      const rate = values[x];
      if (!(rate > 0)) continue;
      const barHeight = Math.max(1, Math.round(fraction(rate) * plot));
      g.fillRect(x, axisTop - barHeight, 1, barHeight);
    }

    g.fillStyle = '#9aa1ab';
    g.textBaseline = 'middle';
    for (const tick of grid) {
      const y = Math.round(axisTop - fraction(tick.value) * plot);
      if (y < top + 6 * ratio) continue;
      g.fillText(tick.label, 4 * ratio, y - 6 * ratio);
    }

    // Time ticks at round values along the bottom.
    g.fillStyle = '#2c3036';
    g.fillRect(0, axisTop, width, ratio);
    g.textBaseline = 'top';
    const ticks = timeTicks(timeline.startUs, timeline.endUs, width, { absolute: this.absolute, minGapPx: 90 * ratio });
    this.canvas.dataset.ticks = ticks.map((tick) => tick.label).join('|');
    for (const tick of ticks) {
      const x = Math.round(xOf(tick.us));
      g.fillStyle = '#4a505a';
      g.fillRect(x, axisTop, ratio, 4 * ratio);
      g.fillStyle = '#9aa1ab';
      const textWidth = g.measureText(tick.label).width;
      g.fillText(tick.label, Math.min(width - textWidth - 2 * ratio, Math.max(0, x - textWidth / 2)), axisTop + 4 * ratio);
    }

    g.fillStyle = '#7fe0ad';
    if (inUs !== null) g.fillRect(Math.round(xOf(inUs)) - ratio, 0, 2 * ratio, axisTop);
    if (outUs !== null) g.fillRect(Math.round(xOf(outUs)) - ratio, 0, 2 * ratio, axisTop);
    g.fillStyle = '#ff6b5e';
    for (const trigger of timeline.triggers) {
      const x = Math.round(xOf(trigger.timestampUs));
      g.fillRect(x - ratio, 0, 2 * ratio, TRIGGER_HEIGHT * ratio);
      g.fillRect(x, top, Math.max(1, ratio / 2), plot);
    }
    g.fillStyle = '#ffd27a';
    for (const bookmark of this.bookmarks) {
      const x = Math.round(xOf(bookmark.timestampUs));
      g.beginPath();
      g.moveTo(x - 5 * ratio, 0);
      g.lineTo(x + 5 * ratio, 0);
      g.lineTo(x, 8 * ratio);
      g.fill();
      g.fillRect(x, 0, ratio, axisTop);
    }
    if (this.hoverUs !== null) {
      g.fillStyle = 'rgba(255,255,255,0.25)';
      g.fillRect(Math.round(xOf(this.hoverUs)), 0, ratio, axisTop);
    }
    if (this.positionUs !== null) {
      const x = Math.round(xOf(Math.min(timeline.endUs, Math.max(timeline.startUs, this.positionUs))));
      g.fillStyle = '#ffffff';
      g.fillRect(x - ratio, 0, 2 * ratio, axisTop);
    }
    this.showHover(this.hoverUs);
  }

  showHover(us) {
    const output = this.hoverOutput;
    if (!output) return;
    if (us === null || !this.timeline) {
      output.textContent = '';
      output.removeAttribute('data-rate');
      return;
    }
    const rate = this.rateAt(us);
    const near = this.bookmarks.find((bookmark) => Math.abs(((bookmark.timestampUs - us) / Math.max(1, this.timeline.endUs - this.timeline.startUs)) * this.canvas.clientWidth) <= 5);
    output.textContent = `${this.describe(us)} · ${formatEventRate(rate)}${near ? ` · bookmark "${near.name}"` : ''}`;
    output.dataset.rate = String(rate);
    output.dataset.us = String(us);
  }
}
