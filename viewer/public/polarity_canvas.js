// Draws "luma8-polarity" frames (one byte a pixel: 0 none, 1 polarity 0,
// 2 polarity 1) on a canvas at sensor resolution, in the chosen colour map,
// with three display choices:
// - which polarities show: both, ON (polarity 1) only or OFF (polarity 0)
//   only;
// - decay: instead of the frame alone, every pixel shows its last event of
//   a shown polarity fading towards the background with the time since it,
//   exp(-age / time constant), the age counted in event time between the
//   frames' timestamps (so playback at any speed shows the same trails);
// - a window (live): the events of the frames of the last `windowUs` of
//   camera time, combined on the page, each pixel showing its latest.
// Every pixel keeps the time of its last ON and of its last OFF event (in
// milliseconds since the renderer's time base, as floats), so that all three
// come from the same state, a change of mode applies at once, and a frame
// the page did not fetch costs only its own events. A frame whose time does
// not move on (a seek back, a redraw, a new stream) starts the state afresh.
import { onColourMap } from './colour_maps.js';

export const DISPLAY_MODES = ['both', 'on', 'off'];
// Levels of the fading palette: the age is binned into this many steps.
const LEVELS = 256;
// A pixel fades out after this many time constants (e^-5: below 1 %).
const DECAY_SPAN = 5;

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
    this.fadeOn = new Uint32Array(LEVELS); // by age level, for decay and windows
    this.fadeOff = new Uint32Array(LEVELS);
    this.levelUs = 1; // the age one level stands for
    this.lastOn = null; // Float32Array: ms since the base of each pixel's last ON event
    this.lastOff = null;
    this.baseUs = null; // event time of 0 ms
    this.lastTimeUs = null;
    onColourMap((map) => {
      this.colours = { none: packColour(map.none), off: packColour(map.off), on: packColour(map.on) };
      this.buildPalettes();
      this.redraw();
    });
  }

  // Which polarities show, the decay's time constant (null: off) and the
  // live window (0: the frame alone); the last frame is drawn again with
  // them.
  setDisplay({ mode = this.mode, decayUs = this.decayUs, windowUs = this.windowUs } = {}) {
    this.mode = DISPLAY_MODES.includes(mode) ? mode : 'both';
    this.decayUs = decayUs;
    this.windowUs = windowUs;
    this.buildPalettes();
    this.redraw();
  }

  get history() {
    return this.decayUs !== null || this.windowUs > 0;
  }

  buildPalettes() {
    if (!this.colours) return;
    const { none, off, on } = this.colours;
    const showOn = this.mode !== 'off';
    const showOff = this.mode !== 'on';
    // magenta: a byte value no frame holds, loud if it shows up
    this.palette.set([none, showOff ? off : none, showOn ? on : none, packColour('#ff00ff')]);
    if (this.decayUs !== null) {
      this.levelUs = (this.decayUs * DECAY_SPAN) / (LEVELS - 1);
      const [nr, ng, nb] = unpack(none);
      const fade = (target, out) => {
        const [r, g, b] = unpack(target);
        for (let level = 0; level < LEVELS; level += 1) {
          const k = level === LEVELS - 1 ? 0 : Math.exp(-(level * this.levelUs) / this.decayUs);
          out[level] = level === 0 ? target : packRgb(Math.round(nr + (r - nr) * k), Math.round(ng + (g - ng) * k), Math.round(nb + (b - nb) * k));
        }
      };
      fade(on, this.fadeOn);
      fade(off, this.fadeOff);
    } else {
      // A window: full colour for every age inside it, none beyond. Ages are
      // measured between frame times, so the frame drawn now has age 0.
      this.levelUs = Math.max(1, this.windowUs / (LEVELS - 1));
      this.fadeOn.fill(on);
      this.fadeOff.fill(off);
      this.fadeOn[LEVELS - 1] = none;
      this.fadeOff[LEVELS - 1] = none;
    }
    if (!showOn) this.fadeOn.fill(none);
    if (!showOff) this.fadeOff.fill(none);
  }

  ensureSize(width, height) {
    if (this.canvas.width !== width || this.canvas.height !== height || !this.image) {
      this.canvas.width = width;
      this.canvas.height = height;
      this.image = this.context.createImageData(width, height);
      this.resetHistory();
      this.canvas.dispatchEvent(new Event('framesize'));
    }
    if (!this.lastOn || this.lastOn.length !== width * height) {
      this.lastOn = new Float32Array(width * height);
      this.lastOff = new Float32Array(width * height);
      this.resetHistory();
    }
  }

  // Forgets every pixel's past: the next frame starts the trails afresh.
  resetHistory() {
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
    // A frame no later than the last one is a redraw of another moment (a
    // seek back, a window changed while paused, a new stream), not what
    // followed it.
    if (this.lastTimeUs !== null && (t <= this.lastTimeUs || frame.restart)) this.resetHistory();
    if (this.baseUs === null) this.baseUs = t;
    this.lastTimeUs = t;
    // Times in ms from the base keep float32 exact to well under a level
    // for hours of recording.
    const nowMs = (t - this.baseUs) / 1000;
    const lastOn = this.lastOn;
    const lastOff = this.lastOff;
    for (let i = 0, n = width * height; i < n; i += 1) {
      const b = bytes[i];
      if (b === 2) lastOn[i] = nowMs;
      else if (b === 1) lastOff[i] = nowMs;
    }
    this.frame = frame;
    this.paint();
  }

  redraw() {
    if (this.frame) this.paint();
  }

  paint() {
    const { width, height, bytes } = this.frame;
    const pixels = new Uint32Array(this.image.data.buffer);
    const n = width * height;
    if (!this.history) {
      const palette = this.palette;
      for (let i = 0; i < n; i += 1) pixels[i] = palette[bytes[i] & 3];
    } else {
      const nowMs = (this.lastTimeUs - this.baseUs) / 1000;
      const perLevel = 1000 / this.levelUs; // levels per ms of age
      const top = LEVELS - 1;
      const { fadeOn, fadeOff, lastOn, lastOff } = this;
      const mode = this.mode;
      for (let i = 0; i < n; i += 1) {
        const ageOn = nowMs - lastOn[i];
        const ageOff = nowMs - lastOff[i];
        let levelOn = Math.floor(ageOn * perLevel);
        let levelOff = Math.floor(ageOff * perLevel);
        if (!(levelOn < top)) levelOn = top;
        if (!(levelOff < top)) levelOff = top;
        // Both polarities: the later event decides, as in a single frame.
        if (mode === 'on' || (mode === 'both' && ageOn <= ageOff)) pixels[i] = fadeOn[levelOn];
        else pixels[i] = fadeOff[levelOff];
      }
    }
    this.context.putImageData(this.image, 0, 0);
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
