// The playback view: opening a file (off the server's main thread, with
// progress shown), the timeline, the transport controls, speed and window.
import { getJson, post } from './api.js';
import { attempt, showMessage } from './messages.js';
import { formatBytes, formatCount, formatDuration, formatRate, formatSeconds, formatSpeed } from './format.js';
import { FrameStream } from './polarity_canvas.js';
import { TimelineView } from './timeline_view.js';

const byId = (id) => document.getElementById(id);
const MIN_WINDOW_US = 1;
const MAX_WINDOW_US = 5000000;

function stateWord(playback) {
  if (!playback?.loaded) return 'no file';
  if (playback.playing) return 'playing';
  if (playback.paused) return 'paused';
  if (playback.finished) return 'finished';
  return 'stopped';
}

export class PlaybackPanel {
  constructor({ isVisible }) {
    this.isVisible = isVisible;
    this.status = null;
    this.generation = -1;
    this.opened = null;
    this.needsFrame = false;
    this.lastCurrentUs = null;
    this.seekChain = Promise.resolve();
    this.resumeAfterDrag = null;
    this.canvas = byId('playback-canvas');
    this.stream = new FrameStream('playback', this.canvas, {
      wanted: () => this.isVisible() && Boolean(this.status?.playback?.loaded) && (this.status.playback.playing || this.needsFrame),
      onFrame: (frame) => this.showFrame(frame),
    });
    this.timeline = new TimelineView(byId('timeline-canvas'), { onSeek: (us, how) => this.seek(us, how) });

    byId('playback-open').addEventListener('click', () => this.open(byId('playback-path').value.trim()));
    byId('playback-path').addEventListener('keydown', (event) => {
      if (event.key === 'Enter') this.open(byId('playback-path').value.trim());
    });
    byId('playback-files-refresh').addEventListener('click', () => this.refreshFiles());
    byId('playback-play').addEventListener('click', () => this.togglePlay());
    byId('playback-stop').addEventListener('click', () => this.command('/api/playback/state', { state: 'stop' }, 'Stopping'));
    byId('playback-step-back').addEventListener('click', () => this.step(-1));
    byId('playback-step-forward').addEventListener('click', () => this.step(1));
    const speed = byId('playback-speed');
    speed.addEventListener('input', () => { byId('playback-speed-value').textContent = formatSpeed(10 ** Number(speed.value)); });
    speed.addEventListener('change', () => this.command('/api/playback/speed', { speed: 10 ** Number(speed.value) }, 'Setting the speed'));
    const windowSlider = byId('playback-window');
    windowSlider.addEventListener('input', () => { byId('playback-window-value').textContent = formatDuration(this.windowFromSlider()); });
    windowSlider.addEventListener('change', () => this.command('/api/playback/accumulation', { windowUs: this.windowFromSlider() }, 'Setting the window'));
    document.addEventListener('keydown', (event) => this.key(event));
    this.refreshFiles();
  }

  windowFromSlider() {
    const value = Math.round(10 ** Number(byId('playback-window').value));
    return Math.min(MAX_WINDOW_US, Math.max(MIN_WINDOW_US, value));
  }

  key(event) {
    // A focused button or field handles its own keys (space would click
    // the button a second time).
    if (!this.isVisible() || event.target.closest('input, select, textarea, button')) return;
    if (event.key === ' ') this.togglePlay();
    else if (event.key === 'ArrowLeft') this.step(-1);
    else if (event.key === 'ArrowRight') this.step(1);
    else return;
    event.preventDefault();
  }

  async refreshFiles() {
    const answer = await attempt(() => getJson('/api/recordings'), 'Listing recordings');
    if (!answer) return;
    const list = byId('playback-files');
    const path = byId('playback-path');
    if (!path.value && answer.files.length) path.value = answer.files[0].path;
    list.replaceChildren(...answer.files.map((file) => {
      const item = document.createElement('li');
      const button = document.createElement('button');
      button.type = 'button';
      button.title = file.path;
      button.dataset.path = file.path;
      const name = Object.assign(document.createElement('span'), { className: 'file-name' });
      if (file.kind === 'sample') name.append(Object.assign(document.createElement('span'), { className: 'kind', textContent: 'sample' }));
      name.append(file.name);
      button.append(name, Object.assign(document.createElement('span'), { className: 'file-meta', textContent: formatBytes(file.sizeBytes) }));
      button.addEventListener('click', () => {
        path.value = file.path;
        this.open(file.path);
      });
      item.append(button);
      return item;
    }));
    if (answer.files.length === 0) list.append(Object.assign(document.createElement('li'), { className: 'note', textContent: 'No recordings yet.' }));
  }

  async open(path) {
    if (!path) {
      showMessage('Type the path of an event file', { error: true });
      return;
    }
    await attempt(() => post('/api/playback/open', { path }), 'Opening the file');
    this.onCommand();
  }

  async command(path, body, what) {
    const answer = await attempt(() => post(path, body), what);
    this.needsFrame = true;
    this.onCommand();
    return answer;
  }

  togglePlay() {
    const playing = Boolean(this.status?.playback?.playing);
    return this.command('/api/playback/state', { state: playing ? 'pause' : 'play' }, playing ? 'Pausing' : 'Playing');
  }

  async step(direction) {
    const answer = await this.command('/api/playback/step', { direction }, 'Stepping');
    if (answer && answer.stepped === false) showMessage('At the end of the file');
  }

  // Seeks are chained so that they reach the server in order. A drag pauses
  // the file while it lasts and resumes playing at the release if it played.
  seek(positionUs, { final }) {
    const playback = this.status?.playback;
    if (!playback?.loaded) return;
    if (this.resumeAfterDrag === null) this.resumeAfterDrag = Boolean(playback.playing);
    const state = final && this.resumeAfterDrag ? 'play' : 'pause';
    if (final) this.resumeAfterDrag = null;
    const clamped = Math.min(playback.endTimestampUs, Math.max(playback.startTimestampUs, positionUs));
    this.seekChain = this.seekChain.then(() => this.command('/api/playback/state', { state, positionUs: clamped }, 'Seeking'));
  }

  onCommand() {}

  async loadTimeline(generation) {
    const answer = await attempt(() => getJson('/api/playback/timeline'), 'Reading the timeline');
    if (!answer || answer.generation !== generation) return;
    const playback = this.status?.playback;
    this.timeline.setTimeline({
      startUs: playback?.startTimestampUs ?? 0,
      endUs: playback?.endTimestampUs ?? 0,
      sliceEndUs: answer.sliceEndUs,
      sliceEventCount: answer.sliceEventCount,
      triggers: answer.triggers,
    });
    byId('timeline-canvas').dataset.slices = String(answer.sliceEndUs.length);
    byId('timeline-end').textContent = formatSeconds((playback?.endTimestampUs ?? 0) - (playback?.startTimestampUs ?? 0));
  }

  showFrame(frame) {
    this.needsFrame = false;
    if (!frame) return;
    byId('playback-placeholder').hidden = true;
    this.canvas.dataset.sequence = String(frame.sequence);
    byId('playback-frame-info').textContent = `frame ${frame.sequence} · t = ${(frame.timestampUs / 1e6).toFixed(3)} s`;
  }

  update(status) {
    this.status = status;
    const opening = status.opening;
    const openingBox = byId('opening-state');
    if (opening && opening.opening) {
      openingBox.hidden = false;
      openingBox.className = 'opening';
      openingBox.replaceChildren(Object.assign(document.createElement('span'), { className: 'spinner' }),
        document.createTextNode(`Opening ${opening.eventFilePath.split(/[\\/]/).pop()} (${formatBytes(opening.sizeBytes)}) … ${(opening.elapsedMs / 1000).toFixed(1)} s`));
    } else if (opening && opening.error) {
      openingBox.hidden = false;
      openingBox.className = 'opening failed';
      openingBox.textContent = opening.error;
    } else {
      openingBox.hidden = true;
    }
    byId('playback-open').disabled = Boolean(opening?.opening);

    if (status.playbackGeneration !== this.generation && !opening?.opening && status.playback) {
      this.generation = status.playbackGeneration;
      this.opened = opening?.opened ?? null;
      if (this.opened) {
        this.needsFrame = true;
        this.loadTimeline(this.generation);
      }
    }
    const playback = status.playback;
    if (playback && playback.currentTimestampUs !== this.lastCurrentUs) {
      this.lastCurrentUs = playback.currentTimestampUs;
      this.needsFrame = true;
    }
    this.render(playback, Boolean(opening?.opening));
  }

  render(playback, opening) {
    const loaded = Boolean(playback?.loaded) && !opening;
    for (const id of ['playback-play', 'playback-stop', 'playback-step-back', 'playback-step-forward', 'playback-speed', 'playback-window']) {
      byId(id).disabled = !loaded;
    }
    const play = byId('playback-play');
    play.classList.toggle('playing', Boolean(playback?.playing));
    play.setAttribute('aria-label', playback?.playing ? 'Pause' : 'Play');
    if (!loaded) {
      byId('playback-placeholder').hidden = false;
      byId('playback-placeholder').textContent = opening ? 'Opening the file…' : 'Open an event file to play it';
      if (opening) byId('playback-status').querySelector('[data-field="state"]').textContent = 'opening…';
      if (!playback) return;
    }
    const fields = byId('playback-status');
    const set = (name, value) => { fields.querySelector(`[data-field="${name}"]`).textContent = value; };
    const relative = playback.currentTimestampUs > playback.startTimestampUs ? playback.currentTimestampUs - playback.startTimestampUs : 0;
    set('file', this.opened ? this.opened.eventFilePath.split(/[\\/]/).pop() : '–');
    if (this.opened) fields.querySelector('[data-field="file"]').title = this.opened.eventFilePath;
    set('state', stateWord(playback));
    set('position', loaded ? `${formatSeconds(relative)} / ${formatSeconds(playback.durationUs)}` : '–');
    set('progress', loaded ? `${(playback.progress * 100).toFixed(1)} %` : '–');
    // The window drawn shrinks below the one asked for when drawing lags.
    const drawn = formatDuration(playback.effectiveAccumulationUs);
    const asked = formatDuration(playback.accumulationUs);
    set('window', loaded ? (drawn === asked ? drawn : `${drawn} (asked ${asked})`) : '–');
    set('eventsMeps', formatRate(playback.eventsMeps, 'Mev/s'));
    set('bandwidthMbps', formatRate(playback.bandwidthMbps, 'MiB/s'));
    set('frameSize', playback.frameWidth ? `${playback.frameWidth} × ${playback.frameHeight}` : '–');
    set('eventCount', this.opened && loaded ? formatCount(this.opened.eventCount) : '–');

    byId('playback-position').textContent = `${formatSeconds(relative)} / ${formatSeconds(playback.durationUs)}`;
    byId('playback-position').dataset.currentUs = String(playback.currentTimestampUs);
    byId('playback-progress').value = playback.progress;
    if (document.activeElement !== byId('playback-speed')) {
      byId('playback-speed').value = String(Math.log10(playback.speed));
      byId('playback-speed-value').textContent = formatSpeed(playback.speed);
    }
    if (document.activeElement !== byId('playback-window')) {
      byId('playback-window').value = String(Math.log10(Math.max(1, playback.accumulationUs)));
      byId('playback-window-value').textContent = formatDuration(playback.accumulationUs);
    }
    if (loaded) this.timeline.setPosition(playback.currentTimestampUs);
    else if (this.timeline.timeline) this.timeline.setTimeline(null);
  }
}
