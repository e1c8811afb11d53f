// The colour maps for polarity frames: what "no event", polarity 0 and
// polarity 1 look like. The choice is kept in localStorage and shared by the
// live and playback canvases, their legends and the exported snapshots.
const STORAGE_KEY = 'quorvel.colourMap';

export const COLOUR_MAPS = {
  classic: { label: 'Amber / blue', title: 'amber and blue on grey', none: '#5a5e64', off: '#2a7fff', on: '#ffc93c' },
  // Okabe and Ito's orange and sky blue stay apart for every common kind of
  // colour blindness; black behind them keeps both bright.
  'colour-blind-safe': { label: 'Colour-blind safe', title: 'orange and sky blue on black, told apart with any common colour blindness', none: '#000000', off: '#56b4e9', on: '#e69f00' },
  // For print: events in ink, polarity 0 lighter than polarity 1.
  'black-on-white': { label: 'Black on white', title: 'black and grey on white, for print', none: '#ffffff', off: '#8c8c8c', on: '#000000' },
};
export const DEFAULT_COLOUR_MAP = 'classic';

const listeners = new Set();
let current = DEFAULT_COLOUR_MAP;
try {
  const stored = localStorage.getItem(STORAGE_KEY);
  if (stored && COLOUR_MAPS[stored]) current = stored;
} catch {
  // Storage may be off; the default map is used.
}

export function currentColourMap() {
  return { name: current, ...COLOUR_MAPS[current] };
}

export function chooseColourMap(name) {
  if (!COLOUR_MAPS[name] || name === current) return;
  current = name;
  try {
    localStorage.setItem(STORAGE_KEY, name);
  } catch {
    // Not kept across visits, still used now.
  }
  for (const listener of listeners) listener(currentColourMap());
}

// Calls `listener(map)` now and whenever the map changes.
export function onColourMap(listener) {
  listeners.add(listener);
  listener(currentColourMap());
}
