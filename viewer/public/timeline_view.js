// The playback timeline: the event rate as a histogram (slices binned into
// pixel columns; linear or logarithmic), trigger marks along the top, the
// clip's marks and the position. A click or a drag seeks; while dragging,
// seeks are sent at most every 80 ms.
import { formatSeconds } from './format.js';

const SEEK_INTERVAL_MS = 80;
const MAX_LOG_DECADES = 6;

// A bar's height as a fraction of the plot: proportional to the rate, or on
// a log scale spanning the decades from the quietest bar to the busiest and
// one more, so that the quietest bar still stands (at most six decades).
function barFraction(rate, max, logDecades) {
  if (logDecades === null) return rate / max;
  return Math.max(0, 1 + Math.log10(rate / max) / logDecades);
}

export class TimelineView {
  constructor(canvas, { onSeek }) {
    this.canvas = canvas;
    this.context = canvas.getContext('2d');
    this.onSeek = onSeek; // (positionUs, { final }) => void
    this.timeline = null; // { startUs, endUs, sliceEndUs, sliceEventCount, triggers }
    this.positionUs = null;
    this.dragging = false;
    this.lastSeekMs = 0;
    this.hoverUs = null;
    this.logScale = false;
    this.marks = { inUs: null, outUs: null };
    canvas.addEventListener('pointerdown', (event) => this.pointerDown(event));
    canvas.addEventListener('pointermove', (event) => this.pointerMove(event));
    canvas.addEventListener('pointerup', (event) => this.pointerUp(event));
    canvas.addEventListener('pointercancel', () => { this.dragging = false; });
    canvas.addEventListener('pointerleave', () => { this.hoverUs = null; this.draw(); });
    new ResizeObserver(() => this.draw()).observe(canvas);
  }

  setTimeline(timeline) {
    this.timeline = timeline;
    this.bars = null;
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

  setPosition(positionUs) {
    if (this.dragging || positionUs === this.positionUs) return;
    this.positionUs = positionUs;
    this.draw();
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

  // The histogram as bars { x0, x1, rate }: one bar per slice while slices
  // are wider than a pixel, else one per pixel column summing the slices
  // that end in it. The rate is events per microsecond of the slice, so a
  // short last slice does not look quiet; a slice narrower than a pixel is
  // spread over a pixel's worth of time, so that it cannot tower over the
  // rest as a one-pixel spike either.
  barsFor(columns) {
    if (this.bars && this.bars.columns === columns) return this.bars.list;
    const { startUs, endUs, sliceEndUs, sliceEventCount } = this.timeline;
    const span = Math.max(1, endUs - startUs);
    const list = [];
    const columnUs = span / columns;
    if (sliceEndUs.length <= columns) {
      let from = startUs;
      for (let i = 0; i < sliceEndUs.length; i += 1) {
        const to = sliceEndUs[i];
        const x0 = ((from - startUs) / span) * columns;
        const x1 = ((to - startUs) / span) * columns;
        list.push({ x0, x1, rate: sliceEventCount[i] / Math.max(1, columnUs, to - from) });
        from = to;
      }
    } else {
      const sums = new Float64Array(columns);
      for (let i = 0; i < sliceEndUs.length; i += 1) {
        const at = Math.min(columns - 1, Math.max(0, Math.floor(((sliceEndUs[i] - startUs) / span) * columns - 1e-9)));
        sums[at] += sliceEventCount[i];
      }
      for (let x = 0; x < columns; x += 1) if (sums[x] > 0) list.push({ x0: x, x1: x + 1, rate: sums[x] / columnUs });
    }
    this.bars = { columns, list };
    return list;
  }

  draw() {
    const canvas = this.canvas;
    const ratio = window.devicePixelRatio || 1;
    const width = Math.max(1, Math.round(canvas.clientWidth * ratio));
    const height = Math.max(1, Math.round(canvas.clientHeight * ratio));
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
      this.bars = null;
    }
    const g = this.context;
    g.fillStyle = '#17191d';
    g.fillRect(0, 0, width, height);
    const timeline = this.timeline;
    if (!timeline || timeline.sliceEndUs.length === 0) {
      g.fillStyle = '#6f7680';
      g.font = `${12 * ratio}px system-ui, sans-serif`;
      g.fillText(timeline ? 'this file has no events' : 'no file open', 10 * ratio, height / 2);
      return;
    }
    const top = 10 * ratio;
    const plot = height - top - 2 * ratio;
    const bars = this.barsFor(width);
    let max = 0;
    let minPositive = Infinity;
    for (const bar of bars) {
      if (bar.rate > max) max = bar.rate;
      if (bar.rate > 0 && bar.rate < minPositive) minPositive = bar.rate;
    }
    const logDecades = this.logScale && max > 0
      ? Math.min(MAX_LOG_DECADES, Math.ceil(Math.log10(max / minPositive) - 1e-9) + 1)
      : null;
    const span = Math.max(1, timeline.endUs - timeline.startUs);
    const xOf = (us) => ((us - timeline.startUs) / span) * width;

    // The clip's range lies behind the bars.
    const { inUs, outUs } = this.marks;
    if (inUs !== null || outUs !== null) {
      const x0 = Math.round(xOf(inUs ?? timeline.startUs));
      const x1 = Math.round(xOf(outUs ?? timeline.endUs));
      g.fillStyle = 'rgba(127, 224, 173, 0.16)';
      g.fillRect(Math.min(x0, x1), 0, Math.abs(x1 - x0), height);
    }

    // A hair of space between wide bars keeps the slices readable.
    const gap = bars.length && bars[0].x1 - bars[0].x0 > 4 * ratio ? ratio : 0;
    g.fillStyle = '#3f7be0';
    for (const bar of bars) {
      if (bar.rate <= 0) continue;
      const barHeight = Math.max(1, barFraction(bar.rate, max, logDecades) * plot);
      const x0 = Math.floor(bar.x0);
      g.fillRect(x0, height - barHeight, Math.max(1, Math.floor(bar.x1) - x0 - gap), barHeight);
    }
    g.fillStyle = '#7fe0ad';
    if (inUs !== null) g.fillRect(Math.round(xOf(inUs)) - ratio, 0, 2 * ratio, height);
    if (outUs !== null) g.fillRect(Math.round(xOf(outUs)) - ratio, 0, 2 * ratio, height);
    g.fillStyle = '#ff6b5e';
    for (const trigger of timeline.triggers) {
      const x = Math.round(xOf(trigger.timestampUs));
      g.fillRect(x - ratio, 0, 2 * ratio, top - 2 * ratio);
      g.fillRect(x, top, Math.max(1, ratio / 2), plot);
    }
    if (this.hoverUs !== null) {
      g.fillStyle = 'rgba(255,255,255,0.25)';
      g.fillRect(Math.round(xOf(this.hoverUs)), 0, ratio, height);
    }
    if (this.positionUs !== null) {
      const x = Math.round(xOf(Math.min(timeline.endUs, Math.max(timeline.startUs, this.positionUs))));
      g.fillStyle = '#ffffff';
      g.fillRect(x - ratio, 0, 2 * ratio, height);
    }
    const hover = document.getElementById('timeline-hover');
    if (hover) hover.textContent = this.hoverUs === null ? '' : formatSeconds(this.hoverUs - timeline.startUs);
  }
}
