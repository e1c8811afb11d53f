// The live view: camera list (and the entries of the camera setting that
// the driver skipped), open and close, stream and recording (with the
// file's growth), the live status, the canvas with its zoom, display
// choices and pixel inspector, and the region of interest drawn on it. A
// stream that stops delivering frames is shown as idle: the image fades
// and says so, rather than standing as if it were current.
import { getJson, post } from './api.js';
import { attempt, showMessage } from './messages.js';
import { formatBytes, formatClock, formatEventRate, formatRate } from './format.js';
import { FrameStream } from './frame_stream.js';
import { ParamsPanel } from './params_panel.js';
import { RegionOverlay } from './roi_overlay.js';
import { StageView } from './stage_view.js';
import { DisplayControls, LIVE_FRAME_MS } from './display_controls.js';
import { PixelInspector } from './pixel_inspector.js';
import { saveLiveSnapshot } from './snapshots.js';
import { zoomKey } from './zoom_keys.js';
import { skippedSentence } from './skipped_cameras.js';

const byId = (id) => document.getElementById(id);
// A stream counts as idle once a whole frame period passed beyond the one
// in which the next frame was due.
const IDLE_AFTER_MS = 2 * LIVE_FRAME_MS;
const STARTING_GRACE_MS = 1000;

function badge(text, kind = '') {
  const element = document.createElement('span');
  element.className = `badge ${kind}`;
  element.textContent = text;
  return element;
}

export class LivePanel {
  constructor({ isVisible, onRecordingStopped }) {
    this.isVisible = isVisible;
    this.onRecordingStopped = onRecordingStopped;
    this.status = null;
    this.streamingSinceMs = null;
    this.wasStreaming = false;
    this.params = new ParamsPanel({ onChanged: () => this.showRegion() });
    this.paramsSerial = null;
    this.canvas = byId('live-canvas');
    this.stream = new FrameStream('live', this.canvas, {
      wanted: () => this.isVisible() && Boolean(this.status?.live?.streaming),
      onFrame: (frame) => this.showFrame(frame),
    });
    this.stream.onTick = (now) => this.checkIdle(now);
    this.idle = false;
    this.stage = new StageView(byId('live-stage'), this.canvas, {
      label: byId('live-zoom'),
      resetButton: byId('live-zoom-reset'),
      // Shift and drag draws a region while zoomed.
      canPan: (event) => !event.shiftKey,
      onChange: () => this.region?.layout(),
    });
    byId('live-zoom-in').addEventListener('click', () => this.stage.zoomIn());
    byId('live-zoom-out').addEventListener('click', () => this.stage.zoomOut());
    this.region = new RegionOverlay(this.canvas, this.stage, {
      canDraw: () => Boolean(this.status?.live?.connected) && this.params.hasRegion(),
      onRegion: (region) => this.setRegion(region),
    });
    this.display = new DisplayControls('live', this.stream.view, { liveWindow: true });
    this.inspector = new PixelInspector({ stage: byId('live-stage'), view: this.stage, canvas: this.stream.view, output: byId('live-pixel') });
    byId('camera-refresh').addEventListener('click', () => this.refreshCameras());
    byId('camera-select').addEventListener('change', () => {
      byId('camera-reopen').hidden = true;
      this.describeSelectedCamera();
    });
    byId('camera-open').addEventListener('click', () => this.openCamera());
    byId('camera-reopen-yes').addEventListener('click', () => this.openCamera({ confirmed: true }));
    byId('camera-reopen-no').addEventListener('click', () => { byId('camera-reopen').hidden = true; });
    byId('camera-close').addEventListener('click', () => this.command('/api/camera/close', 'Closing the camera'));
    byId('live-start').addEventListener('click', () => this.command('/api/live/start', 'Starting the stream'));
    byId('live-stop').addEventListener('click', () => this.command('/api/live/stop', 'Stopping the stream'));
    byId('record-start').addEventListener('click', () => this.startRecording());
    byId('record-stop').addEventListener('click', () => this.stopRecording());
    byId('record-name').addEventListener('keydown', (event) => {
      if (event.key === 'Enter' && !byId('record-start').disabled) this.startRecording();
    });
    byId('roi-clear').addEventListener('click', () => this.clearRegion());
    byId('live-snapshot').addEventListener('click', () => this.snapshot());
    this.refreshCameras();
    this.suggestRecordingName();
  }

  async refreshCameras() {
    const select = byId('camera-select');
    const answer = await attempt(() => getJson('/api/cameras'), 'Listing cameras');
    if (!answer) return;
    this.showSkipped(answer.skipped);
    // The driver's check of the camera setting runs beside the server's
    // start; until it is done the list is asked for again.
    if (answer.skipped === null) setTimeout(() => this.refreshCameras(), 1000);
    const previous = select.value;
    select.replaceChildren(...answer.cameras.map((camera) => {
      const option = new Option(camera.serial, camera.serial);
      option.title = `${camera.manufacturer} ${camera.product}, firmware ${camera.firmwareVersion}`;
      return option;
    }));
    this.cameras = answer.cameras;
    if (answer.cameras.length === 0) select.append(new Option('no camera found', ''));
    if (answer.cameras.some((camera) => camera.serial === previous)) select.value = previous;
    this.describeSelectedCamera();
    this.render();
  }

  showSkipped(problems) {
    const box = byId('camera-skipped');
    box.hidden = !problems || problems.length === 0;
    byId('camera-skipped-list').replaceChildren(...(problems || []).map((problem) => {
      const item = document.createElement('li');
      item.textContent = skippedSentence(problem);
      item.title = `the driver said: ${problem.text}`;
      return item;
    }));
  }

  // The whole name of the camera picked, on lines of its own: the list
  // shows serial numbers only, so nothing is cut off.
  describeSelectedCamera() {
    const serial = byId('camera-select').value;
    const camera = (this.cameras || []).find((entry) => entry.serial === serial);
    const product = camera && (camera.product.startsWith(camera.manufacturer) ? camera.product : `${camera.manufacturer} ${camera.product}`);
    byId('camera-product').textContent = camera ? product : '';
  }

  async suggestRecordingName() {
    const answer = await attempt(() => getJson('/api/recordings'), 'Listing recordings');
    if (!answer) return;
    byId('record-name').value = answer.suggestedName;
    byId('record-folder').textContent = answer.folder;
    byId('record-folder').title = answer.folder;
  }

  async command(path, what, body) {
    const answer = await attempt(() => post(path, body), what);
    this.onCommand();
    return answer;
  }

  // Opening the camera that is open restarts it with its default
  // parameters; that is asked first.
  async openCamera({ confirmed = false } = {}) {
    const serial = byId('camera-select').value;
    if (!serial) {
      showMessage('No camera to open', { error: true });
      return;
    }
    const open = this.status?.camera && this.status.live?.connected ? this.status.camera.serial : null;
    if (open === serial && !confirmed) {
      byId('camera-reopen-text').textContent = `${serial} is open. Reopening it stops its stream and recording and puts every parameter back to the camera's defaults.`;
      byId('camera-reopen').hidden = false;
      return;
    }
    byId('camera-reopen').hidden = true;
    await this.command('/api/camera/open', `Opening ${serial}`, { serial });
    if (open === serial) this.params.load(serial);
  }

  async startRecording() {
    const name = byId('record-name').value.trim();
    if (name && !/\.[^./\\]+$/.test(name)) byId('record-name').value = `${name}.raw`;
    const answer = await this.command('/api/recording/start', 'Starting the recording', { name });
    if (answer) showMessage(`Recording to ${answer.path}`);
  }

  async stopRecording() {
    const answer = await this.command('/api/recording/stop', 'Stopping the recording');
    // A recording that could not be put at its own name says where it is.
    if (answer && answer.problem) showMessage(answer.problem, { error: !answer.path });
    else if (answer && answer.path) showMessage(`Saved ${answer.path}`);
    this.suggestRecordingName();
    this.onRecordingStopped();
  }

  async setRegion(region) {
    const answer = await attempt(() => post('/api/roi/set', region), 'Setting the region of interest');
    await this.params.readBack();
    this.showRegion();
    if (answer) showMessage(`Region of interest: ${region.width} × ${region.height} at ${region.x}, ${region.y}`);
  }

  async clearRegion() {
    await attempt(() => post('/api/roi/clear'), 'Clearing the region of interest');
    await this.params.readBack();
    this.showRegion();
  }

  showRegion() {
    const region = this.params.region();
    this.region.show(region && region.enabled ? region : null);
    const info = byId('roi-info');
    if (!this.params.hasRegion()) info.textContent = this.status?.live?.connected ? 'This camera has no region of interest' : '';
    else if (region && region.enabled) info.textContent = `Region ${region.width} × ${region.height} at ${region.x}, ${region.y}`;
    else info.textContent = 'Drag on the image to set a region of interest';
    byId('roi-clear').disabled = !(region && region.enabled);
  }

  snapshot() {
    return saveLiveSnapshot({ canvas: this.canvas, frame: this.stream.lastFrame, serial: this.status?.camera?.serial });
  }

  // Keys of the live view: zoom and pan.
  key(event) {
    return this.stage && zoomKey(this.stage, event);
  }

  // Fades the image once frames stop coming while the stream runs, and
  // says whether the camera reports events at all.
  checkIdle(now) {
    const streaming = Boolean(this.status?.live?.streaming);
    const last = this.stream.lastFrameAtMs;
    // A stream just started gets a second for its first frame.
    const idle = streaming && this.isVisible() && (last === null ? this.streamingSinceMs !== null && now - this.streamingSinceMs > STARTING_GRACE_MS : now - last > IDLE_AFTER_MS);
    if (idle === this.idle) return;
    this.idle = idle;
    this.canvas.classList.toggle('idle', idle);
    byId('live-stage').dataset.idle = String(idle);
    this.renderIdle();
  }

  renderIdle() {
    const label = byId('live-idle');
    label.hidden = !this.idle;
    const quiet = !(this.status?.live?.eventsMeps > 0);
    label.textContent = quiet ? 'no events' : 'no new frames';
    label.title = quiet
      ? 'The camera delivers no events: its filters or region let nothing through, or the scene is still'
      : 'Events arrive, but no new frame has come';
  }

  // Commands change the state the status poll reports; the owner polls
  // again at once so the buttons follow without waiting.
  onCommand() {}

  update(status) {
    this.status = status;
    const serial = status.camera && status.live?.connected ? status.camera.serial : null;
    if (serial !== this.paramsSerial) {
      this.paramsSerial = serial;
      this.params.load(serial);
    }
    if (!status.camera) byId('camera-reopen').hidden = true;
    this.render();
  }

  showFrame(frame) {
    if (!frame) return;
    this.inspector.refresh();
    byId('live-placeholder').hidden = true;
    this.canvas.dataset.sequence = String(frame.sequence);
    this.canvas.dataset.framesDrawn = String(this.stream.framesDrawn);
    byId('live-frame-info').textContent = `frame ${frame.sequence} · camera time ${(frame.timestampUs / 1e6).toFixed(3)} s`;
    this.region.layout();
  }

  renderRecording(status, recording) {
    const progress = byId('record-progress');
    const warning = byId('record-warning');
    const file = recording ? status.recordingFile : null;
    progress.hidden = !file;
    warning.hidden = !(file && file.stalled);
    if (!file) return;
    const set = (name, text) => { progress.querySelector(`[data-field="${name}"]`).textContent = text; };
    set('elapsed', formatClock(file.elapsedMs));
    set('size', formatBytes(file.sizeBytes));
    set('growth', `+${formatBytes(Math.round(file.bytesPerSecond))}/s`);
    progress.dataset.sizeBytes = String(file.sizeBytes);
    progress.title = file.path;
    if (file.stalled) {
      const rate = formatEventRate(status.live.eventsMeps * 1e6);
      warning.textContent = `The file has not grown for ${(file.notGrowingForMs / 1000).toFixed(0)} s although the camera delivers ${rate}: the disk may be full or the writer has stopped. Stop the recording and check ${file.path}.`;
    }
  }

  render() {
    const status = this.status;
    const live = status?.live;
    const connected = Boolean(live?.connected);
    const streaming = Boolean(live?.streaming);
    if (streaming && !this.wasStreaming) this.streamingSinceMs = performance.now();
    if (!streaming) this.streamingSinceMs = null;
    this.wasStreaming = streaming;
    const recording = Boolean(live?.recording);
    const hasCameras = Boolean(byId('camera-select').value);
    byId('camera-open').disabled = !hasCameras;
    byId('camera-close').disabled = !status?.camera;
    byId('live-start').disabled = !status?.camera || streaming;
    byId('live-stop').disabled = !streaming;
    byId('record-start').disabled = !status?.camera || recording;
    byId('record-stop').disabled = !recording;
    byId('live-snapshot').disabled = !this.stream.lastFrame;
    const camera = status?.camera;
    const product = camera && (camera.product.startsWith(camera.manufacturer) ? camera.product : `${camera.manufacturer} ${camera.product}`);
    byId('camera-info').textContent = camera ? `Open: ${camera.serial} · ${camera.width} × ${camera.height} · firmware ${camera.firmwareVersion}` : '';
    byId('camera-info').title = camera ? product : '';
    if (!status?.camera && this.stream.lastFrame) {
      this.stream.forget();
      byId('live-frame-info').textContent = '';
    }
    if (!streaming && !this.stream.lastFrame) byId('live-placeholder').hidden = false;
    if (!status?.camera) byId('live-placeholder').textContent = 'Open a camera and start the stream';
    else if (!streaming && !this.stream.lastFrame) byId('live-placeholder').textContent = 'Start the stream to see the camera';
    this.showRegion();
    this.renderRecording(status, recording);

    const fields = byId('live-status');
    const set = (name, value) => {
      const element = fields.querySelector(`[data-field="${name}"]`);
      element.replaceChildren(typeof value === 'string' ? document.createTextNode(value) : value);
    };
    if (!live) {
      set('connected', status?.liveError ? status.liveError : '–');
      return;
    }
    set('connected', connected ? badge('connected', 'yes') : badge(status.camera ? 'released' : 'none'));
    set('streaming', streaming ? badge('streaming', 'yes') : badge('stopped'));
    set('recording', recording ? badge(status.recordingFile?.stalled ? 'not growing' : 'recording', status.recordingFile?.stalled ? 'warn' : 'rec') : badge('off'));
    fields.querySelector('[data-field="recording"]').title = recording && status.recordingPath ? status.recordingPath : '';
    // The driver reports its rates about once a second: 0 alone may only
    // mean that no report came yet; 0 and no frames is an idle stream.
    set('eventsMeps', streaming && live.eventsMeps === 0 && this.idle ? 'no events' : formatEventRate(live.eventsMeps * 1e6));
    set('bandwidthMbps', formatRate(live.bandwidthMbps, 'MiB/s'));
    set('frameRate', `${live.frameRate} fps`);
    fields.querySelector('[data-field="frameRate"]').dataset.value = String(live.frameRate);
    if (this.idle) this.renderIdle();
    set('shownFps', streaming ? `${this.stream.shownFps().toFixed(1)} fps` : '–');
    set('frameSize', live.frameWidth ? `${live.frameWidth} × ${live.frameHeight}` : '–');
  }
}
