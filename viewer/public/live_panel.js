// The live view: camera list, open and close, stream and recording, the live
// status and the canvas.
import { getJson, post } from './api.js';
import { attempt, showMessage } from './messages.js';
import { formatRate } from './format.js';
import { FrameStream } from './polarity_canvas.js';
import { ParamsPanel } from './params_panel.js';

const byId = (id) => document.getElementById(id);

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
    this.params = new ParamsPanel();
    this.paramsSerial = null;
    this.canvas = byId('live-canvas');
    this.stream = new FrameStream('live', this.canvas, {
      wanted: () => this.isVisible() && Boolean(this.status?.live?.streaming),
      onFrame: (frame) => this.showFrame(frame),
    });
    byId('camera-refresh').addEventListener('click', () => this.refreshCameras());
    byId('camera-open').addEventListener('click', () => this.openCamera());
    byId('camera-close').addEventListener('click', () => this.command('/api/camera/close', 'Closing the camera'));
    byId('live-start').addEventListener('click', () => this.command('/api/live/start', 'Starting the stream'));
    byId('live-stop').addEventListener('click', () => this.command('/api/live/stop', 'Stopping the stream'));
    byId('record-start').addEventListener('click', () => this.startRecording());
    byId('record-stop').addEventListener('click', () => this.stopRecording());
    this.refreshCameras();
    this.suggestRecordingPath();
  }

  async refreshCameras() {
    const select = byId('camera-select');
    const answer = await attempt(() => getJson('/api/cameras'), 'Listing cameras');
    if (!answer) return;
    const previous = select.value;
    select.replaceChildren(...answer.cameras.map((camera) => {
      const option = new Option(`${camera.serial} — ${camera.product}`, camera.serial);
      option.title = `${camera.manufacturer} ${camera.product}, firmware ${camera.firmwareVersion}`;
      return option;
    }));
    if (answer.cameras.length === 0) select.append(new Option('no camera found', ''));
    if (answer.cameras.some((camera) => camera.serial === previous)) select.value = previous;
    this.render();
  }

  async suggestRecordingPath() {
    const answer = await attempt(() => getJson('/api/recordings'), 'Listing recordings');
    if (answer) byId('record-path').value = answer.suggestedPath;
  }

  async command(path, what, body) {
    const answer = await attempt(() => post(path, body), what);
    this.onCommand();
    return answer;
  }

  async openCamera() {
    const serial = byId('camera-select').value;
    if (!serial) {
      showMessage('No camera to open', { error: true });
      return;
    }
    await this.command('/api/camera/open', `Opening ${serial}`, { serial });
  }

  async startRecording() {
    const path = byId('record-path').value.trim();
    const answer = await this.command('/api/recording/start', 'Starting the recording', { path });
    if (answer) showMessage(`Recording to ${answer.path}`);
  }

  async stopRecording() {
    const answer = await this.command('/api/recording/stop', 'Stopping the recording');
    if (answer && answer.path) showMessage(`Saved ${answer.path}`);
    this.suggestRecordingPath();
    this.onRecordingStopped();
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
    this.render();
  }

  showFrame(frame) {
    if (!frame) return;
    byId('live-placeholder').hidden = true;
    this.canvas.dataset.sequence = String(frame.sequence);
    this.canvas.dataset.framesDrawn = String(this.stream.framesDrawn);
    byId('live-frame-info').textContent = `frame ${frame.sequence} · t = ${(frame.timestampUs / 1e6).toFixed(3)} s`;
  }

  render() {
    const status = this.status;
    const live = status?.live;
    const connected = Boolean(live?.connected);
    const streaming = Boolean(live?.streaming);
    const recording = Boolean(live?.recording);
    const hasCameras = Boolean(byId('camera-select').value);
    byId('camera-open').disabled = !hasCameras;
    byId('camera-close').disabled = !status?.camera;
    byId('live-start').disabled = !status?.camera || streaming;
    byId('live-stop').disabled = !streaming;
    byId('record-start').disabled = !status?.camera || recording;
    byId('record-stop').disabled = !recording;
    const camera = status?.camera;
    const product = camera && (camera.product.startsWith(camera.manufacturer) ? camera.product : `${camera.manufacturer} ${camera.product}`);
    byId('camera-info').textContent = camera ? `${product} · ${camera.width} × ${camera.height} · firmware ${camera.firmwareVersion}` : '';
    if (!status?.camera) this.stream.lastFrame = null;
    if (!streaming && !this.stream.lastFrame) byId('live-placeholder').hidden = false;
    if (!status?.camera) byId('live-placeholder').textContent = 'Open a camera and start the stream';
    else if (!streaming && !this.stream.lastFrame) byId('live-placeholder').textContent = 'Start the stream to see the camera';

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
    set('recording', recording ? badge('recording', 'rec') : badge('off'));
    if (recording && status.recordingPath) fields.querySelector('[data-field="recording"]').title = status.recordingPath;
    set('eventsMeps', formatRate(live.eventsMeps, 'Mev/s'));
    set('bandwidthMbps', formatRate(live.bandwidthMbps, 'MiB/s'));
    set('frameRate', `${live.frameRate} fps`);
    set('frameSize', live.frameWidth ? `${live.frameWidth} × ${live.frameHeight}` : '–');
  }
}
