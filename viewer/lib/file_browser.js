'use strict';
// The file browser's side on the server: the folders a person may look
// through (the recordings folder and those named with --files), and what is
// in them. A path is always a list of plain names below one of those
// folders, with the same rules as a recording's name: no separator inside a
// name, no "." or "..", no control character. What it leads to, after
// following links, must still lie inside that folder; anything else is
// refused, never listed.
const fs = require('fs');
const path = require('path');
const { isEventFileName } = require('./event_file_types');

// A folder of a million files must not cost a million stat calls and a
// page that never ends: the first entries in name order are listed, and the
// answer says that more exist.
const MAX_LISTED = 2000;

class BrowseError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

// The names of `relative` ("a/b/c", "" for the folder itself), or throws
// a BrowseError saying which name is not allowed.
function namesOf(relative) {
  if (relative === undefined || relative === null || relative === '') return [];
  if (typeof relative !== 'string') throw new BrowseError(400, 'the path must be text');
  if (relative.startsWith('/') || relative.startsWith('\\') || /^[A-Za-z]:/.test(relative)) {
    throw new BrowseError(403, `${relative} is outside the folders the viewer may browse: give a path below one of them`);
  }
  const names = relative.split('/');
  for (const name of names) {
    if (name === '' || name === '.' || name === '..') throw new BrowseError(403, `"${relative}" leaves the folder or names no file: each part must be a plain name (no "." or "..", no empty part)`);
    if (name.includes('\\')) throw new BrowseError(403, `"${relative}" holds a backslash: give the path with "/" between plain names`);
    // eslint-disable-next-line no-control-regex
    if (/[\u0000-\u001f\u007f]/.test(name)) throw new BrowseError(400, `"${relative}" holds a control character`);
  }
  return names;
}

function inside(root, candidate) {
  return candidate === root || candidate.startsWith(root.endsWith(path.sep) ? root : root + path.sep);
}

class FileBrowser {
  // `folders`: [{ name, folder }], the first being the recordings folder.
  constructor(folders) {
    this.roots = folders.map(({ name, folder }, index) => ({ index, name, folder: path.resolve(folder) }));
  }

  describeRoots() {
    return this.roots.map(({ index, name, folder }) => ({ index, name, folder }));
  }

  rootAt(index) {
    const number = Number(index ?? 0);
    const root = Number.isInteger(number) ? this.roots[number] : undefined;
    if (!root) throw new BrowseError(404, `no folder number ${index}: the viewer browses ${this.roots.length} folder${this.roots.length === 1 ? '' : 's'}`);
    return root;
  }

  // The real path of `relative` inside root `index`, checked to stay inside
  // it; null for a root folder that does not exist yet.
  resolve(index, relative) {
    const root = this.rootAt(index);
    const names = namesOf(relative);
    let rootReal;
    try {
      rootReal = fs.realpathSync(root.folder);
    } catch {
      if (names.length === 0) return { root, real: null, names };
      throw new BrowseError(404, `${root.folder} does not exist`);
    }
    let real;
    try {
      real = fs.realpathSync(path.join(rootReal, ...names));
    } catch {
      throw new BrowseError(404, `there is nothing at ${names.join('/')} in ${root.folder}`);
    }
    if (!inside(rootReal, real)) throw new BrowseError(403, `${names.join('/')} leads outside ${root.folder} (through a link): the viewer browses only inside its folders`);
    return { root, real, names, rootReal };
  }

  // What the folder `relative` of root `index` holds: folders first, then
  // files, each in name order; dot files are left out, and so are links
  // that lead out of the root.
  list(index, relative) {
    const { root, real, names, rootReal } = this.resolve(index, relative);
    const answer = { roots: this.describeRoots(), root: root.index, path: names.join('/'), folder: real || root.folder, entries: [], truncated: false };
    if (real === null) {
      answer.missing = true;
      return answer;
    }
    let stat;
    try {
      stat = fs.statSync(real);
    } catch (error) {
      throw new BrowseError(404, `${real} cannot be read: ${error.message}`);
    }
    if (!stat.isDirectory()) throw new BrowseError(400, `${names.join('/')} is a file, not a folder`);
    let dirents;
    try {
      dirents = fs.readdirSync(real, { withFileTypes: true });
    } catch (error) {
      throw new BrowseError(403, `${real} cannot be listed: ${error.code === 'EACCES' ? 'permission denied' : error.message}`);
    }
    const visible = dirents.filter((entry) => !entry.name.startsWith('.')).sort((a, b) => a.name.localeCompare(b.name, 'en', { numeric: true }));
    const entries = [];
    for (const entry of visible) {
      if (entries.length >= MAX_LISTED) {
        answer.truncated = true;
        break;
      }
      const full = path.join(real, entry.name);
      let target = full;
      if (entry.isSymbolicLink()) {
        try {
          target = fs.realpathSync(full);
        } catch {
          continue; // a dangling link leads nowhere
        }
        if (!inside(rootReal, target)) continue;
      }
      let info;
      try {
        info = fs.statSync(target);
      } catch {
        continue;
      }
      const relativePath = [...names, entry.name].join('/');
      if (info.isDirectory()) entries.push({ name: entry.name, kind: 'folder', path: relativePath });
      else if (info.isFile()) {
        entries.push({ name: entry.name, kind: 'file', path: relativePath, file: target, sizeBytes: info.size, modifiedMs: info.mtimeMs, eventFile: isEventFileName(entry.name) });
      }
    }
    entries.sort((a, b) => (a.kind === b.kind ? 0 : a.kind === 'folder' ? -1 : 1));
    answer.entries = entries;
    return answer;
  }
}

module.exports = { FileBrowser, BrowseError, MAX_LISTED };
