// Snapshots: the frame canvas as it is shown (display mode and decay
// included), at sensor resolution, as a PNG named with its time.
import { attempt, showMessage } from './messages.js';
import { clockTag, download, safeStem, snapshotBlob, timeTag } from './frame_export.js';

export async function saveLiveSnapshot({ canvas, frame, serial }) {
  if (!frame) {
    showMessage('No live frame to save yet', { error: true });
    return;
  }
  const blob = await attempt(() => snapshotBlob(canvas), 'Saving the snapshot');
  if (blob) download(blob, `quorvel-live-${safeStem(serial || 'camera')}-${clockTag()}-${timeTag(frame.timestampUs)}.png`);
}

// `fileName`: the playing file's name; the time in the name counts from the
// file's start (`startUs`).
export async function savePlaybackSnapshot({ canvas, frame, startUs, fileName }) {
  if (!frame || startUs === null) {
    showMessage('No playback frame to save', { error: true });
    return;
  }
  const blob = await attempt(() => snapshotBlob(canvas), 'Saving the snapshot');
  if (blob) download(blob, `quorvel-${safeStem(fileName || 'playback')}-${timeTag(frame.timestampUs - startUs)}.png`);
}
