// The viewer page: two views (live camera, playback) over one status poll.
import { getJson } from './api.js';
import { LivePanel } from './live_panel.js';
import { PlaybackPanel } from './playback_panel.js';

const STATUS_INTERVAL_MS = 250;
const byId = (id) => document.getElementById(id);

let currentView = 'live';
const isVisible = (view) => () => currentView === view && document.visibilityState === 'visible';

const playback = new PlaybackPanel({ isVisible: isVisible('playback') });
const live = new LivePanel({ isVisible: isVisible('live'), onRecordingStopped: () => playback.refreshFiles() });

function showView(view) {
  currentView = view;
  for (const section of document.querySelectorAll('.view')) section.hidden = section.dataset.view !== view;
  for (const tab of document.querySelectorAll('.tabs [data-view]')) tab.setAttribute('aria-selected', String(tab.dataset.view === view));
  if (view === 'playback') playback.refreshFiles();
  document.body.dataset.view = view;
}
for (const tab of document.querySelectorAll('.tabs [data-view]')) tab.addEventListener('click', () => showView(tab.dataset.view));

let polling = false;
let pollAgain = false;
async function pollStatus() {
  if (polling) {
    pollAgain = true;
    return;
  }
  polling = true;
  const indicator = byId('server-state');
  try {
    const status = await getJson('/api/status');
    indicator.dataset.state = 'ok';
    indicator.textContent = 'server connected';
    live.update(status);
    playback.update(status);
  } catch (error) {
    indicator.dataset.state = 'down';
    indicator.textContent = `server unreachable`;
    indicator.title = error.message;
  } finally {
    polling = false;
    if (pollAgain) {
      pollAgain = false;
      pollStatus();
    }
  }
}

live.onCommand = pollStatus;
playback.onCommand = pollStatus;
setInterval(pollStatus, STATUS_INTERVAL_MS);
pollStatus();
showView('live');
