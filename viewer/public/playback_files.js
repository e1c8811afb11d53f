// Choosing a file to play: by path, from the sample and the recordings,
// from the files opened lately, by browsing the folders the server offers
// (the recordings folder and those named with --files; never outside them),
// or by dropping a file on the playback view where the browser says where
// the file is.
import { getJson } from './api.js';
import { attempt, showMessage } from './messages.js';
import { formatBytes } from './format.js';

const byId = (id) => document.getElementById(id);
const ALL_FILES_KEY = 'quorvel.browseAll';

function fileButton(file, onOpen, { label = file.name, kind = null, meta = formatBytes(file.sizeBytes) } = {}) {
  const item = document.createElement('li');
  const button = document.createElement('button');
  button.type = 'button';
  button.title = file.path;
  button.dataset.path = file.path;
  const name = Object.assign(document.createElement('span'), { className: 'file-name' });
  if (kind) name.append(Object.assign(document.createElement('span'), { className: 'kind', textContent: kind }));
  name.append(label);
  button.append(name, Object.assign(document.createElement('span'), { className: 'file-meta', textContent: meta }));
  button.addEventListener('click', () => onOpen(file.path));
  item.append(button);
  return item;
}

// The path of a file dropped from a file manager, when the browser gives
// one: a file:// address among the dropped text (Chromium passes one from
// some file managers), or a `path` on the File (Electron and the like).
export function droppedPath(dataTransfer, platform = navigator.platform) {
  const file = dataTransfer.files && dataTransfer.files[0];
  if (file && typeof file.path === 'string' && file.path) return file.path;
  const list = dataTransfer.getData('text/uri-list') || dataTransfer.getData('text/plain') || '';
  const uri = list.split(/\r?\n/).map((line) => line.trim()).find((line) => line.startsWith('file://'));
  if (!uri) return null;
  try {
    const url = new URL(uri);
    if (url.hostname && url.hostname !== 'localhost') return null;
    const decoded = decodeURIComponent(url.pathname);
    return /^Win/.test(platform) && /^\/[A-Za-z]:/.test(decoded) ? decoded.slice(1).replace(/\//g, '\\') : decoded;
  } catch {
    return null;
  }
}

export class PlaybackFiles {
  // `open(path)` opens a file for playback.
  constructor({ open }) {
    this.open = open;
    this.browse = { root: 0, path: '' };
    this.listing = null;
    this.recent = [];
    byId('playback-open').addEventListener('click', () => this.open(byId('playback-path').value.trim()));
    byId('playback-path').addEventListener('keydown', (event) => {
      if (event.key === 'Enter') this.open(byId('playback-path').value.trim());
    });
    byId('playback-files-refresh').addEventListener('click', () => this.refresh());
    const all = byId('browse-all');
    try {
      all.checked = localStorage.getItem(ALL_FILES_KEY) === 'on';
    } catch {
      // Storage off: event files only, as by default.
    }
    all.addEventListener('change', () => {
      try {
        localStorage.setItem(ALL_FILES_KEY, all.checked ? 'on' : 'off');
      } catch {
        // Not kept; still applied.
      }
      this.renderListing();
    });
    byId('browse-root').addEventListener('change', () => this.browseTo(Number(byId('browse-root').value), ''));
    const view = byId('view-playback');
    view.addEventListener('dragover', (event) => {
      if (![...event.dataTransfer.types].some((type) => type === 'Files' || type === 'text/uri-list')) return;
      event.preventDefault();
      view.classList.add('dropping');
    });
    view.addEventListener('dragleave', (event) => {
      if (!view.contains(event.relatedTarget)) view.classList.remove('dropping');
    });
    view.addEventListener('drop', (event) => this.drop(event));
  }

  openPath(path) {
    byId('playback-path').value = path;
    this.open(path);
  }

  async refresh() {
    await Promise.all([this.refreshLists(), this.browseTo(this.browse.root, this.browse.path)]);
  }

  async refreshLists() {
    const answer = await attempt(() => getJson('/api/recordings'), 'Listing recordings');
    if (!answer) return;
    const path = byId('playback-path');
    if (!path.value && answer.files.length) path.value = answer.files[0].path;
    const open = (file) => this.openPath(file);
    const list = byId('playback-files');
    list.replaceChildren(...answer.files.map((file) => fileButton(file, open, { kind: file.kind === 'sample' ? 'sample' : null })));
    if (answer.files.length === 0) list.append(Object.assign(document.createElement('li'), { className: 'note', textContent: 'No recordings yet.' }));
    this.recent = answer.recentFiles || [];
    const recent = byId('recent-files');
    recent.replaceChildren(...this.recent.map((file) => fileButton(file, open)));
    if (this.recent.length === 0) recent.append(Object.assign(document.createElement('li'), { className: 'note', textContent: 'Files you open are listed here.' }));
  }

  // Lists folder `path` of browse root `root`; a refusal is shown where the
  // listing would be.
  async browseTo(root, path) {
    let answer;
    try {
      answer = await getJson(`/api/files?root=${encodeURIComponent(root)}&path=${encodeURIComponent(path)}`);
    } catch (error) {
      byId('browse-note').textContent = error.message;
      byId('browse-note').classList.add('refused');
      return;
    }
    byId('browse-note').classList.remove('refused');
    this.browse = { root: answer.root, path: answer.path };
    this.listing = answer;
    const select = byId('browse-root');
    select.replaceChildren(...answer.roots.map((entry) => Object.assign(new Option(`${entry.name} (${entry.folder})`, String(entry.index)), { title: entry.folder })));
    select.value = String(answer.root);
    this.renderListing();
  }

  renderListing() {
    const answer = this.listing;
    if (!answer) return;
    const crumbs = byId('browse-path');
    const names = answer.path ? answer.path.split('/') : [];
    const crumb = (text, target) => {
      const button = Object.assign(document.createElement('button'), { type: 'button', className: 'crumb', textContent: text });
      button.addEventListener('click', () => this.browseTo(answer.root, target));
      return button;
    };
    crumbs.replaceChildren(crumb(answer.roots[answer.root].name, ''), ...names.flatMap((name, i) => [document.createTextNode(' / '), crumb(name, names.slice(0, i + 1).join('/'))]));
    crumbs.title = answer.folder;
    const all = byId('browse-all').checked;
    const shown = answer.entries.filter((entry) => entry.kind === 'folder' || all || entry.eventFile);
    const items = [];
    if (names.length) {
      const up = { path: names.slice(0, -1).join('/'), name: '..' };
      items.push(this.folderItem(up, answer.root, 'up one folder'));
    }
    for (const entry of shown) {
      if (entry.kind === 'folder') items.push(this.folderItem(entry, answer.root));
      else items.push(fileButton({ ...entry, path: entry.file }, (file) => this.openPath(file)));
    }
    byId('browse-list').replaceChildren(...items);
    const hidden = answer.entries.length - shown.length;
    const notes = [];
    if (answer.missing) notes.push('This folder does not exist yet (it is made by the first recording).');
    else if (shown.length === 0) notes.push('Nothing to play here.');
    if (hidden > 0) notes.push(`${hidden} other file${hidden === 1 ? '' : 's'} (tick "all files" to see them).`);
    if (answer.truncated) notes.push('Only the first entries are listed.');
    byId('browse-note').textContent = notes.join(' ');
  }

  folderItem(entry, root, title = '') {
    const item = document.createElement('li');
    const button = Object.assign(document.createElement('button'), { type: 'button', className: 'folder', title: title || entry.path });
    button.dataset.folder = entry.path;
    button.append(Object.assign(document.createElement('span'), { className: 'file-name', textContent: `${entry.name}/` }));
    button.addEventListener('click', () => this.browseTo(root, entry.path));
    item.append(button);
    return item;
  }

  // A dropped file: opened by its path where the browser gives one; else
  // the file of that name and size among those listed, if there is exactly
  // one; else a note on what to do instead.
  drop(event) {
    event.preventDefault();
    byId('view-playback').classList.remove('dropping');
    const path = droppedPath(event.dataTransfer);
    if (path) {
      this.openPath(path);
      return;
    }
    const file = event.dataTransfer.files && event.dataTransfer.files[0];
    if (!file) return;
    const known = [
      ...this.recent,
      ...(this.listing ? this.listing.entries.filter((entry) => entry.kind === 'file').map((entry) => ({ ...entry, path: entry.file })) : []),
    ].filter((entry) => entry.name === file.name && entry.sizeBytes === file.size);
    const paths = [...new Set(known.map((entry) => entry.path))];
    if (paths.length === 1) {
      this.openPath(paths[0]);
      return;
    }
    const note = `This browser does not tell the page where a dropped file is (only its name, ${file.name}): type its path above, or find it under Browse (start the viewer with --files FOLDER to browse its folder).`;
    byId('drop-note').textContent = note;
    byId('drop-note').classList.add('refused');
    showMessage(note, { error: true, ms: 9000 });
  }
}
