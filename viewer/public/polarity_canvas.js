// Draws "luma8-polarity" frames (one byte a pixel: 0 none, 1 polarity 0,
// 2 polarity 1) on a canvas in the chosen colour map, and fetches them one at
// a time, paced by requestAnimationFrame, only while the owner says it wants
// them.
import { getFrame } from './api.js';
import { onColourMap } from './colour_maps.js';

// #rrggbb to a little-endian RGBA word as ImageData's Uint32 view sees it.
function packColour(hex) {
  const value = parseInt(hex.replace('#', ''), 16);
  const r = (value >> 16) & 255;
  const g = (value >> 8) & 255;
  const b = value & 255;
  return ((255 << 24) | (b << 16) | (g << 8) | r) >>> 0;
}

export class PolarityCanvas {
  constructor(canvas) {
    this.canvas = canvas;
    this.context = canvas.getContext('2d');
    this.image = null;
    this.frame = null; // the frame drawn last, redrawn when the map changes
    this.palette = new Uint32Array(4);
    onColourMap((map) => {
      this.palette.set([packColour(map.none), packColour(map.off), packColour(map.on), packColour('#ff00ff')]); // magenta: never expected, loud if it shows up
      if (this.frame) this.draw(this.frame);
    });
  }

  draw(frame) {
    const { width, height, bytes } = frame;
    if (bytes.length < width * height) return;
    if (this.canvas.width !== width || this.canvas.height !== height || !this.image) {
      this.canvas.width = width;
      this.canvas.height = height;
      this.image = this.context.createImageData(width, height);
    }
    const pixels = new Uint32Array(this.image.data.buffer);
    const palette = this.palette;
    for (let i = 0, n = width * height; i < n; i += 1) pixels[i] = palette[bytes[i] & 3];
    this.context.putImageData(this.image, 0, 0);
    this.frame = frame;
  }

  // Leaves no trace of the last frame: the stage shows through.
  clear() {
    this.frame = null;
    this.context.clearRect(0, 0, this.canvas.width, this.canvas.height);
  }
}

const FPS_SPAN_MS = 2000;

// One request in flight at most; the next one is asked for on the next
// animation frame after the previous frame was drawn.
export class FrameStream {
  constructor(kind, canvas, { wanted, onFrame = () => {} }) {
    this.kind = kind;
    this.view = new PolarityCanvas(canvas);
    this.wanted = wanted;
    this.onFrame = onFrame;
    this.sequence = 0;
    this.epoch = 0;
    this.inFlight = false;
    this.lastFrame = null;
    this.framesDrawn = 0;
    this.drawTimes = []; // performance.now() of the frames drawn lately
    const tick = () => {
      this.poll();
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  }

  // Frames drawn per second over the last two seconds; 0 once none came
  // for a second.
  shownFps(now = performance.now()) {
    const times = this.drawTimes;
    while (times.length && now - times[0] > FPS_SPAN_MS) times.shift();
    if (times.length < 2 || now - times[times.length - 1] > 1000) return 0;
    return ((times.length - 1) * 1000) / (times[times.length - 1] - times[0]);
  }

  forget() {
    this.lastFrame = null;
    this.drawTimes = [];
    this.view.clear();
  }

  async poll() {
    if (this.inFlight || !this.wanted()) return;
    this.inFlight = true;
    try {
      const { epoch, frame } = await getFrame(this.kind, this.sequence, this.epoch);
      if (epoch !== this.epoch) {
        this.epoch = epoch;
        this.sequence = 0;
      }
      if (frame) {
        this.sequence = frame.sequence;
        this.lastFrame = frame;
        this.view.draw(frame);
        this.framesDrawn += 1;
        this.drawTimes.push(performance.now());
        if (this.drawTimes.length > 240) this.drawTimes.shift();
        this.onFrame(frame);
      } else {
        this.onFrame(null);
      }
    } catch {
      // The status poll reports an unreachable server.
    } finally {
      this.inFlight = false;
    }
  }
}
