'use strict';
// Why the camera refused a parameter value, in words: the addon answers only
// "refused", so the reason is worked out from what listParams says about the
// parameter (its kind, range and choices) and, for the region of interest,
// from the sensor's size.

function bareName(name) {
  const dot = name.indexOf('.');
  return dot < 0 ? name : name.slice(dot + 1);
}

function toolName(name) {
  const dot = name.indexOf('.');
  return dot < 0 ? '' : name.slice(0, dot);
}

// The listed parameter that `name` (qualified or bare) means, first match.
function findParam(params, name) {
  return params.find((param) => param.name === name) || params.find((param) => bareName(param.name) === name) || null;
}

// How far the region of interest would reach with `value` for `name`, and
// the side of the sensor it is checked against.
const REGION_SPANS = {
  x: ['x', 'width', 'width'],
  width: ['x', 'width', 'width'],
  y: ['y', 'height', 'height'],
  height: ['y', 'height', 'height'],
};

function regionReason(params, param, value, sensor) {
  if (toolName(param.name) !== 'RegionOfInterest' || !sensor) return null;
  const bare = bareName(param.name);
  const span = REGION_SPANS[bare];
  if (!span) return null;
  const [offsetName, lengthName, side] = span;
  const current = (key) => {
    const listed = params.find((entry) => entry.name === `RegionOfInterest.${key}`);
    return listed && typeof listed.value === 'number' ? listed.value : null;
  };
  const offset = bare === offsetName ? value : current(offsetName);
  const length = bare === lengthName ? value : current(lengthName);
  if (offset === null || length === null) return null;
  const limit = side === 'width' ? sensor.width : sensor.height;
  if (offset + length > limit) {
    return `${offsetName} + ${lengthName} = ${offset} + ${length} = ${offset + length} would pass the sensor's ${side} of ${limit} pixels`;
  }
  return null;
}

// A sentence saying why `value` for `name` was refused. `params` is the
// camera's listParams answer, `sensor` { width, height } or null.
function explainParamRefusal({ params, name, value, sensor }) {
  const param = findParam(params, name);
  if (!param) return `the camera has no parameter named ${name}`;
  const shown = JSON.stringify(value);
  if (param.type === 'int' || param.type === 'float') {
    if (typeof value !== 'number') return `${param.name} takes a number, not ${shown}`;
    if (param.type === 'int' && !Number.isInteger(value)) return `${param.name} takes whole numbers only`;
    if (Number.isFinite(param.min) && Number.isFinite(param.max) && (value < param.min || value > param.max)) {
      return `${param.name} must lie between ${param.min} and ${param.max}; ${value} is outside that range`;
    }
    const region = regionReason(params, param, value, sensor);
    if (region) return region;
  } else if (param.type === 'bool') {
    if (typeof value !== 'boolean') return `${param.name} is on or off (true or false), not ${shown}`;
  } else if (param.type === 'enum') {
    if (Array.isArray(param.enumValues) && !param.enumValues.includes(value)) {
      return `${param.name} must be one of ${param.enumValues.join(', ')}; ${shown} is not`;
    }
  }
  return `the camera refused ${shown} for ${param.name} without saying why (the value is within what it lists)`;
}

module.exports = { explainParamRefusal, findParam };
