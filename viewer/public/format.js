// Number formatting for the status panels. Pure functions: the tests run
// them under Node as well.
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

// Event rates from events per second: Mev/s down to 1 Mev/s, then kev/s,
// then ev/s, so that a quiet file never reads "0.00 Mev/s".
export function formatEventRate(perSecond) {
  if (!Number.isFinite(perSecond)) return '–';
  const abs = Math.abs(perSecond);
  const digits = (value) => value.toFixed(value < 10 ? 2 : value < 100 ? 1 : 0);
  if (abs >= 1e6) return `${digits(perSecond / 1e6)} Mev/s`;
  if (abs >= 1e3) return `${digits(perSecond / 1e3)} kev/s`;
  if (abs === 0) return '0 ev/s';
  return `${abs < 10 ? perSecond.toFixed(1) : Math.round(perSecond)} ev/s`;
}

// Event files count time either from the recording's start (EVT, DAT,
// text) or in Unix microseconds (AEDAT 4, HDF5 datasets): a time from the
// year 2000 to 2100 is taken as a date.
const UNIX_US_FROM = Date.UTC(2000, 0, 1) * 1000;
const UNIX_US_TO = Date.UTC(2100, 0, 1) * 1000;
export function isAbsoluteTime(us) {
  return Number.isFinite(us) && us >= UNIX_US_FROM && us < UNIX_US_TO;
}

const pad = (n, width = 2) => String(n).padStart(width, '0');

// A Unix time in microseconds as a UTC date and clock time:
// "2024-05-01 14:25:03.123 UTC" (`digits` of the second: 0, 3 or 6).
export function formatUtc(us, { date = true, digits = 3, zone = true } = {}) {
  if (!Number.isFinite(us)) return '–';
  const whole = Math.floor(us);
  const ms = Math.floor(whole / 1000);
  const d = new Date(ms);
  const clock = `${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}:${pad(d.getUTCSeconds())}`;
  const fraction = digits > 0 ? `.${pad(((whole % 1e6) + 1e6) % 1e6, 6).slice(0, digits)}` : '';
  const day = date ? `${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())} ` : '';
  return `${day}${clock}${fraction}${zone ? ' UTC' : ''}`;
}

// A span of time from a file's start: "12.345 s" below a minute, then
// "m:ss.mmm" and "h:mm:ss.mmm".
export function formatSpan(us) {
  if (!Number.isFinite(us)) return '–';
  const ms = Math.round(Math.abs(us) / 1000);
  if (ms < 60000) return formatSeconds(us);
  const sign = us < 0 ? '-' : '';
  const hours = Math.floor(ms / 3600000);
  const minutes = Math.floor((ms % 3600000) / 60000);
  const seconds = Math.floor((ms % 60000) / 1000);
  const rest = `${pad(seconds)}.${pad(ms % 1000, 3)}`;
  return hours > 0 ? `${sign}${hours}:${pad(minutes)}:${rest}` : `${sign}${minutes}:${rest}`;
}

// A share (0..1) as a percentage: one decimal from 0.1 % on, three below,
// so that a little damage never reads as "0.0 %".
export function formatShare(share) {
  if (!Number.isFinite(share)) return '–';
  return `${(share * 100).toFixed(share >= 0.001 || share === 0 ? 1 : 3)} %`;
}
