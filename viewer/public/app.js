// The viewer page: two views (live camera, playback) over one status poll,
// the colour map, and the keys that work everywhere.
import { getJson } from './api.js';
import { LivePanel } from './live_panel.js';
import { PlaybackPanel } from './playback_panel.js';
import { COLOUR_MAPS, chooseColourMap, onColourMap } from './colour_maps.js';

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

// The colour map: chosen here, used by both canvases and the legends.
const mapSelect = byId('colour-map');
mapSelect.replaceChildren(...Object.entries(COLOUR_MAPS).map(([name, map]) => Object.assign(new Option(map.label, name), { title: map.title })));
mapSelect.addEventListener('change', () => chooseColourMap(mapSelect.value));
onColourMap((map) => {
  mapSelect.value = map.name;
  mapSelect.title = map.title;
  const root = document.documentElement.style;
  root.setProperty('--frame-bg', map.none);
  root.setProperty('--frame-on', map.on);
  root.setProperty('--frame-off', map.off);
  document.body.dataset.colourMap = map.name;
});

// The shortcut help.
const help = byId('help');
function showHelp(shown) {
  help.hidden = !shown;
  if (shown) byId('help-close').focus();
}
byId('help-open').addEventListener('click', () => showHelp(true));
byId('help-close').addEventListener('click', () => showHelp(false));
help.addEventListener('click', (event) => {
  if (event.target === help) showHelp(false);
});

document.addEventListener('keydown', (event) => {
  if (event.ctrlKey || event.metaKey || event.altKey) return;
  if (event.key === 'Escape' && !help.hidden) {
    showHelp(false);
    event.preventDefault();
    return;
  }
  if (event.target.closest('input[type="text"], input[type="number"], select, textarea')) return;
  if (event.key === '?') showHelp(help.hidden);
  else if (!help.hidden) {
    // While the help is up, no key reaches the views behind it.
    event.stopPropagation();
    return;
  }
  else if (event.key === '1') showView('live');
  else if (event.key === '2') showView('playback');
  else if (event.key.toLowerCase() === 's' && !event.shiftKey) (currentView === 'live' ? live : playback).snapshot();
  else if (!(currentView === 'live' ? live : playback).key(event)) return;
  event.preventDefault();
}, { capture: true });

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
