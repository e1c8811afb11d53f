// Number formatting for the status panels.
export function formatDuration(us) {
  if (!Number.isFinite(us)) return '–';
  const abs = Math.abs(us);
  if (abs < 1000) return `${Math.round(us)} µs`;
  if (abs < 1e6) return `${(us / 1000).toFixed(abs < 1e4 ? 2 : 1)} ms`;
  return `${(us / 1e6).toFixed(abs < 1e7 ? 3 : 2)} s`;
}

export function formatSeconds(us) {
  return `${(us / 1e6).toFixed(3)} s`;
}

export function formatBytes(bytes) {
  if (!Number.isFinite(bytes)) return 'size unknown';
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KiB`;
  if (bytes < 1024 ** 3) return `${(bytes / 1024 / 1024).toFixed(1)} MiB`;
  return `${(bytes / 1024 ** 3).toFixed(2)} GiB`;
}

export function formatCount(n) {
  return Number.isFinite(n) ? n.toLocaleString('en-US') : '–';
}

export function formatRate(value, unit) {
  return Number.isFinite(value) ? `${value.toFixed(value < 10 ? 2 : 1)} ${unit}` : '–';
}

export function formatSpeed(speed) {
  if (speed >= 10) return `${speed.toFixed(0)}×`;
  if (speed >= 1) return `${speed.toFixed(2).replace(/\.?0+$/, '')}×`;
  return `${speed.toPrecision(2)}×`;
}

// Elapsed wall-clock time: "0:07.4", "12:03.0", "1:02:03".
export function formatClock(ms) {
  if (!Number.isFinite(ms) || ms < 0) return '–';
  const tenths = Math.floor(ms / 100);
  const seconds = Math.floor(tenths / 10);
  const hours = Math.floor(seconds / 3600);
  const minutes = Math.floor((seconds % 3600) / 60);
  const pad = (n) => String(n).padStart(2, '0');
  if (hours > 0) return `${hours}:${pad(minutes)}:${pad(seconds % 60)}`;
  return `${minutes}:${pad(seconds % 60)}.${tenths % 10}`;
}
