// A view's display choices: which polarities show, the decay and its time
// constant, and (live) the window the page combines frames over. Kept in
// the browser per view; applied to the view's PolarityCanvas at once.
import { DISPLAY_MODES } from './polarity_canvas.js';

export const DECAY_MIN_MS = 10;
export const DECAY_MAX_MS = 500;
// The live window: from one camera frame (the addon's fixed 33 ms period)
// to ten seconds of them.
export const LIVE_FRAME_MS = 33;
export const LIVE_WINDOW_MAX_MS = 10000;

const byId = (id) => document.getElementById(id);

// A slider position (0..1) to a value on a log scale from `min` to `max`,
// and back.
const fromSlider = (position, min, max) => Math.round(min * (max / min) ** Number(position));
const toSlider = (value, min, max) => Math.log(value / min) / Math.log(max / min);

export class DisplayControls {
  constructor(prefix, canvas, { liveWindow = false, onChange = () => {} } = {}) {
    this.prefix = prefix;
    this.canvas = canvas;
    this.onChange = onChange;
    this.liveWindow = liveWindow;
    this.key = `quorvel.display.${prefix}`;
    this.settings = { mode: 'both', decay: false, decayMs: 100, windowMs: LIVE_FRAME_MS };
    try {
      const stored = JSON.parse(localStorage.getItem(this.key) || 'null');
      if (stored && typeof stored === 'object') this.settings = { ...this.settings, ...stored };
    } catch {
      // Storage off or damaged: the defaults.
    }
    this.settings.mode = DISPLAY_MODES.includes(this.settings.mode) ? this.settings.mode : 'both';
    this.settings.decayMs = Math.min(DECAY_MAX_MS, Math.max(DECAY_MIN_MS, Number(this.settings.decayMs) || 100));
    this.settings.windowMs = Math.min(LIVE_WINDOW_MAX_MS, Math.max(LIVE_FRAME_MS, Number(this.settings.windowMs) || LIVE_FRAME_MS));
    this.settings.decay = Boolean(this.settings.decay);

    this.mode = byId(`${prefix}-show`);
    this.decay = byId(`${prefix}-decay`);
    this.decaySlider = byId(`${prefix}-decay-ms`);
    this.decayValue = byId(`${prefix}-decay-value`);
    this.mode.addEventListener('change', () => this.set({ mode: this.mode.value }));
    this.decay.addEventListener('change', () => this.set({ decay: this.decay.checked }));
    this.decaySlider.addEventListener('input', () => this.set({ decayMs: fromSlider(this.decaySlider.value, DECAY_MIN_MS, DECAY_MAX_MS) }));
    if (liveWindow) {
      this.windowSlider = byId(`${prefix}-window`);
      this.windowValue = byId(`${prefix}-window-value`);
      this.windowSlider.addEventListener('input', () => this.set({ windowMs: fromSlider(this.windowSlider.value, LIVE_FRAME_MS, LIVE_WINDOW_MAX_MS) }));
    }
    this.apply();
  }

  set(changes) {
    this.settings = { ...this.settings, ...changes };
    try {
      localStorage.setItem(this.key, JSON.stringify(this.settings));
    } catch {
      // Not kept; still applied.
    }
    this.apply();
  }

  apply() {
    const { mode, decay, decayMs, windowMs } = this.settings;
    this.mode.value = mode;
    this.decay.checked = decay;
    if (document.activeElement !== this.decaySlider) this.decaySlider.value = String(toSlider(decayMs, DECAY_MIN_MS, DECAY_MAX_MS));
    this.decaySlider.disabled = !decay;
    this.decayValue.textContent = `τ ${decayMs} ms`;
    let windowUs = 0;
    if (this.liveWindow) {
      if (document.activeElement !== this.windowSlider) this.windowSlider.value = String(toSlider(windowMs, LIVE_FRAME_MS, LIVE_WINDOW_MAX_MS));
      this.windowSlider.disabled = decay;
      this.windowValue.textContent = windowMs <= LIVE_FRAME_MS ? `${LIVE_FRAME_MS} ms (one frame)` : windowMs >= 1000 ? `${(windowMs / 1000).toFixed(1)} s` : `${windowMs} ms`;
      this.windowSlider.title = decay ? 'The decay shows the past instead of a window' : 'The camera\'s frames of this much time combined, each pixel showing its latest event';
      // Frames are a frame period apart: the window takes those whose
      // times lie less than the window less half a period back, so that
      // a 66 ms window is two frames whether they came 33 or 34 ms apart.
      windowUs = windowMs <= LIVE_FRAME_MS ? 0 : (windowMs - LIVE_FRAME_MS / 2) * 1000;
    }
    this.canvas.setDisplay({ mode, decayUs: decay ? decayMs * 1000 : null, windowUs });
    this.onChange(this.settings);
  }
}
