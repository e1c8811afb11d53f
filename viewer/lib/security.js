'use strict';
// What keeps other web pages away from a server that drives a camera and
// opens files on this machine.
//
// - DNS rebinding: a foreign page can make its own host name resolve to
//   127.0.0.1, but its requests still carry that name in Host. Only the
//   loopback names with our own port are answered.
// - Cross-site requests: any page can make the browser POST to us, but it
//   cannot read index.html (no CORS), so it never learns the session token
//   that state-changing requests must carry.
const crypto = require('crypto');

const TOKEN_HEADER = 'x-quorvel-token';
const LOOPBACK_NAMES = ['127.0.0.1', 'localhost'];

// True when `hostHeader` names this server: a loopback name (any letter case
// for "localhost") followed by exactly our port.
function isOwnHost(hostHeader, port) {
  if (typeof hostHeader !== 'string' || hostHeader.length === 0) return false;
  const separator = hostHeader.lastIndexOf(':');
  if (separator <= 0) return false;
  const name = hostHeader.slice(0, separator).toLowerCase();
  const portText = hostHeader.slice(separator + 1);
  return LOOPBACK_NAMES.includes(name) && portText === String(port);
}

// The values of every Host header of a request, from its raw headers: Node
// keeps only the first of several in request.headers, so a request that
// names us first and another host second would pass a look at that alone.
function hostHeaderValues(rawHeaders) {
  const values = [];
  for (let i = 0; i + 1 < rawHeaders.length; i += 2) {
    if (rawHeaders[i].toLowerCase() === 'host') values.push(rawHeaders[i + 1]);
  }
  return values;
}

// Why a request is not for this server, as { status, message }, or null
// when it is: exactly one Host header (HTTP/1.1 asks a 400 for several),
// naming us.
function hostRefusal(rawHeaders, port) {
  const hosts = hostHeaderValues(rawHeaders);
  if (hosts.length > 1) return { status: 400, message: 'bad request: more than one Host header' };
  if (hosts.length === 0 || !isOwnHost(hosts[0], port)) {
    return { status: 421, message: 'misdirected request: this server answers only to its own loopback address' };
  }
  return null;
}

// An Origin header, when the browser sends one, must be our own page too.
function isOwnOrigin(originHeader, port) {
  if (originHeader === undefined) return true;
  if (typeof originHeader !== 'string') return false;
  const prefix = 'http://';
  if (!originHeader.toLowerCase().startsWith(prefix)) return false;
  return isOwnHost(originHeader.slice(prefix.length), port);
}

function createSessionToken() {
  return crypto.randomBytes(32).toString('hex');
}

// Constant-time comparison: both sides are hashed first, so neither the
// content nor the length of the expected token leaks through timing.
function tokenMatches(presented, expected) {
  if (typeof presented !== 'string' || presented.length === 0 || presented.length > 1024) return false;
  const a = crypto.createHash('sha256').update(presented).digest();
  const b = crypto.createHash('sha256').update(expected).digest();
  return crypto.timingSafeEqual(a, b);
}

module.exports = { TOKEN_HEADER, isOwnHost, hostRefusal, isOwnOrigin, createSessionToken, tokenMatches };
