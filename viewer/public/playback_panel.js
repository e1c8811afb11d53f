// The playback view: opening a file (off the server's main thread, with
// progress and, on failure, the reason), the timeline, the transport
// controls, speed and window, snapshots and clips between two marks.
//
// Times are shown from the file's start; the absolute file time is in the
// tooltips.
import { getJson, post } from './api.js';
import { attempt, showMessage } from './messages.js';
import { formatBytes, formatCount, formatDuration, formatRate, formatSeconds, formatSpeed } from './format.js';
import { FrameStream } from './polarity_canvas.js';
import { TimelineView } from './timeline_view.js';
import { fileEventRate } from './file_rate.js';
import { ClipRecorder, clipTypeSupported, download, safeStem, snapshotBlob, timeTag } from './frame_export.js';

const byId = (id) => document.getElementById(id);
const MIN_WINDOW_US = 1;
const MAX_WINDOW_US = 5000000;
const LOG_SCALE_KEY = 'quorvel.timelineLog';
const fileName = (path) => path.split(/[\\/]/).pop();

function stateWord(playback) {
  if (!playback?.loaded) return 'no file';
  if (playback.playing) return 'playing';
  if (playback.paused) return 'paused';
  if (playback.finished) return 'finished';
  return 'stopped';
}

function absoluteTitle(us) {
  return `file time ${(us / 1e6).toFixed(6)} s`;
}

export class PlaybackPanel {
  constructor({ isVisible }) {
    this.isVisible = isVisible;
    this.status = null;
    this.generation = -1;
    this.opened = null; // the file the addon holds, as the server described it
    this.timelineData = null;
    this.needsFrame = false;
    this.lastCurrentUs = null;
    this.seekChain = Promise.resolve();
    this.resumeAfterDrag = null;
    this.hiddenJobId = null; // the opening whose failure message was put away
    this.marks = { inUs: null, outUs: null };
    this.clip = null; // { recorder, inUs, outUs } while a clip is exported
    this.canvas = byId('playback-canvas');
    this.stream = new FrameStream('playback', this.canvas, {
      wanted: () => this.isVisible() && Boolean(this.status?.playback?.loaded) && (this.status.playback.playing || this.needsFrame || this.clip !== null),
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
    const logScale = byId('timeline-log');
    try {
      logScale.checked = localStorage.getItem(LOG_SCALE_KEY) === 'on';
    } catch {
      // Storage off: linear, as by default.
    }
    this.timeline.setLogScale(logScale.checked);
    logScale.addEventListener('change', () => {
      this.timeline.setLogScale(logScale.checked);
      try {
        localStorage.setItem(LOG_SCALE_KEY, logScale.checked ? 'on' : 'off');
      } catch {
        // Not kept; still applied.
      }
    });
    byId('clip-mark-in').addEventListener('click', () => this.mark('inUs'));
    byId('clip-mark-out').addEventListener('click', () => this.mark('outUs'));
    byId('clip-clear').addEventListener('click', () => this.setMarks({ inUs: null, outUs: null }));
    byId('clip-export').addEventListener('click', () => (this.clip ? this.finishClip({ cancelled: true }) : this.exportClip()));
    byId('playback-snapshot').addEventListener('click', () => this.snapshot());
    document.addEventListener('keydown', (event) => this.key(event));
    this.refreshFiles();
  }

  windowFromSlider() {
    const value = Math.round(10 ** Number(byId('playback-window').value));
    return Math.min(MAX_WINDOW_US, Math.max(MIN_WINDOW_US, value));
  }

  key(event) {
    if (!this.isVisible() || event.ctrlKey || event.metaKey || event.altKey) return;
    if (event.target.closest('input[type="text"], input[type="number"], select, textarea')) return;
    const key = event.key.toLowerCase();
    if (key === 'i') this.mark('inUs');
    else if (key === 'o') this.mark('outUs');
    // A focused button or slider handles its own space and arrows (space
    // would click the button a second time).
    else if (event.target.closest('input, button')) return;
    else if (event.key === ' ') this.togglePlay();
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
    // The message of the last failure goes at once; the poll shows the new
    // opening.
    this.hiddenJobId = this.status?.opening?.id ?? null;
    byId('opening-state').hidden = true;
    if (this.clip) await this.finishClip({ cancelled: true });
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
    if (!playback?.loaded || this.clip) return;
    if (this.resumeAfterDrag === null) this.resumeAfterDrag = Boolean(playback.playing);
    const state = final && this.resumeAfterDrag ? 'play' : 'pause';
    if (final) this.resumeAfterDrag = null;
    const clamped = Math.min(playback.endTimestampUs, Math.max(playback.startTimestampUs, positionUs));
    this.seekChain = this.seekChain.then(() => this.command('/api/playback/state', { state, positionUs: clamped }, 'Seeking'));
  }

  onCommand() {}

  // ---- marks and clips ---------------------------------------------------

  mark(which) {
    const playback = this.status?.playback;
    if (!playback?.loaded || this.clip) return;
    const marks = { ...this.marks, [which]: playback.currentTimestampUs };
    if (marks.inUs !== null && marks.outUs !== null && marks.inUs > marks.outUs) [marks.inUs, marks.outUs] = [marks.outUs, marks.inUs];
    this.setMarks(marks);
  }

  setMarks(marks) {
    this.marks = marks;
    this.timeline.setMarks(marks);
    this.renderClipTools();
  }

  renderClipTools() {
    const playback = this.status?.playback;
    const loaded = Boolean(playback?.loaded);
    const start = playback?.startTimestampUs ?? 0;
    const { inUs, outUs } = this.marks;
    const shown = (us) => (us === null ? '…' : formatSeconds(us - start));
    const range = byId('clip-range');
    range.textContent = inUs === null && outUs === null ? 'no clip marked' : `${shown(inUs)} – ${shown(outUs)}`;
    range.dataset.inUs = inUs === null ? '' : String(inUs);
    range.dataset.outUs = outUs === null ? '' : String(outUs);
    const ready = loaded && inUs !== null && outUs !== null && outUs > inUs;
    const exporting = this.clip !== null;
    byId('clip-mark-in').disabled = !loaded || exporting;
    byId('clip-mark-out').disabled = !loaded || exporting;
    byId('clip-clear').disabled = exporting || (inUs === null && outUs === null);
    byId('clip-export').disabled = !exporting && (!ready || !clipTypeSupported());
    byId('clip-export').textContent = exporting ? 'Cancel export' : 'Export clip';
    byId('clip-export').title = clipTypeSupported() ? 'Play between the marks and save it as a WebM video' : 'This browser cannot record WebM video';
    byId('clip-progress').hidden = !exporting;
  }

  // Plays from the in mark to the out mark while the canvas is recorded.
  async exportClip() {
    const playback = this.status?.playback;
    const { inUs, outUs } = this.marks;
    if (!playback?.loaded || inUs === null || outUs === null || outUs <= inUs || this.clip) return;
    const stem = safeStem(this.opened ? fileName(this.opened.eventFilePath) : 'clip');
    const start = playback.startTimestampUs;
    const name = `quorvel-clip-${stem}-${timeTag(inUs - start)}-${timeTag(outUs - start)}.webm`;
    const paused = await this.command('/api/playback/state', { state: 'pause', positionUs: inUs }, 'Going to the clip\'s start');
    if (!paused) return;
    // The seek published the frame at the mark; draw it before recording.
    await this.waitForFrameAt(inUs);
    let recorder;
    try {
      recorder = new ClipRecorder(this.canvas);
    } catch (error) {
      showMessage(`Exporting the clip: ${error.message}`, { error: true });
      return;
    }
    this.clip = { recorder, inUs, outUs, name };
    byId('clip-progress').value = 0;
    this.renderClipTools();
    await this.command('/api/playback/state', { state: 'play' }, 'Playing the clip');
  }

  waitForFrameAt(us, timeoutMs = 3000) {
    const deadline = performance.now() + timeoutMs;
    return new Promise((resolve) => {
      const check = () => {
        const frame = this.stream.lastFrame;
        if ((frame && frame.timestampUs >= us) || performance.now() > deadline) resolve();
        else setTimeout(check, 20);
      };
      this.needsFrame = true;
      check();
    });
  }

  advanceClip(positionUs, finished) {
    const clip = this.clip;
    if (!clip) return;
    byId('clip-progress').value = Math.min(1, Math.max(0, (positionUs - clip.inUs) / (clip.outUs - clip.inUs)));
    if (positionUs >= clip.outUs || finished) this.finishClip({ cancelled: false });
  }

  async finishClip({ cancelled }) {
    const clip = this.clip;
    if (!clip || clip.finishing) return;
    clip.finishing = true;
    await attempt(() => post('/api/playback/state', { state: 'pause' }), 'Pausing');
    let blob = null;
    try {
      blob = await clip.recorder.stop();
    } catch (error) {
      showMessage(`Exporting the clip: ${error.message}`, { error: true });
    }
    this.clip = null;
    this.renderClipTools();
    this.onCommand();
    if (cancelled || !blob) return;
    if (blob.size === 0) {
      showMessage('The clip came out empty', { error: true });
      return;
    }
    download(blob, clip.name);
    showMessage(`Saved ${clip.name} (${formatBytes(blob.size)})`);
  }

  async snapshot() {
    const frame = this.stream.lastFrame;
    const playback = this.status?.playback;
    if (!frame || !playback?.loaded) {
      showMessage('No playback frame to save', { error: true });
      return;
    }
    const stem = safeStem(this.opened ? fileName(this.opened.eventFilePath) : 'playback');
    const blob = await attempt(() => snapshotBlob(this.canvas), 'Saving the snapshot');
    if (blob) download(blob, `quorvel-${stem}-${timeTag(frame.timestampUs - playback.startTimestampUs)}.png`);
  }

  // ---- what the server reports --------------------------------------------

  async loadTimeline(generation) {
    const answer = await attempt(() => getJson('/api/playback/timeline'), 'Reading the timeline');
    if (!answer || answer.generation !== generation || generation !== this.generation) return;
    const playback = this.status?.playback;
    this.timelineData = {
      startUs: playback?.startTimestampUs ?? 0,
      endUs: playback?.endTimestampUs ?? 0,
      sliceEndUs: answer.sliceEndUs,
      sliceEventCount: answer.sliceEventCount,
      triggers: answer.triggers,
    };
    this.timeline.setTimeline(this.timelineData);
    byId('timeline-canvas').dataset.slices = String(answer.sliceEndUs.length);
    byId('timeline-start').textContent = '0 s';
    byId('timeline-start').title = absoluteTitle(this.timelineData.startUs);
    byId('timeline-end').textContent = formatSeconds(this.timelineData.endUs - this.timelineData.startUs);
    byId('timeline-end').title = absoluteTitle(this.timelineData.endUs);
    // The file's rate comes from the timeline: show it now, not at the next
    // poll.
    if (this.status) this.render(this.status.playback, Boolean(this.status.opening?.opening));
  }

  showFrame(frame) {
    this.needsFrame = false;
    if (!frame) return;
    const playback = this.status?.playback;
    if (!playback?.loaded) return;
    byId('playback-placeholder').hidden = true;
    this.canvas.dataset.sequence = String(frame.sequence);
    const info = byId('playback-frame-info');
    info.textContent = `frame ${frame.sequence} · ${formatSeconds(frame.timestampUs - playback.startTimestampUs)}`;
    info.title = absoluteTitle(frame.timestampUs);
    info.dataset.timestampUs = String(frame.timestampUs);
    this.advanceClip(frame.timestampUs, false);
  }

  // Nothing of an unloaded file may stay on the page: its name, its frame,
  // its label, its timeline and its marks.
  forgetFile() {
    this.opened = null;
    this.timelineData = null;
    this.stream.forget();
    this.canvas.dataset.sequence = '0';
    const info = byId('playback-frame-info');
    info.textContent = '';
    info.title = '';
    this.timeline.setTimeline(null);
    byId('timeline-canvas').dataset.slices = '0';
    for (const id of ['timeline-start', 'timeline-end']) {
      byId(id).textContent = '';
      byId(id).title = '';
    }
    this.setMarks({ inUs: null, outUs: null });
  }

  renderOpening(opening) {
    const box = byId('opening-state');
    if (opening && opening.opening) {
      box.hidden = false;
      box.className = 'opening';
      const size = opening.sizeBytes === null ? '' : ` (${formatBytes(opening.sizeBytes)})`;
      box.replaceChildren(Object.assign(document.createElement('span'), { className: 'spinner' }),
        document.createTextNode(`Opening ${fileName(opening.eventFilePath)}${size} … ${(opening.elapsedMs / 1000).toFixed(1)} s`));
    } else if (opening && opening.error && opening.id !== this.hiddenJobId) {
      box.hidden = false;
      box.className = 'opening failed';
      const kept = this.opened && this.status?.playback?.loaded ? `${fileName(this.opened.eventFilePath)} is still loaded.` : 'No file is loaded now.';
      box.replaceChildren(Object.assign(document.createElement('strong'), { textContent: opening.error }),
        Object.assign(document.createElement('span'), { className: 'opening-after', textContent: kept }));
      box.title = opening.addonError ? `the addon said: ${opening.addonError}` : opening.eventFilePath;
    } else {
      box.hidden = true;
    }
    byId('playback-open').disabled = Boolean(opening?.opening);
  }

  update(status) {
    this.status = status;
    const opening = status.opening;
    byId('playback-open').disabled = Boolean(opening?.opening);
    if (!opening?.opening && status.playback) {
      if (status.playbackGeneration !== this.generation) {
        this.generation = status.playbackGeneration;
        this.forgetFile();
        if (status.playbackFile) {
          this.opened = status.playbackFile;
          this.needsFrame = true;
          this.loadTimeline(this.generation);
        }
      } else if (!status.playback.loaded && this.opened) {
        this.forgetFile();
      } else if (status.playbackFile && !this.opened) {
        this.opened = status.playbackFile;
      }
    }
    this.renderOpening(opening);
    const playback = status.playback;
    if (playback && playback.currentTimestampUs !== this.lastCurrentUs) {
      this.lastCurrentUs = playback.currentTimestampUs;
      this.needsFrame = true;
    }
    if (this.clip && playback) {
      if (!playback.loaded) this.finishClip({ cancelled: true });
      else if (playback.finished || (!playback.playing && !this.clip.finishing && playback.currentTimestampUs >= this.clip.outUs)) this.advanceClip(playback.currentTimestampUs, true);
    }
    this.render(playback, Boolean(opening?.opening));
  }

  render(playback, opening) {
    const loaded = Boolean(playback?.loaded) && !opening;
    for (const id of ['playback-play', 'playback-stop', 'playback-step-back', 'playback-step-forward', 'playback-speed', 'playback-window']) {
      byId(id).disabled = !loaded || this.clip !== null;
    }
    byId('playback-snapshot').disabled = !loaded || !this.stream.lastFrame;
    const play = byId('playback-play');
    play.classList.toggle('playing', Boolean(playback?.playing));
    play.setAttribute('aria-label', playback?.playing ? 'Pause' : 'Play');
    this.renderClipTools();
    const fields = byId('playback-status');
    const set = (name, value, title = '') => {
      const element = fields.querySelector(`[data-field="${name}"]`);
      element.textContent = value;
      element.title = title;
    };
    if (!loaded) {
      byId('playback-placeholder').hidden = false;
      byId('playback-placeholder').textContent = opening ? 'Opening the file…' : 'Open an event file to play it';
      for (const name of ['file', 'position', 'progress', 'window', 'fileRate', 'eventsMeps', 'bandwidthMbps', 'shownFps', 'frameSize', 'eventCount']) set(name, '–');
      set('state', opening ? 'opening…' : stateWord(playback));
      byId('playback-position').textContent = '– / –';
      byId('playback-position').title = '';
      byId('playback-progress').value = 0;
      return;
    }
    const start = playback.startTimestampUs;
    const relative = playback.currentTimestampUs > start ? playback.currentTimestampUs - start : 0;
    const position = `${formatSeconds(relative)} / ${formatSeconds(playback.durationUs)}`;
    set('file', this.opened ? fileName(this.opened.eventFilePath) : '–', this.opened ? this.opened.eventFilePath : '');
    set('state', stateWord(playback));
    set('position', position, absoluteTitle(playback.currentTimestampUs));
    set('progress', `${(playback.progress * 100).toFixed(1)} %`);
    // The window drawn shrinks below the one asked for when drawing lags.
    const drawn = formatDuration(playback.effectiveAccumulationUs);
    const asked = formatDuration(playback.accumulationUs);
    set('window', drawn === asked ? drawn : `${drawn} (asked ${asked})`);
    const rate = fileEventRate(this.timelineData, playback.currentTimestampUs);
    set('fileRate', rate === null ? '–' : formatRate(rate / 1e6, 'Mev/s'), 'events per second of file time in the second around the position');
    fields.querySelector('[data-field="fileRate"]').dataset.eventsPerSecond = rate === null ? '' : String(rate);
    set('eventsMeps', formatRate(playback.eventsMeps, 'Mev/s'), 'events drawn in the frame shown, per frame period: depends on the speed and the window');
    set('bandwidthMbps', formatRate(playback.bandwidthMbps, 'MiB/s'));
    set('shownFps', `${this.stream.shownFps().toFixed(1)} fps`);
    set('frameSize', playback.frameWidth ? `${playback.frameWidth} × ${playback.frameHeight}` : '–');
    set('eventCount', this.opened ? formatCount(this.opened.eventCount) : '–');

    byId('playback-position').textContent = position;
    byId('playback-position').title = absoluteTitle(playback.currentTimestampUs);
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
    this.timeline.setPosition(playback.currentTimestampUs);
  }
}
