'use strict';
// apt-get source needs source entries (deb-src), which a Debian machine
// often lacks: it has only the binary ones (deb). These are derived from the
// binary entries of Debian's own archives (a URI ending in /debian or
// /debian-security; other archives may publish no sources, and apt-get
// update would fail on them), the same suites and components, for an apt
// configuration of our own (debian_packages.js): the system's files are only
// read. Both of apt's formats are read: deb822 stanzas (*.sources:
// "Types: deb", "URIs: ...") and one-line entries (sources.list, *.list:
// "deb [options] URI suite ...").

// The stanzas of a deb822 file: runs of lines between blank lines, comments
// left out; a continuation line (starting with a blank) stays with its field.
function stanzas(text) {
  const found = [];
  let current = [];
  for (const line of text.split('\n')) {
    if (line.trim() === '') {
      if (current.length > 0) found.push(current);
      current = [];
    } else if (!line.startsWith('#')) {
      current.push(line);
    }
  }
  if (current.length > 0) found.push(current);
  return found;
}

function field(stanza, name) {
  const line = stanza.find((l) => new RegExp(`^${name}:`, 'i').test(l));
  return line ? line.slice(line.indexOf(':') + 1).trim() : null;
}

const DEBIAN_ARCHIVE = /\/debian(-security)?\/?$/;

function isDeb822(file) {
  return file.endsWith('.sources');
}

// The deb822 text of source entries for every enabled binary entry of
// `files` ([{ file, text }], apt's source files), or '' when there is none.
function sourceEntriesFor(files) {
  const out = [];
  for (const { file, text } of files) {
    if (isDeb822(file)) {
      for (const stanza of stanzas(text)) {
        const types = (field(stanza, 'Types') || '').split(/\s+/);
        if (!types.includes('deb') || /^no$/i.test(field(stanza, 'Enabled') || '')) continue;
        const uris = (field(stanza, 'URIs') || '').split(/\s+/).filter((uri) => DEBIAN_ARCHIVE.test(uri));
        if (uris.length === 0) continue;
        out.push(stanza.map((line) => (/^Types:/i.test(line) ? 'Types: deb-src' : /^URIs:/i.test(line) ? `URIs: ${uris.join(' ')}` : line)).join('\n'));
      }
    } else {
      for (const line of text.split('\n')) {
        const match = /^\s*deb\s+(?:\[([^\]]*)\]\s+)?(\S+)\s+(\S+)\s*(.*)$/.exec(line);
        if (!match) continue;
        const [, options, uri, suite, components] = match;
        if (!DEBIAN_ARCHIVE.test(uri)) continue;
        const entry = ['Types: deb-src', `URIs: ${uri}`, `Suites: ${suite}`];
        if (components.trim()) entry.push(`Components: ${components.trim()}`);
        const signedBy = /signed-by=(\S+)/.exec(options || '');
        if (signedBy) entry.push(`Signed-By: ${signedBy[1]}`);
        out.push(entry.join('\n'));
      }
    }
  }
  return out.length > 0 ? `${out.join('\n\n')}\n` : '';
}

module.exports = { sourceEntriesFor };
