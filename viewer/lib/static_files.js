'use strict';
// The page's own files, and nothing else: no directory listing, no path that
// leaves the public folder (after decoding and after following links), only
// known file types.
const fs = require('fs');
const path = require('path');

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
};

// The absolute path of the file that `urlPath` names inside `publicDir`, or
// null when it names nothing servable. `urlPath` is the raw path of the
// request (before the query), still percent-encoded.
function resolvePublicFile(publicDir, urlPath) {
  let decoded;
  try {
    decoded = decodeURIComponent(urlPath);
  } catch {
    return null;
  }
  if (decoded.includes('\0') || decoded.includes('\\')) return null;
  if (decoded === '/' || decoded === '') decoded = '/index.html';
  const root = fs.realpathSync(publicDir);
  const candidate = path.resolve(root, '.' + path.posix.normalize('/' + decoded));
  if (!candidate.startsWith(root + path.sep)) return null;
  if (!CONTENT_TYPES[path.extname(candidate).toLowerCase()]) return null;
  let real;
  try {
    real = fs.realpathSync(candidate);
  } catch {
    return null;
  }
  if (!real.startsWith(root + path.sep)) return null;
  let stat;
  try {
    stat = fs.statSync(real);
  } catch {
    return null;
  }
  return stat.isFile() ? real : null;
}

function contentTypeOf(file) {
  return CONTENT_TYPES[path.extname(file).toLowerCase()];
}

module.exports = { resolvePublicFile, contentTypeOf };
