'use strict';
// Small response and request helpers shared by the handlers. Every answer
// carries the same defensive headers: nothing is cached, nothing is sniffed,
// nothing may frame the page.
const MAX_BODY_BYTES = 16 * 1024;

const COMMON_HEADERS = {
  'X-Content-Type-Options': 'nosniff',
  'X-Frame-Options': 'DENY',
  'Referrer-Policy': 'no-referrer',
  'Cache-Control': 'no-store',
  'Cross-Origin-Resource-Policy': 'same-origin',
};

class HttpError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

function send(response, status, body, headers = {}) {
  const payload = body === undefined || body === null ? null : Buffer.isBuffer(body) ? body : Buffer.from(String(body));
  response.writeHead(status, {
    ...COMMON_HEADERS,
    ...headers,
    ...(payload ? { 'Content-Length': payload.length } : {}),
  });
  response.end(payload && response.req.method !== 'HEAD' ? payload : undefined);
}

function sendJson(response, status, value) {
  send(response, status, JSON.stringify(value), { 'Content-Type': 'application/json; charset=utf-8' });
}

function sendError(response, status, message) {
  sendJson(response, status, { error: message });
}

// Reads a JSON object body of bounded size. A body that is not JSON, not an
// object, or too large is refused before any handler sees it.
function readJsonBody(request) {
  return new Promise((resolve, reject) => {
    const type = String(request.headers['content-type'] || '').split(';')[0].trim().toLowerCase();
    const declared = Number(request.headers['content-length'] || 0);
    if (declared > MAX_BODY_BYTES) {
      reject(new HttpError(413, 'request body too large'));
      request.resume();
      return;
    }
    const chunks = [];
    let size = 0;
    let refused = false;
    request.on('data', (chunk) => {
      if (refused) return;
      size += chunk.length;
      if (size > MAX_BODY_BYTES) {
        refused = true;
        reject(new HttpError(413, 'request body too large'));
        return;
      }
      chunks.push(chunk);
    });
    request.on('error', (error) => { if (!refused) reject(error); });
    request.on('end', () => {
      if (refused) return;
      if (size === 0) {
        resolve({});
        return;
      }
      if (type !== 'application/json') {
        reject(new HttpError(415, 'request body must be application/json'));
        return;
      }
      let value;
      try {
        value = JSON.parse(Buffer.concat(chunks).toString('utf8'));
      } catch {
        reject(new HttpError(400, 'request body is not valid JSON'));
        return;
      }
      if (value === null || typeof value !== 'object' || Array.isArray(value)) {
        reject(new HttpError(400, 'request body must be a JSON object'));
        return;
      }
      resolve(value);
    });
  });
}

module.exports = { HttpError, MAX_BODY_BYTES, send, sendJson, sendError, readJsonBody };
