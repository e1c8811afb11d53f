// Bookmarks of the loaded file: named positions kept by the server per file
// (in the per-user cache folder), shown on the timeline and in a list where
// each one seeks there, becomes the clip's in or out mark, is renamed or
// removed.
import { getJson, post } from './api.js';
import { attempt } from './messages.js';

const byId = (id) => document.getElementById(id);

export class BookmarkList {
  // `panel` gives `playback()`, `seek(us)`, `describeTime(us)`, `clips`
  // (the ClipExporter) and `timeline`.
  constructor(panel) {
    this.panel = panel;
    this.bookmarks = [];
    this.kept = true;
    this.file = null;
    byId('bookmark-add').addEventListener('click', () => this.add());
    byId('bookmark-name').addEventListener('keydown', (event) => {
      if (event.key === 'Enter') this.add();
    });
  }

  async load(file) {
    this.file = file;
    if (!file) {
      this.show({ bookmarks: [], kept: true });
      return;
    }
    const answer = await attempt(() => getJson('/api/bookmarks'), 'Reading the bookmarks');
    if (answer && answer.file === this.file) this.show(answer);
  }

  show({ bookmarks, kept }) {
    this.bookmarks = bookmarks;
    this.kept = kept;
    this.panel.timeline.setBookmarks(bookmarks);
    this.render();
  }

  // A bookmark at the position, named by the field or by its time.
  async add() {
    const playback = this.panel.playback();
    if (!playback?.loaded) return;
    const field = byId('bookmark-name');
    const timestampUs = playback.currentTimestampUs;
    const name = field.value.trim() || this.panel.describeTime(timestampUs);
    const answer = await attempt(() => post('/api/bookmarks/add', { name, timestampUs }), 'Adding the bookmark');
    if (!answer) return;
    field.value = '';
    this.show(answer);
  }

  async rename(bookmark) {
    // eslint-disable-next-line no-alert
    const name = window.prompt('Name of the bookmark', bookmark.name);
    if (name === null || name.trim() === '' || name === bookmark.name) return;
    const answer = await attempt(() => post('/api/bookmarks/rename', { id: bookmark.id, name }), 'Renaming the bookmark');
    if (answer) this.show(answer);
  }

  async remove(bookmark) {
    const answer = await attempt(() => post('/api/bookmarks/remove', { id: bookmark.id }), 'Removing the bookmark');
    if (answer) this.show(answer);
  }

  render() {
    const loaded = Boolean(this.panel.playback()?.loaded) && this.file !== null;
    byId('bookmark-add').disabled = !loaded;
    byId('bookmark-name').disabled = !loaded;
    const list = byId('bookmark-list');
    list.replaceChildren(...this.bookmarks.map((bookmark) => {
      const item = document.createElement('li');
      item.dataset.id = bookmark.id;
      item.dataset.timestampUs = String(bookmark.timestampUs);
      const go = Object.assign(document.createElement('button'), { type: 'button', className: 'bookmark-go', title: 'Go to this bookmark' });
      go.append(
        Object.assign(document.createElement('span'), { className: 'bookmark-time mono', textContent: this.panel.describeTime(bookmark.timestampUs) }),
        Object.assign(document.createElement('span'), { className: 'bookmark-name', textContent: bookmark.name }),
      );
      go.addEventListener('click', () => this.panel.seek(bookmark.timestampUs));
      const tool = (text, title, action, className) => {
        const button = Object.assign(document.createElement('button'), { type: 'button', className: `small ${className}`, textContent: text, title });
        button.addEventListener('click', action);
        return button;
      };
      item.append(
        go,
        tool('in', 'Make it the clip\'s start', () => this.panel.clips.mark('inUs', bookmark.timestampUs), 'bookmark-in'),
        tool('out', 'Make it the clip\'s end', () => this.panel.clips.mark('outUs', bookmark.timestampUs), 'bookmark-out'),
        tool('✎', 'Rename', () => this.rename(bookmark), 'bookmark-rename'),
        tool('×', 'Remove', () => this.remove(bookmark), 'bookmark-remove'),
      );
      return item;
    }));
    const notes = [];
    if (loaded && this.bookmarks.length === 0) notes.push('No bookmarks on this file yet.');
    if (!this.kept) notes.push('Bookmarks are not kept after the viewer stops (QUORVEL_CACHE_DIR=off).');
    byId('bookmark-note').textContent = notes.join(' ');
  }
}
