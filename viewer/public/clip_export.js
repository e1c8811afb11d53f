// Clips: the in and out marks on the timeline (I, O, or a bookmark's), and
// the export of the stretch between them as a WebM video, recorded in the
// browser from the frame canvas while the server plays it.
import { post } from './api.js';
import { attempt, showMessage } from './messages.js';
import { formatBytes, formatSpan } from './format.js';
import { ClipRecorder, clipDurationFixAvailable, clipTypeSupported, download, safeStem, timeTag } from './frame_export.js';

const byId = (id) => document.getElementById(id);

export class ClipExporter {
  // `panel` gives `playback()`, `fileName()`, `command(path, body, what)`,
  // `waitForFrameAt(us)`, `canvas`, `timeline` and `render()`.
  constructor(panel) {
    this.panel = panel;
    this.marks = { inUs: null, outUs: null };
    this.clip = null; // { recorder, inUs, outUs, name } while a clip is exported
    byId('clip-mark-in').addEventListener('click', () => this.mark('inUs'));
    byId('clip-mark-out').addEventListener('click', () => this.mark('outUs'));
    byId('clip-clear').addEventListener('click', () => this.setMarks({ inUs: null, outUs: null }));
    byId('clip-export').addEventListener('click', () => (this.clip ? this.finish({ cancelled: true }) : this.export()));
  }

  get exporting() {
    return this.clip !== null;
  }

  // Sets mark `which` ('inUs' or 'outUs') at `us`, the position by default.
  mark(which, us = this.panel.playback()?.currentTimestampUs) {
    const playback = this.panel.playback();
    if (!playback?.loaded || this.clip || !Number.isFinite(us)) return;
    const marks = { ...this.marks, [which]: us };
    if (marks.inUs !== null && marks.outUs !== null && marks.inUs > marks.outUs) [marks.inUs, marks.outUs] = [marks.outUs, marks.inUs];
    this.setMarks(marks);
  }

  setMarks(marks) {
    this.marks = marks;
    this.panel.timeline.setMarks(marks);
    this.render();
  }

  render() {
    const playback = this.panel.playback();
    const loaded = Boolean(playback?.loaded);
    const start = playback?.startTimestampUs ?? 0;
    const { inUs, outUs } = this.marks;
    const shown = (us) => (us === null ? '…' : formatSpan(us - start));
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
    byId('clip-export').title = !clipTypeSupported()
      ? 'This browser cannot record WebM video'
      : clipDurationFixAvailable()
        ? 'Play between the marks and save it as a WebM video'
        : 'Play between the marks and save it as a WebM video (without its duration: the page could not load fix-webm-duration)';
    byId('clip-progress').hidden = !exporting;
  }

  // Plays from the in mark to the out mark while the canvas is recorded.
  async export() {
    const playback = this.panel.playback();
    const { inUs, outUs } = this.marks;
    if (!playback?.loaded || inUs === null || outUs === null || outUs <= inUs || this.clip) return;
    const stem = safeStem(this.panel.fileName() || 'clip');
    const start = playback.startTimestampUs;
    const name = `quorvel-clip-${stem}-${timeTag(inUs - start)}-${timeTag(outUs - start)}.webm`;
    const paused = await this.panel.command('/api/playback/state', { state: 'pause', positionUs: inUs }, 'Going to the clip\'s start');
    if (!paused) return;
    // The seek published the frame at the mark; draw it before recording.
    await this.panel.waitForFrameAt(inUs);
    let recorder;
    try {
      recorder = new ClipRecorder(this.panel.canvas);
    } catch (error) {
      showMessage(`Exporting the clip: ${error.message}`, { error: true });
      return;
    }
    this.clip = { recorder, inUs, outUs, name };
    byId('clip-progress').value = 0;
    this.panel.render();
    await this.panel.command('/api/playback/state', { state: 'play' }, 'Playing the clip');
  }

  advance(positionUs, finished) {
    const clip = this.clip;
    if (!clip) return;
    byId('clip-progress').value = Math.min(1, Math.max(0, (positionUs - clip.inUs) / (clip.outUs - clip.inUs)));
    if (positionUs >= clip.outUs || finished) this.finish({ cancelled: false });
  }

  // What the status says about the clip being exported.
  follow(playback) {
    if (!this.clip || !playback) return;
    if (!playback.loaded) this.finish({ cancelled: true });
    else if (playback.finished || (!playback.playing && !this.clip.finishing && playback.currentTimestampUs >= this.clip.outUs)) this.advance(playback.currentTimestampUs, true);
  }

  async finish({ cancelled }) {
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
    this.panel.render();
    this.panel.onCommand();
    if (cancelled || !blob) return;
    if (blob.size === 0) {
      showMessage('The clip came out empty', { error: true });
      return;
    }
    download(blob, clip.name);
    showMessage(`Saved ${clip.name} (${formatBytes(blob.size)}, ${(clip.recorder.durationMs / 1000).toFixed(1)} s)`);
  }
}
