// The playback transport: play and pause, stop, frame steps, seeks (from
// the timeline, Home and End), the speed (slider, [ and ]) and the window.
// Seeks are chained so that they reach the server in order; a drag pauses
// the file while it lasts and resumes playing at the release if it played.
import { formatDuration, formatSpeed } from './format.js';
import { showMessage } from './messages.js';

const byId = (id) => document.getElementById(id);
export const MIN_WINDOW_US = 1;
export const MAX_WINDOW_US = 5000000;
// The speeds [ and ] step through.
export const SPEED_STEPS = [0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 50, 100];
const CONTROLS = ['playback-play', 'playback-stop', 'playback-step-back', 'playback-step-forward', 'playback-speed', 'playback-window'];

export class PlaybackTransport {
  // `panel` gives `playback()` (the addon's playback status or null),
  // `command(path, body, what)` and `busy()` (a clip is being exported).
  constructor(panel) {
    this.panel = panel;
    this.seekChain = Promise.resolve();
    this.resumeAfterDrag = null;
    byId('playback-play').addEventListener('click', () => this.togglePlay());
    byId('playback-stop').addEventListener('click', () => panel.command('/api/playback/state', { state: 'stop' }, 'Stopping'));
    byId('playback-step-back').addEventListener('click', () => this.step(-1));
    byId('playback-step-forward').addEventListener('click', () => this.step(1));
    const speed = byId('playback-speed');
    speed.addEventListener('input', () => { byId('playback-speed-value').textContent = formatSpeed(10 ** Number(speed.value)); });
    speed.addEventListener('change', () => this.setSpeed(10 ** Number(speed.value)));
    const windowSlider = byId('playback-window');
    windowSlider.addEventListener('input', () => { byId('playback-window-value').textContent = formatDuration(this.windowFromSlider()); });
    windowSlider.addEventListener('change', () => panel.command('/api/playback/accumulation', { windowUs: this.windowFromSlider() }, 'Setting the window'));
  }

  windowFromSlider() {
    const value = Math.round(10 ** Number(byId('playback-window').value));
    return Math.min(MAX_WINDOW_US, Math.max(MIN_WINDOW_US, value));
  }

  togglePlay() {
    const playing = Boolean(this.panel.playback()?.playing);
    return this.panel.command('/api/playback/state', { state: playing ? 'pause' : 'play' }, playing ? 'Pausing' : 'Playing');
  }

  async step(direction) {
    const answer = await this.panel.command('/api/playback/step', { direction }, 'Stepping');
    if (answer && answer.stepped === false) showMessage('At the end of the file');
  }

  setSpeed(speed) {
    return this.panel.command('/api/playback/speed', { speed }, 'Setting the speed');
  }

  // ] and [: the next speed of SPEED_STEPS above or below the speed now.
  changeSpeed(direction) {
    const speed = this.panel.playback()?.speed ?? 1;
    const next = direction > 0 ? SPEED_STEPS.find((step) => step > speed * 1.0001) : [...SPEED_STEPS].reverse().find((step) => step < speed / 1.0001);
    if (next !== undefined) this.setSpeed(next);
  }

  seek(positionUs, { final }) {
    const playback = this.panel.playback();
    if (!playback?.loaded || this.panel.busy()) return;
    if (this.resumeAfterDrag === null) this.resumeAfterDrag = Boolean(playback.playing);
    const state = final && this.resumeAfterDrag ? 'play' : 'pause';
    if (final) this.resumeAfterDrag = null;
    const clamped = Math.min(playback.endTimestampUs, Math.max(playback.startTimestampUs, positionUs));
    this.seekChain = this.seekChain.then(() => this.panel.command('/api/playback/state', { state, positionUs: clamped }, 'Seeking'));
  }

  // Home: the first window. End: the last whole window, so that the frame
  // shows the file's last events rather than the empty end.
  goToEdge(which) {
    const playback = this.panel.playback();
    if (!playback?.loaded) return;
    const target = which === 'start' ? playback.startTimestampUs : Math.max(playback.startTimestampUs, playback.endTimestampUs - playback.accumulationUs);
    this.seek(target, { final: true });
  }

  // The transport's keys; true when `event` was one of them.
  key(event) {
    // A focused button or slider handles its own space and arrows (space
    // would click the button a second time).
    const ownControl = event.target.closest('input, button');
    if (event.key === 'Home') this.goToEdge('start');
    else if (event.key === 'End') this.goToEdge('end');
    else if (event.key === '[') this.changeSpeed(-1);
    else if (event.key === ']') this.changeSpeed(1);
    else if (event.key === ',') this.step(-1);
    else if (event.key === '.') this.step(1);
    else if (ownControl) return false;
    else if (event.key === ' ') this.togglePlay();
    else if (event.key === 'ArrowLeft') this.step(-1);
    else if (event.key === 'ArrowRight') this.step(1);
    else return false;
    return true;
  }

  render(playback, loaded) {
    for (const id of CONTROLS) byId(id).disabled = !loaded || this.panel.busy();
    const play = byId('playback-play');
    play.classList.toggle('playing', Boolean(playback?.playing));
    play.setAttribute('aria-label', playback?.playing ? 'Pause' : 'Play');
    if (!loaded) return;
    if (document.activeElement !== byId('playback-speed')) {
      byId('playback-speed').value = String(Math.log10(playback.speed));
      byId('playback-speed-value').textContent = formatSpeed(playback.speed);
    }
    if (document.activeElement !== byId('playback-window')) {
      byId('playback-window').value = String(Math.log10(Math.max(1, playback.accumulationUs)));
      byId('playback-window-value').textContent = formatDuration(playback.accumulationUs);
    }
  }
}
