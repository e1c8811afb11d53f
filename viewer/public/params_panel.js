// The parameter panel, built from listParams: sliders for numbers with
// limits, check boxes, drop-downs for enums, text fields. Each change goes to
// setParam; a refusal is shown on the parameter and its value read back.
import { getJson, post } from './api.js';

const byId = (id) => document.getElementById(id);

function splitName(qualified) {
  const dot = qualified.indexOf('.');
  return dot < 0 ? ['', qualified] : [qualified.slice(0, dot), qualified.slice(dot + 1)];
}

function formatValue(param, value) {
  if (param.type === 'float' && typeof value === 'number') return value.toFixed(2);
  if (param.type === 'bool') return value ? 'on' : 'off';
  return value === undefined ? '–' : String(value);
}

export class ParamsPanel {
  constructor() {
    this.list = byId('param-list');
    this.serial = null;
    this.rows = new Map(); // name -> { param, row, setDisplayed }
  }

  // Rebuilds the panel for the camera `serial` (null: no camera).
  async load(serial) {
    this.serial = serial;
    if (!serial) {
      this.list.replaceChildren(Object.assign(document.createElement('p'), { className: 'note', textContent: 'Open a camera to see its parameters.' }));
      this.rows.clear();
      return;
    }
    let params;
    try {
      ({ params } = await getJson('/api/params'));
    } catch (error) {
      this.list.replaceChildren(Object.assign(document.createElement('p'), { className: 'note', textContent: `Parameters unavailable: ${error.message}` }));
      return;
    }
    if (serial !== this.serial) return;
    this.build(params);
  }

  build(params) {
    this.rows.clear();
    const children = [];
    let group = null;
    for (const param of params) {
      const [tool] = splitName(param.name);
      if (tool !== group) {
        group = tool;
        children.push(Object.assign(document.createElement('div'), { className: 'param-group', textContent: tool || 'Camera' }));
      }
      children.push(this.buildRow(param));
    }
    if (children.length === 0) children.push(Object.assign(document.createElement('p'), { className: 'note', textContent: 'This camera has no adjustable parameters.' }));
    this.list.replaceChildren(...children);
  }

  buildRow(param) {
    const [, bare] = splitName(param.name);
    const row = document.createElement('div');
    row.className = 'param';
    row.dataset.param = param.name;
    row.dataset.type = param.type;
    const name = Object.assign(document.createElement('span'), { className: 'param-name', textContent: bare, title: param.name });
    const shown = Object.assign(document.createElement('span'), { className: 'param-value mono' });
    const control = Object.assign(document.createElement('div'), { className: 'param-control' });
    const feedback = Object.assign(document.createElement('div'), { className: 'param-feedback' });
    row.append(name, shown, control);

    let setDisplayed;
    const send = (value) => this.apply(param.name, value);

    if ((param.type === 'int' || param.type === 'float') && Number.isFinite(param.min) && Number.isFinite(param.max)) {
      const step = param.step || (param.type === 'int' ? 1 : 0.01);
      const slider = Object.assign(document.createElement('input'), { type: 'range', min: param.min, max: param.max, step });
      const field = Object.assign(document.createElement('input'), { type: 'number', min: param.min, max: param.max, step });
      slider.setAttribute('aria-label', param.name);
      field.setAttribute('aria-label', `${param.name} value`);
      slider.addEventListener('input', () => { field.value = slider.value; });
      slider.addEventListener('change', () => send(Number(slider.value)));
      // The field sends what was typed, even out of range: the camera is
      // the judge, and a refusal shows.
      field.addEventListener('change', () => { if (field.value !== '') send(Number(field.value)); });
      control.append(slider, field);
      const limits = Object.assign(document.createElement('div'), { className: 'param-limits' });
      limits.append(Object.assign(document.createElement('span'), { textContent: formatValue(param, param.min) }),
        Object.assign(document.createElement('span'), { textContent: formatValue(param, param.max) }));
      row.append(limits);
      setDisplayed = (value) => {
        if (typeof value === 'number') {
          slider.value = value;
          field.value = value;
        }
        shown.textContent = formatValue(param, value);
      };
    } else if (param.type === 'int' || param.type === 'float') {
      const field = Object.assign(document.createElement('input'), { type: 'number', step: param.step || 'any' });
      field.setAttribute('aria-label', param.name);
      field.addEventListener('change', () => send(Number(field.value)));
      control.append(field);
      setDisplayed = (value) => {
        if (typeof value === 'number') field.value = value;
        shown.textContent = formatValue(param, value);
      };
    } else if (param.type === 'bool') {
      const box = Object.assign(document.createElement('input'), { type: 'checkbox' });
      box.setAttribute('aria-label', param.name);
      box.addEventListener('change', () => send(box.checked));
      control.append(box);
      setDisplayed = (value) => {
        box.checked = Boolean(value);
        shown.textContent = formatValue(param, value);
      };
    } else if (param.type === 'enum') {
      const select = document.createElement('select');
      select.setAttribute('aria-label', param.name);
      for (const option of param.enumValues || []) select.append(new Option(option, option));
      select.addEventListener('change', () => send(select.value));
      control.append(select);
      setDisplayed = (value) => {
        if (typeof value === 'string') select.value = value;
        shown.textContent = formatValue(param, value);
      };
    } else {
      const field = Object.assign(document.createElement('input'), { type: 'text', spellcheck: false });
      field.setAttribute('aria-label', param.name);
      field.addEventListener('change', () => send(field.value));
      control.append(field);
      setDisplayed = (value) => {
        if (value !== undefined) field.value = String(value);
        shown.textContent = formatValue(param, value);
      };
    }
    row.append(feedback);
    setDisplayed(param.value);
    this.rows.set(param.name, { param, row, feedback, setDisplayed });
    return row;
  }

  async apply(name, value) {
    const entry = this.rows.get(name);
    if (!entry) return;
    entry.row.classList.remove('refused', 'accepted');
    entry.feedback.textContent = 'setting…';
    let accepted = false;
    let reason = '';
    try {
      ({ accepted } = await post('/api/params/set', { name, value }));
    } catch (error) {
      reason = error.message;
    }
    entry.row.classList.add(accepted ? 'accepted' : 'refused');
    entry.row.dataset.result = accepted ? 'accepted' : 'refused';
    entry.feedback.textContent = accepted ? 'accepted' : `refused by the camera${reason ? `: ${reason}` : ''}`;
    await this.readBack();
  }

  // Shows the values the camera now holds (a refused value snaps back).
  async readBack() {
    let params;
    try {
      ({ params } = await getJson('/api/params'));
    } catch {
      return;
    }
    for (const param of params) {
      const entry = this.rows.get(param.name);
      if (entry) entry.setDisplayed(param.value);
    }
  }
}
