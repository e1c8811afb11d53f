// Zoom and pan of a frame canvas inside its stage. The canvas keeps the
// sensor's resolution; the stage shows it either fitted (the largest size
// that fits, the default) or at a whole number of screen pixels per sensor
// pixel, drawn without smoothing, so that each sensor pixel is a crisp
// square block. The wheel zooms about the pointer, a drag pans (once zoomed;
// the middle button always), and the keys of the view call zoomIn,
// zoomOut, reset and panBy. Positions are snapped to screen pixels, so
// blocks never straddle one.
export const ZOOM_STEPS = [1, 2, 3, 4, 6, 8, 12, 16, 24, 32];

export class StageView {
  // `canPan(event)` may refuse a drag (the region tool takes it); `onChange`
  // runs after every layout.
  constructor(stage, canvas, { label = null, resetButton = null, canPan = () => true, onChange = () => {} } = {}) {
    this.stage = stage;
    this.canvas = canvas;
    this.label = label;
    this.canPan = canPan;
    this.onChange = onChange;
    this.zoom = null; // null: fitted; else screen pixels per sensor pixel
    this.centre = null; // the sensor point at the stage's centre, while zoomed
    this.drag = null;
    stage.addEventListener('wheel', (event) => this.wheel(event), { passive: false });
    stage.addEventListener('pointerdown', (event) => this.pointerDown(event));
    stage.addEventListener('pointermove', (event) => this.pointerMove(event));
    stage.addEventListener('pointerup', () => this.endDrag());
    stage.addEventListener('pointercancel', () => this.endDrag());
    stage.addEventListener('auxclick', (event) => { if (event.button === 1) event.preventDefault(); });
    canvas.addEventListener('framesize', () => this.layout());
    if (resetButton) resetButton.addEventListener('click', () => this.reset());
    new ResizeObserver(() => this.layout()).observe(stage);
    this.layout();
  }

  get ratio() {
    return window.devicePixelRatio || 1;
  }

  // CSS pixels per sensor pixel.
  scale() {
    if (this.zoom !== null) return this.zoom / this.ratio;
    const { clientWidth, clientHeight } = this.stage;
    return Math.max(1e-6, Math.min(clientWidth / this.canvas.width, clientHeight / this.canvas.height));
  }

  // The image's box in the stage, in CSS pixels: { left, top, scale }.
  imageBox() {
    const scale = this.scale();
    const { clientWidth, clientHeight } = this.stage;
    const width = this.canvas.width * scale;
    const height = this.canvas.height * scale;
    let left;
    let top;
    if (this.zoom === null || !this.centre) {
      left = (clientWidth - width) / 2;
      top = (clientHeight - height) / 2;
    } else {
      // The image never leaves a gap at an edge it could cover.
      const place = (size, room, centre) => (size <= room ? (room - size) / 2 : Math.min(0, Math.max(room - size, room / 2 - centre * scale)));
      left = place(width, clientWidth, this.centre.x);
      top = place(height, clientHeight, this.centre.y);
    }
    // Snapped on the screen's pixel grid, wherever the layout put the stage.
    const rect = this.stage.getBoundingClientRect();
    const originX = rect.left + this.stage.clientLeft;
    const originY = rect.top + this.stage.clientTop;
    const snap = (value, origin) => Math.round((origin + value) * this.ratio) / this.ratio - origin;
    return { left: snap(left, originX), top: snap(top, originY), scale };
  }

  layout() {
    const { left, top, scale } = this.imageBox();
    Object.assign(this.canvas.style, {
      left: `${left}px`,
      top: `${top}px`,
      width: `${this.canvas.width * scale}px`,
      height: `${this.canvas.height * scale}px`,
    });
    if (this.zoom !== null) {
      // Keep the centre where the clamped image puts it.
      const { clientWidth, clientHeight } = this.stage;
      this.centre = { x: (clientWidth / 2 - left) / scale, y: (clientHeight / 2 - top) / scale };
    }
    const text = this.zoom === null ? 'fit' : `×${this.zoom}`;
    this.stage.dataset.zoom = this.zoom === null ? 'fit' : String(this.zoom);
    if (this.label) this.label.textContent = text;
    this.onChange();
  }

  // Sensor coordinates (fractional) under a client point.
  sensorPoint(clientX, clientY) {
    const rect = this.stage.getBoundingClientRect();
    const { left, top, scale } = this.imageBox();
    return { x: (clientX - rect.left - this.stage.clientLeft - left) / scale, y: (clientY - rect.top - this.stage.clientTop - top) / scale };
  }

  // Zooms to `zoom` (null: fit) keeping the sensor point under the client
  // point `anchor` (the stage's centre by default) where it is.
  zoomTo(zoom, anchor = null) {
    const rect = this.stage.getBoundingClientRect();
    const at = anchor || { x: rect.left + this.stage.clientLeft + this.stage.clientWidth / 2, y: rect.top + this.stage.clientTop + this.stage.clientHeight / 2 };
    const point = this.sensorPoint(at.x, at.y);
    this.zoom = zoom;
    if (zoom === null) {
      this.centre = null;
    } else {
      const scale = this.scale();
      const offsetX = at.x - rect.left - this.stage.clientLeft - this.stage.clientWidth / 2;
      const offsetY = at.y - rect.top - this.stage.clientTop - this.stage.clientHeight / 2;
      this.centre = { x: point.x - offsetX / scale, y: point.y - offsetY / scale };
    }
    this.layout();
  }

  // The next zoom step above or below the size shown now (from the fitted
  // size too, which lies between two steps); below the smallest step
  // nothing changes.
  zoomIn(anchor) {
    const current = this.scale() * this.ratio;
    const next = ZOOM_STEPS.find((step) => step > current + 1e-9);
    if (next) this.zoomTo(next, anchor);
  }

  zoomOut(anchor) {
    const current = this.scale() * this.ratio;
    const lower = [...ZOOM_STEPS].reverse().find((step) => step < current - 1e-9);
    if (lower) this.zoomTo(lower, anchor);
  }

  reset() {
    this.zoomTo(null);
  }

  // Moves the view by (dx, dy) CSS pixels (the image goes the other way).
  panBy(dx, dy) {
    if (this.zoom === null) return;
    const scale = this.scale();
    this.centre = { x: this.centre.x + dx / scale, y: this.centre.y + dy / scale };
    this.layout();
  }

  wheel(event) {
    event.preventDefault();
    if (event.deltaY < 0) this.zoomIn({ x: event.clientX, y: event.clientY });
    else if (event.deltaY > 0) this.zoomOut({ x: event.clientX, y: event.clientY });
  }

  // True when a press of `event` pans rather than reaching the image's own
  // tools: the middle button, or the left one while zoomed and the region
  // tool does not want it.
  pans(event) {
    return event.button === 1 || (event.button === 0 && this.zoom !== null && this.canPan(event));
  }

  pointerDown(event) {
    if (!this.pans(event)) return;
    event.preventDefault();
    this.stage.setPointerCapture(event.pointerId);
    this.drag = { x: event.clientX, y: event.clientY };
    this.stage.classList.add('panning');
  }

  pointerMove(event) {
    if (!this.drag) return;
    this.panBy(this.drag.x - event.clientX, this.drag.y - event.clientY);
    this.drag = { x: event.clientX, y: event.clientY };
  }

  endDrag() {
    this.drag = null;
    this.stage.classList.remove('panning');
  }
}
