// The page's side of the server API. Commands carry the session token that
// the server embedded in index.html; without it the server refuses them.
const token = document.querySelector('meta[name="quorvel-token"]').content;

async function readAnswer(response) {
  const text = await response.text();
  let value = {};
  if (text) {
    try {
      value = JSON.parse(text);
    } catch {
      value = { error: text };
    }
  }
  if (!response.ok) throw new Error(value.error || `${response.status} ${response.statusText}`);
  return value;
}

export async function getJson(path) {
  return readAnswer(await fetch(path, { cache: 'no-store' }));
}

export async function post(path, body = {}) {
  const response = await fetch(path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Quorvel-Token': token },
    body: JSON.stringify(body),
  });
  return readAnswer(response);
}

// The newest frame of `kind` ("live" or "playback") after the sequence the
// page has; the server waits up to `waitMs` for one to be published.
// Resolves with { epoch, frame } where frame is null when nothing newer
// exists (204).
export async function getFrame(kind, after, epoch, waitMs = 0) {
  const response = await fetch(`/api/${kind}/frame?after=${after}&epoch=${epoch}&wait=${waitMs}`, { cache: 'no-store' });
  const answeredEpoch = Number(response.headers.get('X-Frame-Epoch'));
  if (response.status === 204) return { epoch: answeredEpoch, frame: null };
  if (!response.ok) {
    await readAnswer(response);
    return { epoch: answeredEpoch, frame: null };
  }
  const bytes = new Uint8Array(await response.arrayBuffer());
  return {
    epoch: answeredEpoch,
    frame: {
      width: Number(response.headers.get('X-Frame-Width')),
      height: Number(response.headers.get('X-Frame-Height')),
      sequence: Number(response.headers.get('X-Frame-Sequence')),
      timestampUs: Number(response.headers.get('X-Frame-Timestamp-Us')),
      bytes,
    },
  };
}
