// The parameter panel, built from listParams: sliders for numbers with
// limits (logarithmic where the range spans decades), check boxes,
// drop-downs for enums, text fields. Each change goes to setParam; a refusal
// is shown on the parameter with the server's reason and its value read
// back.
import { getJson, post } from './api.js';

const byId = (id) => document.getElementById(id);

function splitName(qualified) {
  const dot = qualified.indexOf('.');
  return dot < 0 ? ['', qualified] : [qualified.slice(0, dot), qualified.slice(dot + 1)];
}

function formatValue(param, value) {
  if (param.type === 'float' && typeof value === 'number') return value.toFixed(2);
  if (param.type === 'int' && typeof value === 'number' && Math.abs(value) >= 10000) return value.toLocaleString('en-US');
  if (param.type === 'bool') return value ? 'on' : 'off';
  return value === undefined ? '–' : String(value);
}

const SLIDER_STEPS = 1000;
const REGION_TOOL = 'RegionOfInterest';

// Where the range spans three decades or more, a linear slider leaves all
// but the top decade in its first pixels: such a slider moves along
// log10(value - min + 1) instead, so every decade gets its share.
export function sliderScale(param) {
  const offset = param.min - 1;
  const decades = Math.log10(param.max - offset);
  if (!(param.min >= 0) || !(decades >= 3)) {
    return { logarithmic: false, min: param.min, max: param.max, step: param.step || (param.type === 'int' ? 1 : 0.01), toValue: Number, toPosition: (value) => value };
  }
  const round = (value) => (param.type === 'int' ? Math.round(value) : Number(value.toPrecision(6)));
  return {
    logarithmic: true,
    min: 0,
    max: SLIDER_STEPS,
    step: 1,
    toValue: (position) => Math.min(param.max, Math.max(param.min, round(offset + 10 ** ((Number(position) / SLIDER_STEPS) * decades)))),
    toPosition: (value) => Math.round((Math.log10(Math.max(1, value - offset)) / decades) * SLIDER_STEPS),
  };
}

export class ParamsPanel {
  // `onChanged()` runs after the values shown were read again.
  constructor({ onChanged = () => {} } = {}) {
    this.list = byId('param-list');
    this.serial = null;
    this.onChanged = onChanged;
    this.rows = new Map(); // name -> { param, row, setDisplayed }
    this.values = new Map(); // name -> the value last read from the camera
  }

  hasRegion() {
    return ['x', 'y', 'width', 'height', 'enabled'].every((key) => this.rows.has(`${REGION_TOOL}.${key}`));
  }

  // The camera's region of interest as last read, or null.
  region() {
    if (!this.hasRegion()) return null;
    const value = (key) => this.values.get(`${REGION_TOOL}.${key}`);
    return { enabled: Boolean(value('enabled')), x: value('x'), y: value('y'), width: value('width'), height: value('height') };
  }

  // Rebuilds the panel for the camera `serial` (null: no camera).
  async load(serial) {
    this.serial = serial;
    if (!serial) {
      this.list.replaceChildren(Object.assign(document.createElement('p'), { className: 'note', textContent: 'Open a camera to see its parameters.' }));
      this.rows.clear();
      this.values.clear();
      this.onChanged();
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
    this.onChanged();
  }

  build(params) {
    this.rows.clear();
    this.values = new Map(params.map((param) => [param.name, param.value]));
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

    // A fraction typed into an integer field is refused here: the addon
    // would round it, and 12.5 silently becoming 13 is not what was asked.
    const sendNumber = (text) => {
      if (text === '') return;
      const value = Number(text);
      if (param.type === 'int' && !Number.isInteger(value)) {
        this.showResult(param.name, false, `${param.name} takes whole numbers only; ${text} is not one`);
        this.readBack();
        return;
      }
      send(value);
    };
    if ((param.type === 'int' || param.type === 'float') && Number.isFinite(param.min) && Number.isFinite(param.max)) {
      const step = param.step || (param.type === 'int' ? 1 : 0.01);
      const scale = sliderScale(param);
      const slider = Object.assign(document.createElement('input'), { type: 'range', min: scale.min, max: scale.max, step: scale.step });
      const field = Object.assign(document.createElement('input'), { type: 'number', min: param.min, max: param.max, step });
      slider.setAttribute('aria-label', param.name);
      if (scale.logarithmic) {
        row.dataset.scale = 'log';
        slider.title = 'logarithmic: each stretch of the slider is one decade';
      }
      field.setAttribute('aria-label', `${param.name} value`);
      slider.addEventListener('input', () => { field.value = String(scale.toValue(slider.value)); });
      slider.addEventListener('change', () => send(scale.toValue(slider.value)));
      // The field sends what was typed, even out of range: the camera is
      // the judge, and a refusal shows with its reason.
      field.addEventListener('change', () => sendNumber(field.value));
      control.append(slider, field);
      const limits = Object.assign(document.createElement('div'), { className: 'param-limits' });
      limits.append(Object.assign(document.createElement('span'), { textContent: formatValue(param, param.min) }),
        Object.assign(document.createElement('span'), { textContent: formatValue(param, param.max) }));
      row.append(limits);
      setDisplayed = (value) => {
        if (typeof value === 'number') {
          slider.value = String(scale.toPosition(value));
          field.value = value;
        }
        shown.textContent = formatValue(param, value);
      };
    } else if (param.type === 'int' || param.type === 'float') {
      const field = Object.assign(document.createElement('input'), { type: 'number', step: param.step || 'any' });
      field.setAttribute('aria-label', param.name);
      field.addEventListener('change', () => sendNumber(field.value));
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
      ({ accepted, reason = '' } = await post('/api/params/set', { name, value }));
    } catch (error) {
      reason = error.message;
    }
    this.showResult(name, accepted, reason);
    await this.readBack();
  }

  showResult(name, accepted, reason) {
    const entry = this.rows.get(name);
    if (!entry) return;
    entry.row.classList.remove('refused', 'accepted');
    entry.row.classList.add(accepted ? 'accepted' : 'refused');
    entry.row.dataset.result = accepted ? 'accepted' : 'refused';
    entry.feedback.textContent = accepted ? 'accepted' : `refused${reason ? `: ${reason}` : ' by the camera'}`;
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
      this.values.set(param.name, param.value);
      const entry = this.rows.get(param.name);
      if (entry) entry.setDisplayed(param.value);
    }
    this.onChanged();
  }
}
