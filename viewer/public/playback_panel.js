// The playback view, put together: opening a file (off the server's main
// thread, with progress and, on failure, the reason), what the status says,
// the timeline, the frame canvas with its zoom, display choices and pixel
// inspector. Its parts live in their own modules: choosing a file
// (playback_files.js), the transport (playback_transport.js), clips
// (clip_export.js), bookmarks (bookmark_list.js) and snapshots
// (snapshots.js).
//
// Times are shown from the file's start, as h:mm:ss.mmm beyond a minute;
// a file in Unix time shows its UTC date and clock time as well.
import { getJson, post } from './api.js';
import { attempt, showMessage } from './messages.js';
import { formatBytes, formatCount, formatDuration, formatEventRate, formatRate, formatSpan, formatUtc, isAbsoluteTime } from './format.js';
import { FrameStream } from './frame_stream.js';
import { TimelineView } from './timeline_view.js';
import { fileEventRate } from './file_rate.js';
import { StageView } from './stage_view.js';
import { DisplayControls } from './display_controls.js';
import { PixelInspector } from './pixel_inspector.js';
import { PlaybackTransport } from './playback_transport.js';
import { PlaybackFiles } from './playback_files.js';
import { ClipExporter } from './clip_export.js';
import { FileAbout } from './file_about.js';
import { RangeSaver } from './range_saving.js';
import { BookmarkList } from './bookmark_list.js';
import { savePlaybackSnapshot } from './snapshots.js';
import { zoomKey } from './zoom_keys.js';

const byId = (id) => document.getElementById(id);
const LOG_SCALE_KEY = 'quorvel.timelineLog';
// How long after a command, a new position or a new window frames are
// fetched for, paused: longer than any read that a command waits for.
const FRAMES_WANTED_MS = 10000;
const fileName = (path) => path.split(/[\\/]/).pop();

function stateWord(playback) {
  if (!playback?.loaded) return 'no file';
  if (playback.playing) return 'playing';
  if (playback.paused) return 'paused';
  if (playback.finished) return 'finished';
  return 'stopped';
}

// A file time as the tooltips give it: the UTC date and time of a file in
// Unix time, else the file's own seconds.
function fileTimeTitle(us) {
  return isAbsoluteTime(us) ? `file time ${formatUtc(us, { digits: 6 })}` : `file time ${(us / 1e6).toFixed(6)} s`;
}

export class PlaybackPanel {
  constructor({ isVisible }) {
    this.isVisible = isVisible;
    this.status = null;
    this.generation = -1;
    this.opened = null; // the file the addon holds, as the server described it
    this.timelineData = null;
    // Until when frames are fetched while paused (performance.now() ms): a
    // command's frame may come well after the command when the read is slow.
    this.framesWantedUntilMs = 0;
    this.lastCurrentUs = null;
    this.lastAccumulationUs = null;
    this.hiddenJobId = undefined; // the opening whose failure message was put away; undefined until the first status
    this.canvas = byId('playback-canvas');
    this.stream = new FrameStream('playback', this.canvas, {
      wanted: () => this.isVisible() && Boolean(this.status?.playback?.loaded) && (this.status.playback.playing || performance.now() < this.framesWantedUntilMs || this.clips.exporting),
      onFrame: (frame) => this.showFrame(frame),
    });
    this.timeline = new TimelineView(byId('timeline-canvas'), { onSeek: (us, how) => this.transport.seek(us, how), hoverOutput: byId('timeline-hover') });
    this.transport = new PlaybackTransport(this);
    this.files = new PlaybackFiles({ open: (path) => this.open(path) });
    this.clips = new ClipExporter(this);
    this.rangeSaver = new RangeSaver(this);
    this.about = new FileAbout();
    this.bookmarks = new BookmarkList(this);
    this.stage = new StageView(byId('playback-stage'), this.canvas, { label: byId('playback-zoom'), resetButton: byId('playback-zoom-reset') });
    byId('playback-zoom-in').addEventListener('click', () => this.stage.zoomIn());
    byId('playback-zoom-out').addEventListener('click', () => this.stage.zoomOut());
    this.display = new DisplayControls('playback', this.stream.view);
    this.inspector = new PixelInspector({
      stage: byId('playback-stage'),
      view: this.stage,
      canvas: this.stream.view,
      output: byId('playback-pixel'),
      eventWindow: () => this.shownWindow(),
      describeTime: (us) => this.describeTime(us),
    });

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
    byId('playback-snapshot').addEventListener('click', () => this.snapshot());
    this.files.refresh();
  }

  playback() {
    return this.status?.playback ?? null;
  }

  busy() {
    return this.clips.exporting;
  }

  fileName() {
    return this.opened ? fileName(this.opened.eventFilePath) : null;
  }

  refreshFiles() {
    return this.files.refresh();
  }

  // A file time as the page shows it: the UTC clock for files in Unix time,
  // else the time from the file's start.
  describeTime(us) {
    const start = this.playback()?.startTimestampUs ?? 0;
    return isAbsoluteTime(start) ? formatUtc(us) : formatSpan(us - start);
  }

  // The span of file time the frame shown was drawn from, while the file
  // stands still: the window that ends at the frame's time.
  shownWindow() {
    const playback = this.playback();
    const frame = this.stream.lastFrame;
    if (!playback?.loaded || playback.playing || !frame) return null;
    return { fromUs: Math.max(playback.startTimestampUs, frame.timestampUs - playback.effectiveAccumulationUs), toUs: frame.timestampUs };
  }

  seek(us) {
    this.transport.seek(us, { final: true });
  }

  // Keys of the playback view; true when `event` was one of them.
  key(event) {
    if (zoomKey(this.stage, event)) return true;
    const key = event.key.toLowerCase();
    if (key === 'i') this.clips.mark('inUs');
    else if (key === 'o') this.clips.mark('outUs');
    else if (key === 'b') this.bookmarks.add();
    else return this.transport.key(event);
    return true;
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
    if (this.clips.exporting) await this.clips.finish({ cancelled: true });
    await attempt(() => post('/api/playback/open', { path }), 'Opening the file');
    this.onCommand();
  }

  async command(path, body, what) {
    const answer = await attempt(() => post(path, body), what);
    this.wantFrames();
    this.onCommand();
    return answer;
  }

  onCommand() {}

  // Fetches the frames that come in the next seconds, paused or not: the
  // frame a command asked for follows it, however long its read takes, and
  // a frame that was on its way may come first.
  wantFrames() {
    this.framesWantedUntilMs = performance.now() + FRAMES_WANTED_MS;
  }

  waitForFrameAt(us, timeoutMs = 3000) {
    const deadline = performance.now() + timeoutMs;
    return new Promise((resolve) => {
      const check = () => {
        const frame = this.stream.lastFrame;
        if ((frame && frame.timestampUs >= us) || performance.now() > deadline) resolve();
        else setTimeout(check, 20);
      };
      this.wantFrames();
      check();
    });
  }

  snapshot() {
    const playback = this.playback();
    return savePlaybackSnapshot({ canvas: this.canvas, frame: playback?.loaded ? this.stream.lastFrame : null, startUs: playback?.loaded ? playback.startTimestampUs : null, fileName: this.fileName() });
  }

  // ---- what the server reports --------------------------------------------

  async loadTimeline(generation) {
    const answer = await attempt(() => getJson('/api/playback/timeline'), 'Reading the timeline');
    if (!answer || answer.generation !== generation || generation !== this.generation) return;
    const playback = this.playback();
    this.timelineData = {
      startUs: playback?.startTimestampUs ?? 0,
      endUs: playback?.endTimestampUs ?? 0,
      sliceEndUs: answer.sliceEndUs,
      sliceEventCount: answer.sliceEventCount,
      triggers: answer.triggers,
    };
    this.timeline.setTimeline(this.timelineData);
    byId('timeline-canvas').dataset.slices = String(answer.sliceEndUs.length);
    const { startUs, endUs } = this.timelineData;
    const absolute = isAbsoluteTime(startUs);
    byId('timeline-start').textContent = absolute ? formatUtc(startUs) : '0 s';
    byId('timeline-start').title = fileTimeTitle(startUs);
    byId('timeline-end').textContent = absolute ? `${formatUtc(endUs)} (${formatSpan(endUs - startUs)})` : formatSpan(endUs - startUs);
    byId('timeline-end').title = fileTimeTitle(endUs);
    // The file's rate comes from the timeline: show it now, not at the next
    // poll.
    if (this.status) this.render();
  }

  showFrame(frame) {
    if (!frame) return;
    const playback = this.playback();
    if (!playback?.loaded) return;
    byId('playback-placeholder').hidden = true;
    this.canvas.dataset.sequence = String(frame.sequence);
    this.canvas.dataset.framesDrawn = String(this.stream.framesDrawn);
    const info = byId('playback-frame-info');
    info.textContent = `frame ${frame.sequence} · ${this.describeTime(frame.timestampUs)}`;
    info.title = fileTimeTitle(frame.timestampUs);
    info.dataset.timestampUs = String(frame.timestampUs);
    this.inspector.refresh();
    this.clips.advance(frame.timestampUs, false);
  }

  // Nothing of an unloaded file may stay on the page: its name, its frame,
  // its label, its timeline, its marks and its bookmarks.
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
    this.clips.setMarks({ inUs: null, outUs: null });
    this.bookmarks.load(null);
    this.about.load(null);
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
      const kept = this.opened && this.playback()?.loaded ? `${fileName(this.opened.eventFilePath)} is still loaded.` : 'No file is loaded now.';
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
    // A failure that was over before this page first asked belongs to
    // another page (or an earlier visit): it is not shown here.
    if (this.hiddenJobId === undefined) this.hiddenJobId = opening && !opening.opening ? opening.id : null;
    byId('playback-open').disabled = Boolean(opening?.opening);
    if (!opening?.opening && status.playback) {
      if (status.playbackGeneration !== this.generation) {
        this.generation = status.playbackGeneration;
        this.forgetFile();
        if (status.playbackFile) {
          this.opened = status.playbackFile;
          this.wantFrames();
          this.loadTimeline(this.generation);
          this.bookmarks.load(this.opened.eventFilePath);
          this.about.load(this.opened.eventFilePath);
          this.files.refresh();
        }
      } else if (!status.playback.loaded && this.opened) {
        this.forgetFile();
      } else if (status.playbackFile && !this.opened) {
        this.opened = status.playbackFile;
        this.bookmarks.load(this.opened.eventFilePath);
        this.about.load(this.opened.eventFilePath);
      }
    }
    this.renderOpening(opening);
    const playback = status.playback;
    // A new position or window, from this page or another, is drawn anew:
    // paused, no frame comes unless asked for.
    if (playback && (playback.currentTimestampUs !== this.lastCurrentUs || playback.accumulationUs !== this.lastAccumulationUs)) {
      this.lastCurrentUs = playback.currentTimestampUs;
      this.lastAccumulationUs = playback.accumulationUs;
      this.wantFrames();
    }
    this.clips.follow(playback);
    this.render();
  }

  render() {
    const playback = this.playback();
    const opening = Boolean(this.status?.opening?.opening);
    const loaded = Boolean(playback?.loaded) && !opening;
    this.transport.render(playback, loaded);
    byId('playback-snapshot').disabled = !loaded || !this.stream.lastFrame;
    this.clips.render();
    this.rangeSaver.render();
    this.bookmarks.render();
    const fields = byId('playback-status');
    const set = (name, value, title = '') => {
      const element = fields.querySelector(`[data-field="${name}"]`);
      element.textContent = value;
      element.title = title;
    };
    if (!loaded) {
      byId('playback-placeholder').hidden = false;
      byId('playback-placeholder').textContent = opening ? 'Opening the file…' : 'Open an event file to play it';
      for (const name of ['file', 'position', 'fileTime', 'progress', 'window', 'fileRate', 'eventsMeps', 'bandwidthMbps', 'shownFps', 'frameSize', 'eventCount']) set(name, '–');
      set('state', opening ? 'opening…' : stateWord(playback));
      byId('playback-position').textContent = '– / –';
      byId('playback-position').title = '';
      byId('playback-progress').value = 0;
      return;
    }
    const start = playback.startTimestampUs;
    const relative = playback.currentTimestampUs > start ? playback.currentTimestampUs - start : 0;
    const position = `${formatSpan(relative)} / ${formatSpan(playback.durationUs)}`;
    const absolute = isAbsoluteTime(start);
    set('file', this.opened ? fileName(this.opened.eventFilePath) : '–', this.opened ? this.opened.eventFilePath : '');
    set('state', stateWord(playback));
    set('position', position, fileTimeTitle(playback.currentTimestampUs));
    set('fileTime', absolute ? formatUtc(playback.currentTimestampUs, { digits: 6 }) : `${(playback.currentTimestampUs / 1e6).toFixed(6)} s`,
      absolute ? 'the file counts Unix time: its date and clock time in UTC' : 'the file counts time from its own start');
    set('progress', `${(playback.progress * 100).toFixed(1)} %`);
    // The window drawn shrinks below the one asked for when drawing lags.
    const drawn = formatDuration(playback.effectiveAccumulationUs);
    const asked = formatDuration(playback.accumulationUs);
    set('window', drawn === asked ? drawn : `${drawn} (asked ${asked})`);
    const rate = fileEventRate(this.timelineData, playback.currentTimestampUs);
    set('fileRate', rate === null ? '–' : formatEventRate(rate), 'events per second of file time in the second around the position');
    fields.querySelector('[data-field="fileRate"]').dataset.eventsPerSecond = rate === null ? '' : String(rate);
    set('eventsMeps', formatEventRate(playback.eventsMeps * 1e6), 'events drawn in the frame shown, per frame period: depends on the speed and the window');
    set('bandwidthMbps', formatRate(playback.bandwidthMbps, 'MiB/s'));
    set('shownFps', `${this.stream.shownFps().toFixed(1)} fps`);
    set('frameSize', playback.frameWidth ? `${playback.frameWidth} × ${playback.frameHeight}` : '–');
    set('eventCount', this.opened ? formatCount(this.opened.eventCount) : '–');

    byId('playback-position').textContent = position;
    byId('playback-position').title = fileTimeTitle(playback.currentTimestampUs);
    byId('playback-position').dataset.currentUs = String(playback.currentTimestampUs);
    byId('playback-progress').value = playback.progress;
    this.timeline.setPosition(playback.currentTimestampUs);
  }
}
