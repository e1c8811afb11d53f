// Draws "luma8-polarity" frames (one byte a pixel: 0 none, 1 polarity 0,
// 2 polarity 1) on a canvas at sensor resolution, in the chosen colour map,
// with three display choices:
// - which polarities show: both, ON (polarity 1) only or OFF (polarity 0)
//   only;
// - decay: every pixel shows its events fading towards the background,
//   exp(-age / time constant), the age counted in event time between the
//   frames' timestamps (so playback at any speed shows the same trails);
// - a window (live): the events of the frames of the last `windowUs` of
//   camera time, combined on the page, each pixel showing its latest.
// Both kinds of past keep each polarity apart (a level or a time per pixel
// for ON and for OFF), so that a change of the polarities shown applies at
// once, to the past as well; where both show, the later event decides, as
// in a single frame. A frame whose time does not move on (a seek back, a
// redraw, a new stream) starts the past afresh.
//
// Decay keeps a 16-bit level per pixel and polarity (both in one 32-bit
// word, ON high), 65535 for an event in the frame drawn, multiplied by exp(-dt / tau) at each later frame through
// a table of all 65536 levels (floored, so that every level reaches 0),
// and drawn through a 256-step palette from the background to the colour:
// one pass over the frame, a few table look-ups a pixel.
import { onColourMap } from './colour_maps.js';

export const DISPLAY_MODES = ['both', 'on', 'off'];
const FULL = 65535;
// Window ages are binned into this many steps; the last is "outside".
const WINDOW_LEVELS = 256;

// #rrggbb to a little-endian RGBA word as ImageData's Uint32 view sees it.
function packColour(hex) {
  const value = parseInt(hex.replace('#', ''), 16);
  return packRgb((value >> 16) & 255, (value >> 8) & 255, value & 255);
}

function packRgb(r, g, b) {
  return ((255 << 24) | (b << 16) | (g << 8) | r) >>> 0;
}

function unpack(word) {
  return [word & 255, (word >>> 8) & 255, (word >>> 16) & 255];
}

// 256 colours from `from` (step 0) to `to` (step 255).
function ramp(from, to, out) {
  const [fr, fg, fb] = unpack(from);
  const [tr, tg, tb] = unpack(to);
  for (let step = 0; step < 256; step += 1) {
    const k = step / 255;
    out[step] = step === 255 ? to : step === 0 ? from : packRgb(Math.round(fr + (tr - fr) * k), Math.round(fg + (tg - fg) * k), Math.round(fb + (tb - fb) * k));
  }
}

export class PolarityCanvas {
  constructor(canvas) {
    this.canvas = canvas;
    this.context = canvas.getContext('2d');
    this.image = null;
    this.frame = null; // the frame drawn last, redrawn when the map or a choice changes
    this.mode = 'both';
    this.decayUs = null; // null: no decay
    this.windowUs = 0; // 0: the frame alone
    this.colours = null; // packed words of the map: { none, off, on }
    this.palette = new Uint32Array(4); // by byte value, for the frame alone
    this.rampOn = new Uint32Array(256); // by level >> 8 (decay) or by age step (window)
    this.rampOff = new Uint32Array(256);
    this.levels = null; // Uint32Array: decay levels, ON << 16 | OFF
    this.decayTable = new Uint16Array(FULL + 1);
    this.decayTableFor = null; // the factor the table holds
    this.lastOn = null; // Float32Array: ms since the time base of the last ON event (window)
    this.lastOff = null;
    this.baseUs = null; // event time of 0 ms
    this.lastTimeUs = null;
    this.paintMs = 0;
    this.paints = 0;
    onColourMap((map) => {
      this.colours = { none: packColour(map.none), off: packColour(map.off), on: packColour(map.on) };
      this.buildPalettes();
      this.redraw();
    });
  }

  // Which polarities show, the decay's time constant (null: off) and the
  // live window (0: the frame alone); the last frame is drawn again with
  // them. Turning decay or the window on starts its past afresh.
  setDisplay({ mode = this.mode, decayUs = this.decayUs, windowUs = this.windowUs } = {}) {
    const pastChanges = (decayUs === null) !== (this.decayUs === null) || (windowUs > 0) !== (this.windowUs > 0);
    this.mode = DISPLAY_MODES.includes(mode) ? mode : 'both';
    this.decayUs = decayUs;
    this.windowUs = decayUs === null ? windowUs : 0;
    if (pastChanges) this.resetHistory();
    this.buildPalettes();
    this.redraw();
  }

  buildPalettes() {
    if (!this.colours) return;
    const { none, off, on } = this.colours;
    const showOn = this.mode !== 'off';
    const showOff = this.mode !== 'on';
    // magenta: a byte value no frame holds, loud if it shows up
    this.palette.set([none, showOff ? off : none, showOn ? on : none, packColour('#ff00ff')]);
    if (this.windowUs > 0) {
      // Full colour for every age inside the window, none beyond.
      this.rampOn.fill(on);
      this.rampOff.fill(off);
      this.rampOn[WINDOW_LEVELS - 1] = none;
      this.rampOff[WINDOW_LEVELS - 1] = none;
    } else {
      ramp(none, on, this.rampOn);
      ramp(none, off, this.rampOff);
    }
    if (!showOn) this.rampOn.fill(none);
    if (!showOff) this.rampOff.fill(none);
  }

  ensureSize(width, height) {
    if (this.canvas.width !== width || this.canvas.height !== height || !this.image) {
      this.canvas.width = width;
      this.canvas.height = height;
      this.image = this.context.createImageData(width, height);
      this.levels = null;
      this.lastOn = null;
      this.canvas.dispatchEvent(new Event('framesize'));
    }
    const n = width * height;
    if (this.decayUs !== null && (!this.levels || this.levels.length !== n)) {
      this.levels = new Uint32Array(n);
      this.resetHistory();
    }
    if (this.windowUs > 0 && (!this.lastOn || this.lastOn.length !== n)) {
      this.lastOn = new Float32Array(n);
      this.lastOff = new Float32Array(n);
      this.resetHistory();
    }
  }

  // Forgets every pixel's past: the next frame starts the trails afresh.
  resetHistory() {
    if (this.levels) this.levels.fill(0);
    if (this.lastOn) {
      this.lastOn.fill(-Infinity);
      this.lastOff.fill(-Infinity);
    }
    this.baseUs = null;
    this.lastTimeUs = null;
  }

  draw(frame) {
    const { width, height, bytes } = frame;
    if (bytes.length < width * height) return;
    this.ensureSize(width, height);
    const t = frame.timestampUs;
    if (this.lastTimeUs !== null && (t <= this.lastTimeUs || frame.restart)) this.resetHistory();
    const elapsedUs = this.lastTimeUs === null ? null : t - this.lastTimeUs;
    if (this.baseUs === null) this.baseUs = t;
    this.lastTimeUs = t;
    this.frame = frame;
    const startedMs = performance.now();
    if (this.decayUs !== null) this.decayAndPaint(elapsedUs);
    else if (this.windowUs > 0) this.stampAndPaint();
    else this.paintFrame();
    this.finish(startedMs);
  }

  redraw() {
    if (!this.frame || !this.image) return;
    const startedMs = performance.now();
    if (this.decayUs !== null && this.levels) this.paintLevels();
    else if (this.windowUs > 0 && this.lastOn) this.paintWindow();
    else this.paintFrame();
    this.finish(startedMs);
  }

  finish(startedMs) {
    this.context.putImageData(this.image, 0, 0);
    // What drawing costs, for the benchmarks: the paints and their time.
    this.paintMs += performance.now() - startedMs;
    this.paints += 1;
    this.canvas.dataset.paints = String(this.paints);
    this.canvas.dataset.paintMs = this.paintMs.toFixed(1);
  }

  paintFrame() {
    const { width, height, bytes } = this.frame;
    const pixels = new Uint32Array(this.image.data.buffer);
    const palette = this.palette;
    for (let i = 0, n = width * height; i < n; i += 1) pixels[i] = palette[bytes[i] & 3];
  }

  // The table that ages every level by `elapsedUs`: floor(level * factor).
  decayTableOf(elapsedUs) {
    const factor = elapsedUs === null ? 0 : Math.exp(-elapsedUs / this.decayUs);
    if (this.decayTableFor !== factor) {
      const table = this.decayTable;
      for (let level = 0; level <= FULL; level += 1) table[level] = Math.floor(level * factor);
      this.decayTableFor = factor;
    }
    return this.decayTable;
  }

  // -1 where ON always decides (ON only), 0 otherwise; and where OFF does.
  forcedChoice() {
    return { forceOn: this.mode === 'on' ? -1 : 0, forceOff: this.mode === 'off' ? -1 : 0 };
  }

  // Ages the levels by the time since the last frame, sets those of this
  // frame's events to full, and paints: one pass, without a branch on the
  // data (a frame of random events would mispredict every other one). The
  // byte's high bit is ON, its low bit OFF; the mask picks ON where its
  // level is at least OFF's.
  decayAndPaint(elapsedUs) {
    const { width, height, bytes } = this.frame;
    const pixels = new Uint32Array(this.image.data.buffer);
    const table = this.decayTableOf(elapsedUs);
    const { levels, rampOn, rampOff } = this;
    const { forceOn, forceOff } = this.forcedChoice();
    for (let i = 0, n = width * height; i < n; i += 1) {
      const b = bytes[i];
      const both = levels[i];
      const on = ((b >> 1) * FULL) | table[both >>> 16];
      const off = ((b & 1) * FULL) | table[both & FULL];
      levels[i] = (on << 16) | off;
      const onDecides = (((off - on - 1) >> 31) | forceOn) & ~forceOff;
      pixels[i] = (rampOn[on >> 8] & onDecides) | (rampOff[off >> 8] & ~onDecides);
    }
  }

  paintLevels() {
    const { width, height } = this.frame;
    const pixels = new Uint32Array(this.image.data.buffer);
    const { levels, rampOn, rampOff } = this;
    const { forceOn, forceOff } = this.forcedChoice();
    for (let i = 0, n = width * height; i < n; i += 1) {
      const both = levels[i];
      const on = both >>> 16;
      const off = both & FULL;
      const onDecides = (((off - on - 1) >> 31) | forceOn) & ~forceOff;
      pixels[i] = (rampOn[on >> 8] & onDecides) | (rampOff[off >> 8] & ~onDecides);
    }
  }

  // The window: notes the time of this frame's events, then paints.
  stampAndPaint() {
    const { width, height, bytes } = this.frame;
    // Times in ms from the base keep float32 exact to well under a step
    // for hours of recording.
    const nowMs = (this.lastTimeUs - this.baseUs) / 1000;
    const { lastOn, lastOff } = this;
    for (let i = 0, n = width * height; i < n; i += 1) {
      const b = bytes[i];
      if (b === 2) lastOn[i] = nowMs;
      else if (b === 1) lastOff[i] = nowMs;
    }
    this.paintWindow();
  }

  paintWindow() {
    const { width, height } = this.frame;
    const pixels = new Uint32Array(this.image.data.buffer);
    const nowMs = (this.lastTimeUs - this.baseUs) / 1000;
    const perStep = (1000 * (WINDOW_LEVELS - 1)) / this.windowUs; // steps per ms of age
    const top = WINDOW_LEVELS - 1;
    const { lastOn, lastOff, rampOn, rampOff } = this;
    const mode = this.mode;
    for (let i = 0, n = width * height; i < n; i += 1) {
      const ageOn = nowMs - lastOn[i];
      const ageOff = nowMs - lastOff[i];
      let stepOn = Math.floor(ageOn * perStep);
      let stepOff = Math.floor(ageOff * perStep);
      if (!(stepOn < top)) stepOn = top;
      if (!(stepOff < top)) stepOff = top;
      if (mode === 'on' || (mode === 'both' && ageOn <= ageOff)) pixels[i] = rampOn[stepOn];
      else pixels[i] = rampOff[stepOff];
    }
  }

  // What the frame shown holds at sensor pixel (x, y): 0 none, 1 OFF, 2 ON;
  // null outside the frame.
  pixelAt(x, y) {
    const frame = this.frame;
    if (!frame || x < 0 || y < 0 || x >= frame.width || y >= frame.height) return null;
    return frame.bytes[y * frame.width + x];
  }

  // Leaves no trace of the last frame: the stage shows through.
  clear() {
    this.frame = null;
    this.resetHistory();
    this.context.clearRect(0, 0, this.canvas.width, this.canvas.height);
  }
}
