// "Save the marked range as…": the stretch between the clip marks written
// by the server (quorvel-convert) into the recordings folder, in the format
// and under the name chosen; the recordings' name rules hold.
import { getJson, post } from './api.js';
import { showMessage } from './messages.js';

const byId = (id) => document.getElementById(id);

export class RangeSaver {
  // `panel` gives `playback()`, `fileName()` and `clips` (the marks).
  constructor(panel) {
    this.panel = panel;
    this.formats = [];
    this.available = false;
    this.saving = false;
    this.form = byId('range-save');
    byId('clip-save').addEventListener('click', () => this.openForm());
    byId('range-save-cancel').addEventListener('click', () => this.closeForm());
    byId('range-save-go').addEventListener('click', () => this.save());
    byId('range-save-format').addEventListener('change', () => this.suggestName());
    byId('range-save-name').addEventListener('keydown', (event) => {
      if (event.key === 'Enter') this.save();
      if (event.key === 'Escape') this.closeForm();
      event.stopPropagation();
    });
    getJson('/api/playback/save-formats').then(({ formats, available }) => {
      this.formats = formats;
      this.available = available;
      byId('range-save-format').replaceChildren(...formats.map((f) => Object.assign(document.createElement('option'), { value: f.id, textContent: f.label })));
      this.render();
    }, () => {});
  }

  format() {
    return this.formats.find((f) => f.id === byId('range-save-format').value) || this.formats[0];
  }

  suggestName() {
    const format = this.format();
    const input = byId('range-save-name');
    const stem = (input.value || this.panel.fileName() || 'range').replace(/\.[^.]*$/, '');
    if (format) input.value = `${stem}${format.extensions[0]}`;
  }

  openForm() {
    if (this.form.hidden) {
      byId('range-save-name').value = `${(this.panel.fileName() || 'range').replace(/\.[^.]*$/, '')}-range`;
      this.suggestName();
    }
    this.form.hidden = false;
    byId('range-save-note').textContent = '';
    byId('range-save-name').focus();
    this.render();
  }

  closeForm() {
    this.form.hidden = true;
  }

  async save() {
    const { inUs, outUs } = this.panel.clips.marks;
    if (this.saving || inUs === null || outUs === null) return;
    const name = byId('range-save-name').value.trim();
    this.saving = true;
    this.render();
    byId('range-save-note').textContent = `Saving ${name}…`;
    try {
      const answer = await post('/api/playback/save', { name, format: this.format().id, fromUs: inUs, toUs: outUs });
      byId('range-save-note').textContent = answer.summary;
      showMessage(`Saved ${answer.name} (${answer.format}) in the recordings folder`);
      this.closeForm();
    } catch (error) {
      byId('range-save-note').textContent = error.message;
      showMessage(`Not saved: ${error.message}`, { error: true });
    } finally {
      this.saving = false;
      this.render();
    }
  }

  render() {
    const playback = this.panel.playback();
    const { inUs, outUs } = this.panel.clips.marks;
    const ready = Boolean(playback?.loaded) && inUs !== null && outUs !== null && outUs > inUs;
    const button = byId('clip-save');
    button.disabled = !ready || !this.available || this.saving;
    button.title = !this.available ? 'Saving a range needs the command-line tools (quorvel-convert), which were not found'
      : 'Write the events between the marks into a new file in the recordings folder';
    byId('range-save-go').disabled = !ready || this.saving;
  }
}
