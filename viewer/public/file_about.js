// "About this file": what quorvel-info found in the loaded file (the
// server runs it once per opened file: /api/playback/about), its figures
// and its warnings. A file whose events are mostly garbage after a valid
// header says so here and beside the file's name in the status, instead of
// playing silently.
import { getJson } from './api.js';
import { formatCount, formatEventRate, formatShare, formatSpan, formatUtc } from './format.js';
import { warningBadgeText } from './file_warnings.js';

const byId = (id) => document.getElementById(id);
const POLL_MS = 500;

function row(list, label, value, title = '') {
  list.append(Object.assign(document.createElement('dt'), { textContent: label }),
    Object.assign(document.createElement('dd'), { textContent: value, title }));
}

function timeText(info, us) {
  return info.format && info.format.absoluteTime ? formatUtc(us, { digits: 6 }) : `${(us / 1e6).toFixed(6)} s`;
}

export class FileAbout {
  constructor() {
    this.box = byId('file-about');
    this.badge = byId('file-warning');
    this.file = null; // the file asked about
    this.answer = null; // the server's last answer for it
    this.timer = null;
  }

  // Asks about the file now loaded (null: none).
  load(file) {
    clearTimeout(this.timer);
    this.file = file;
    this.answer = null;
    this.render();
    if (file) this.ask(file);
  }

  async ask(file) {
    let answer;
    try {
      answer = await getJson('/api/playback/about');
    } catch (error) {
      answer = { state: 'failed', file, error: error.message };
    }
    if (file !== this.file) return;
    if (answer.state === 'reading' || (answer.file && answer.file !== file)) {
      this.timer = setTimeout(() => this.ask(file), POLL_MS);
    }
    if (answer.file === file) this.answer = answer;
    this.render();
  }

  // The warnings of the file, for the status beside its name.
  warnings() {
    return this.answer?.state === 'ready' ? this.answer.info.warnings || [] : [];
  }

  render() {
    const box = this.box;
    const answer = this.answer;
    const warnings = this.warnings();
    this.badge.hidden = warnings.length === 0;
    this.badge.textContent = warnings.length === 0 ? '' : warningBadgeText(answer.info);
    this.badge.title = warnings.join('\n');
    box.dataset.state = answer ? answer.state : 'none';
    if (!this.file) {
      box.replaceChildren(Object.assign(document.createElement('p'), { className: 'note', textContent: 'Open a file to see what it holds.' }));
      return;
    }
    if (!answer || answer.state === 'reading') {
      box.replaceChildren(Object.assign(document.createElement('p'), { className: 'note', textContent: 'Reading the file (quorvel-info)…' }));
      return;
    }
    if (answer.state !== 'ready' || !answer.info.read) {
      const why = answer.state === 'ready' ? answer.info.refusal : answer.error;
      box.replaceChildren(Object.assign(document.createElement('p'), { className: 'note', textContent: `No facts about this file: ${why}` }));
      return;
    }
    const info = answer.info;
    const list = document.createElement('dl');
    list.className = 'status-list about-list';
    const format = info.format ? [info.format.name, info.format.detail].filter(Boolean).join(', ') : 'not said';
    row(list, 'Format', format);
    row(list, 'Sensor', `${info.width} × ${info.height}`);
    row(list, 'Events', `${formatCount(info.events)} (${formatCount(info.onEvents)} ON, ${formatCount(info.offEvents)} OFF)`);
    if (info.firstEventUs !== null) {
      row(list, 'First', timeText(info, info.firstEventUs), `${info.firstEventUs} µs`);
      row(list, 'Last', timeText(info, info.lastEventUs), `${info.lastEventUs} µs`);
      row(list, 'Duration', formatSpan(info.durationUs));
      row(list, 'Mean rate', formatEventRate(info.meanRateEventsPerSecond));
      row(list, 'Peak rate', formatEventRate(info.peakRateEventsPerSecond), 'the most events in one millisecond, per second');
    }
    const triggers = info.triggers.map((t) => `channel ${t.channel}: ${formatCount(t.count)} (${formatCount(t.rising)} rising, ${formatCount(t.falling)} falling)`);
    row(list, 'Triggers', triggers.length ? triggers.join('; ') : 'none');
    if (info.damage.damagedBytes > 0) {
      row(list, 'Damaged', `${formatShare(info.damage.damagedShare)} of the bytes`, `${formatCount(info.damage.damagedBytes)} bytes hold nothing valid`);
    }
    const parts = [list];
    if (info.warnings.length) {
      const items = document.createElement('ul');
      items.className = 'about-warnings';
      for (const warning of info.warnings) items.append(Object.assign(document.createElement('li'), { textContent: warning }));
      parts.push(items);
    }
    box.replaceChildren(...parts);
  }
}
