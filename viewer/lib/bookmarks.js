'use strict';
// Named bookmarks on a file's timeline, kept per file in the per-user cache
// folder (user_cache.js): one small JSON file per event file, named by a
// hash of the event file's absolute path, written whole to a temporary file
// and renamed into place. Without a cache folder (QUORVEL_CACHE_DIR=off) or
// when it cannot be written, bookmarks live as long as the server: they are
// a convenience, and losing them never costs a recording.
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');

const MAX_PER_FILE = 500;
const MAX_NAME_LENGTH = 80;
const MAX_STORE_BYTES = 1024 * 1024;

class BookmarkError extends Error {
  constructor(message) {
    super(message);
    this.status = 400;
  }
}

function nameProblem(name) {
  if (typeof name !== 'string' || name.trim() === '') return 'a bookmark needs a name';
  if (name.length > MAX_NAME_LENGTH) return `a bookmark's name is at most ${MAX_NAME_LENGTH} characters`;
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u001f\u007f]/.test(name)) return 'a bookmark\'s name cannot hold control characters';
  return null;
}

function cleanEntry(entry) {
  if (!entry || typeof entry.id !== 'string' || nameProblem(entry.name) || !Number.isFinite(entry.timestampUs) || entry.timestampUs < 0) return null;
  return { id: entry.id, name: entry.name, timestampUs: entry.timestampUs };
}

class BookmarkStore {
  // `folder`: where the files go, or null to keep them in memory only.
  constructor(folder) {
    this.folder = folder;
    this.memory = new Map(); // absolute path -> bookmarks, for files not (yet) kept on disk
  }

  get kept() {
    return this.folder !== null;
  }

  storeFileOf(file) {
    const key = crypto.createHash('sha256').update(path.resolve(file)).digest('hex').slice(0, 32);
    return path.join(this.folder, `${key}.json`);
  }

  // The bookmarks of `file`, in time order. A missing, damaged or foreign
  // store reads as none.
  list(file) {
    const absolute = path.resolve(file);
    if (this.memory.has(absolute)) return this.memory.get(absolute).map((entry) => ({ ...entry }));
    if (!this.folder) return [];
    let value;
    try {
      const store = this.storeFileOf(absolute);
      if (fs.statSync(store).size > MAX_STORE_BYTES) return [];
      value = JSON.parse(fs.readFileSync(store, 'utf8'));
    } catch {
      return [];
    }
    if (!value || value.file !== absolute || !Array.isArray(value.bookmarks)) return [];
    return value.bookmarks.map(cleanEntry).filter(Boolean).slice(0, MAX_PER_FILE).sort((a, b) => a.timestampUs - b.timestampUs);
  }

  save(file, bookmarks) {
    const absolute = path.resolve(file);
    const sorted = [...bookmarks].sort((a, b) => a.timestampUs - b.timestampUs);
    if (this.folder) {
      const store = this.storeFileOf(absolute);
      const partial = `${store}.${process.pid}.partial`;
      try {
        fs.mkdirSync(this.folder, { recursive: true });
        fs.writeFileSync(partial, `${JSON.stringify({ file: absolute, bookmarks: sorted }, null, 1)}\n`);
        fs.renameSync(partial, store);
        this.memory.delete(absolute);
        return sorted;
      } catch {
        fs.rmSync(partial, { force: true });
      }
    }
    this.memory.set(absolute, sorted);
    return sorted;
  }

  add(file, { name, timestampUs }) {
    const problem = nameProblem(name);
    if (problem) throw new BookmarkError(problem);
    if (!Number.isFinite(timestampUs) || timestampUs < 0) throw new BookmarkError('a bookmark needs a time (microseconds, 0 or more)');
    const bookmarks = this.list(file);
    if (bookmarks.length >= MAX_PER_FILE) throw new BookmarkError(`a file holds at most ${MAX_PER_FILE} bookmarks`);
    const bookmark = { id: crypto.randomBytes(6).toString('hex'), name: name.trim(), timestampUs: Math.round(timestampUs) };
    this.save(file, [...bookmarks, bookmark]);
    return bookmark;
  }

  rename(file, id, name) {
    const problem = nameProblem(name);
    if (problem) throw new BookmarkError(problem);
    const bookmarks = this.list(file);
    const bookmark = bookmarks.find((entry) => entry.id === id);
    if (!bookmark) throw new BookmarkError(`no bookmark ${id} on this file`);
    bookmark.name = name.trim();
    this.save(file, bookmarks);
    return bookmark;
  }

  remove(file, id) {
    const bookmarks = this.list(file);
    const kept = bookmarks.filter((entry) => entry.id !== id);
    if (kept.length === bookmarks.length) throw new BookmarkError(`no bookmark ${id} on this file`);
    this.save(file, kept);
  }
}

module.exports = { BookmarkStore, BookmarkError, MAX_PER_FILE, MAX_NAME_LENGTH };
