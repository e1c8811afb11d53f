// The region of interest drawn on the live image: drag a rectangle on the
// canvas to ask for it (Shift and drag while the image is zoomed, where a
// plain drag pans); the region the camera holds is shown as an outline.
// Pointer positions are mapped through the stage's zoom and pan
// (stage_view.js).
const MIN_SIDE = 2; // sensor pixels; a smaller drag is a click

export class RegionOverlay {
  // `canDraw()` tells whether a drag may set a region now; `onRegion(rect)`
  // receives {x, y, width, height} in sensor pixels.
  constructor(canvas, view, { canDraw, onRegion }) {
    this.canvas = canvas;
    this.view = view;
    this.canDraw = canDraw;
    this.onRegion = onRegion;
    this.applied = null; // the camera's region, or null
    this.drag = null; // { from: {x, y}, to: {x, y} } in sensor pixels
    this.box = Object.assign(document.createElement('div'), { className: 'roi-box applied', hidden: true });
    this.box.append(Object.assign(document.createElement('span'), { className: 'roi-label' }));
    this.dragBox = Object.assign(document.createElement('div'), { className: 'roi-box dragging', hidden: true });
    this.dragBox.append(Object.assign(document.createElement('span'), { className: 'roi-label' }));
    canvas.parentElement.append(this.box, this.dragBox);
    canvas.addEventListener('pointerdown', (event) => this.pointerDown(event));
    canvas.addEventListener('pointermove', (event) => this.pointerMove(event));
    canvas.addEventListener('pointerup', (event) => this.pointerUp(event));
    canvas.addEventListener('pointercancel', () => this.cancel());
  }

  sensorPoint(event) {
    const { x, y } = this.view.sensorPoint(event.clientX, event.clientY);
    return {
      x: Math.min(this.canvas.width, Math.max(0, Math.round(x))),
      y: Math.min(this.canvas.height, Math.max(0, Math.round(y))),
    };
  }

  rectangle({ from, to }) {
    const x = Math.min(from.x, to.x);
    const y = Math.min(from.y, to.y);
    return { x, y, width: Math.abs(to.x - from.x), height: Math.abs(to.y - from.y) };
  }

  pointerDown(event) {
    if (event.button !== 0 || !this.canDraw() || this.view.pans(event)) return;
    event.stopPropagation();
    this.canvas.setPointerCapture(event.pointerId);
    const point = this.sensorPoint(event);
    this.drag = { from: point, to: point };
    this.layout();
  }

  pointerMove(event) {
    if (!this.drag) return;
    this.drag.to = this.sensorPoint(event);
    this.layout();
  }

  pointerUp(event) {
    if (!this.drag) return;
    this.drag.to = this.sensorPoint(event);
    const region = this.rectangle(this.drag);
    this.drag = null;
    this.layout();
    if (region.width >= MIN_SIDE && region.height >= MIN_SIDE) this.onRegion(region);
  }

  cancel() {
    this.drag = null;
    this.layout();
  }

  show(region) {
    this.applied = region;
    this.layout();
  }

  place(element, region) {
    element.hidden = !region;
    if (!region) return;
    const { left, top, scale } = this.view.imageBox();
    Object.assign(element.style, {
      left: `${left + region.x * scale}px`,
      top: `${top + region.y * scale}px`,
      width: `${region.width * scale}px`,
      height: `${region.height * scale}px`,
    });
    element.firstElementChild.textContent = `${region.x}, ${region.y} · ${region.width} × ${region.height}`;
  }

  layout() {
    this.place(this.box, this.applied);
    this.place(this.dragBox, this.drag ? this.rectangle(this.drag) : null);
    this.canvas.classList.toggle('drawable', this.canDraw());
  }
}
