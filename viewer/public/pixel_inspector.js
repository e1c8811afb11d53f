// The pixel under the pointer: its sensor position and what the frame shown
// holds there, and (for a paused file, when the server can read them) that
// pixel's events in the frame's window: how many, the first and the last.
import { getJson } from './api.js';

const POLARITY_WORDS = ['no event', 'OFF (polarity 0)', 'ON (polarity 1)'];
// The pointer must rest this long before a pixel's events are asked for.
const EVENTS_AFTER_MS = 250;

export class PixelInspector {
  // `view`: the StageView; `canvas`: the PolarityCanvas; `output`: the
  // element that shows the pixel; `eventWindow()`: the span of the frame
  // shown { fromUs, toUs } when its pixel's events may be asked for, else
  // null; `describeTime(us)`: a time as the page shows it.
  constructor({ stage, view, canvas, output, eventWindow = () => null, describeTime = (us) => `${us} µs` }) {
    this.view = view;
    this.canvas = canvas;
    this.output = output;
    this.eventWindow = eventWindow;
    this.describeTime = describeTime;
    this.pixel = null;
    this.timer = null;
    this.asked = null; // the key of the question asked last
    stage.addEventListener('pointermove', (event) => this.point(event.clientX, event.clientY));
    stage.addEventListener('pointerleave', () => this.leave());
  }

  point(clientX, clientY) {
    const { x, y } = this.view.sensorPoint(clientX, clientY);
    const px = Math.floor(x);
    const py = Math.floor(y);
    const value = this.canvas.pixelAt(px, py);
    if (value === null) {
      this.leave();
      return;
    }
    if (this.pixel && this.pixel.x === px && this.pixel.y === py) return;
    this.pixel = { x: px, y: py };
    // The count shown is of the pixel left; this one's is yet to come.
    this.output.removeAttribute('data-event-count');
    this.show();
    clearTimeout(this.timer);
    this.timer = setTimeout(() => this.askEvents(), EVENTS_AFTER_MS);
  }

  leave() {
    this.pixel = null;
    clearTimeout(this.timer);
    this.output.textContent = '';
    this.output.removeAttribute('data-x');
    this.output.removeAttribute('data-y');
    this.output.removeAttribute('data-event-count');
  }

  // Shows the pixel again for a new frame under a resting pointer.
  refresh() {
    if (!this.pixel) return;
    this.output.removeAttribute('data-event-count');
    this.show();
    clearTimeout(this.timer);
    this.timer = setTimeout(() => this.askEvents(), EVENTS_AFTER_MS);
  }

  show(eventsText = '') {
    const { x, y } = this.pixel;
    const value = this.canvas.pixelAt(x, y) ?? 0;
    this.output.dataset.x = String(x);
    this.output.dataset.y = String(y);
    this.output.dataset.polarity = ['none', 'off', 'on'][value] || 'none';
    this.output.textContent = `x ${x} · y ${y} · ${POLARITY_WORDS[value] || '?'}${eventsText ? ` · ${eventsText}` : ''}`;
  }

  async askEvents() {
    const pixel = this.pixel;
    const span = this.eventWindow();
    if (!pixel || !span) return;
    const key = `${pixel.x},${pixel.y},${span.fromUs},${span.toUs}`;
    if (key === this.asked) return;
    this.asked = key;
    let text;
    let count = '';
    try {
      const answer = await getJson(`/api/playback/pixel-events?x=${pixel.x}&y=${pixel.y}&fromUs=${Math.floor(span.fromUs)}&toUs=${Math.ceil(span.toUs)}`);
      text = answer.count === 0
        ? 'no events in the window'
        : `${answer.count} event${answer.count === 1 ? '' : 's'} in the window, first ${this.describeTime(answer.firstUs)}, last ${this.describeTime(answer.lastUs)}`;
      count = String(answer.count);
    } catch (error) {
      text = `events: ${error.message}`;
    }
    // An answer overtaken by a newer question (another pixel, another
    // frame) is not shown, and leaves the newer question standing.
    if (this.asked !== key) return;
    this.asked = null;
    if (this.pixel !== pixel) return;
    this.output.dataset.eventCount = count;
    this.show(text);
  }
}
