// Snapshots and clips, made in the browser from the frame canvas: a PNG of
// the frame shown, or a WebM of the canvas while playback runs between two
// marks (MediaRecorder). Nothing is encoded on the server.

// Hands `blob` to the browser as a download named `name`.
export function download(blob, name) {
  const url = URL.createObjectURL(blob);
  const link = Object.assign(document.createElement('a'), { href: url, download: name });
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

// A file-name-safe rendering of a time in microseconds: "t12.345678s".
export function timeTag(us) {
  const negative = us < 0;
  const whole = Math.round(Math.abs(us));
  const seconds = Math.floor(whole / 1e6);
  const micros = String(whole % 1e6).padStart(6, '0');
  return `t${negative ? '-' : ''}${seconds}.${micros}s`;
}

// "20250131-142501": the local wall-clock time, for names that must not
// collide between takes.
export function clockTag(date = new Date()) {
  const pad = (n) => String(n).padStart(2, '0');
  return `${date.getFullYear()}${pad(date.getMonth() + 1)}${pad(date.getDate())}-${pad(date.getHours())}${pad(date.getMinutes())}${pad(date.getSeconds())}`;
}

export function safeStem(name) {
  return name.replace(/\.[^.]*$/, '').replace(/[^A-Za-z0-9_-]+/g, '_').slice(0, 60) || 'frame';
}

// The canvas as it is now, at its own resolution (one pixel per sensor
// pixel), as a PNG blob.
export function snapshotBlob(canvas) {
  return new Promise((resolve, reject) => {
    canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error('the frame could not be encoded'))), 'image/png');
  });
}

// The blob with its duration written in, or as it is when the library is
// missing (the page then says so).
async function withDuration(blob, durationMs) {
  const fix = window.ysFixWebmDuration;
  if (typeof fix !== 'function' || !(durationMs > 0)) return blob;
  return fix(blob, durationMs, { logger: false });
}

export function clipDurationFixAvailable() {
  return typeof window.ysFixWebmDuration === 'function';
}

const CLIP_TYPES = ['video/webm;codecs=vp9', 'video/webm;codecs=vp8', 'video/webm'];

export function clipTypeSupported() {
  return typeof MediaRecorder !== 'undefined' && CLIP_TYPES.some((type) => MediaRecorder.isTypeSupported(type));
}

// Records what `canvas` shows until stop() is called; resolves `done` with
// the WebM blob. The stream takes a frame whenever the canvas is drawn.
//
// MediaRecorder writes a WebM that it cannot go back into: its Segment
// Info has no Duration, so players show an endless clip that cannot be
// seeked. stop() hands the blob to fix-webm-duration (a library of the
// npm registry that the server serves from node_modules, loaded by
// index.html as a classic script), which writes the duration measured
// here into it.
export class ClipRecorder {
  constructor(canvas, { framesPerSecond = 30 } = {}) {
    const type = CLIP_TYPES.find((candidate) => MediaRecorder.isTypeSupported(candidate));
    if (!type) throw new Error('this browser cannot record WebM');
    this.type = type;
    this.stream = canvas.captureStream(framesPerSecond);
    this.recorder = new MediaRecorder(this.stream, { mimeType: type, videoBitsPerSecond: 8e6 });
    this.chunks = [];
    this.recorder.addEventListener('dataavailable', (event) => {
      if (event.data && event.data.size > 0) this.chunks.push(event.data);
    });
    this.startedAtMs = null;
    this.durationMs = null;
    this.done = new Promise((resolve, reject) => {
      this.recorder.addEventListener('start', () => { this.startedAtMs = performance.now(); });
      this.recorder.addEventListener('stop', () => {
        this.durationMs = this.startedAtMs === null ? 0 : performance.now() - this.startedAtMs;
        for (const track of this.stream.getTracks()) track.stop();
        resolve(withDuration(new Blob(this.chunks, { type: 'video/webm' }), this.durationMs));
      });
      this.recorder.addEventListener('error', (event) => reject(event.error || new Error('recording the clip failed')));
    });
    this.recorder.start(250);
  }

  stop() {
    if (this.recorder.state !== 'inactive') this.recorder.stop();
    return this.done;
  }
}
