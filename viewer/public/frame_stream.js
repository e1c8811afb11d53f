// Fetches frames one at a time, paced by requestAnimationFrame, only while
// the owner says it wants them, and draws each on its PolarityCanvas.
import { getFrame } from './api.js';
import { PolarityCanvas } from './polarity_canvas.js';

const FPS_SPAN_MS = 2000;
const FRAME_WAIT_MS = 250;

// One request in flight at most. The server holds a request until a newer
// frame is published (or FRAME_WAIT_MS passed), and the next request goes
// out as soon as a frame is drawn, so every frame the addon publishes can
// reach the page; between answers, the animation frames only check whether
// the owner wants frames again.
export class FrameStream {
  constructor(kind, canvas, { wanted, onFrame = () => {} }) {
    this.kind = kind;
    this.view = new PolarityCanvas(canvas);
    this.wanted = wanted;
    this.onFrame = onFrame;
    this.sequence = 0;
    this.epoch = 0;
    this.inFlight = false;
    this.forgotten = 0; // how often forget() was called
    this.lastFrame = null;
    this.lastFrameAtMs = null; // performance.now() when the last new frame came
    this.framesDrawn = 0;
    this.drawTimes = []; // performance.now() of the frames drawn lately
    this.onTick = () => {};
    const tick = () => {
      this.poll();
      this.onTick(performance.now());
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

  // Drops the frame shown: the next request asks for the newest frame
  // again, and an answer already on its way is not drawn (it may belong to
  // what was forgotten, or be the very frame that must be fetched again).
  forget() {
    this.forgotten += 1;
    this.sequence = 0;
    this.lastFrame = null;
    this.lastFrameAtMs = null;
    this.drawTimes = [];
    this.view.clear();
  }

  async poll() {
    if (this.inFlight || !this.wanted()) return;
    this.inFlight = true;
    const forgotten = this.forgotten;
    try {
      const { epoch, frame } = await getFrame(this.kind, this.sequence, this.epoch, FRAME_WAIT_MS);
      if (forgotten !== this.forgotten) {
        this.inFlight = false;
        this.poll();
        return;
      }
      if (epoch !== this.epoch) {
        this.epoch = epoch;
        this.sequence = 0;
        // A new stream or file: its times start again.
        if (frame) frame.restart = true;
      }
      if (frame) {
        this.sequence = frame.sequence;
        this.lastFrame = frame;
        this.lastFrameAtMs = performance.now();
        // The next frame is asked for before this one is drawn, so that its
        // transfer overlaps the drawing.
        this.inFlight = false;
        this.poll();
        this.view.draw(frame);
        this.framesDrawn += 1;
        this.drawTimes.push(this.lastFrameAtMs);
        if (this.drawTimes.length > 240) this.drawTimes.shift();
        this.onFrame(frame);
      } else {
        this.inFlight = false;
        this.onFrame(null);
      }
    } catch {
      // The status poll reports an unreachable server; the animation
      // frames ask again, at their pace.
      this.inFlight = false;
      return;
    }
    this.poll();
  }
}
