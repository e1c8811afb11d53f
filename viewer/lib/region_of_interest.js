'use strict';
// Setting the camera's region of interest as one rectangle. The camera takes
// x, y, width and height one at a time and refuses any intermediate window
// that passes the sensor's edge, so the order matters: moving a wide window
// right must shrink it first, growing one must move it first. Along each
// axis "shrink to the smaller of the old and new length, move, then set the
// new length" never leaves the sensor, whatever the old and new windows are.
const { explainParamRefusal } = require('./param_refusal');

const TOOL = 'RegionOfInterest';
const FIELDS = ['x', 'y', 'width', 'height'];

class RegionError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

function regionParams(params) {
  const byName = new Map(params.map((param) => [param.name, param]));
  const found = {};
  for (const key of [...FIELDS, 'enabled']) {
    const param = byName.get(`${TOOL}.${key}`);
    if (!param) return null;
    found[key] = param;
  }
  return found;
}

// Why `region` cannot be a window on a sensor of `sensor` size, or null.
function regionProblem(region, sensor) {
  for (const key of FIELDS) {
    if (!Number.isInteger(region[key])) return `"${key}" must be a whole number of pixels`;
  }
  if (region.x < 0 || region.y < 0) return 'the region cannot start left of or above the sensor';
  if (region.width < 1 || region.height < 1) return 'the region must be at least 1 × 1 pixel';
  if (region.x + region.width > sensor.width || region.y + region.height > sensor.height) {
    return `the region ${region.x},${region.y} ${region.width} × ${region.height} passes the sensor's ${sensor.width} × ${sensor.height} pixels`;
  }
  return null;
}

// The setParam calls that take the camera from `current` to `target`, in an
// order in which every intermediate window fits the sensor.
function regionSteps(current, target) {
  const steps = [];
  for (const [offset, length] of [['x', 'width'], ['y', 'height']]) {
    const shrunk = Math.min(current[length], target[length]);
    if (shrunk !== current[length]) steps.push([length, shrunk]);
    if (target[offset] !== current[offset]) steps.push([offset, target[offset]]);
    if (target[length] !== shrunk) steps.push([length, target[length]]);
  }
  return steps;
}

// Sets the window to `region` and turns the region on (`enabled` false:
// turns it off after setting the window). Returns the calls made as
// [[name, value], ...]; throws a RegionError naming the reason when the
// camera lacks a region, the region does not fit or a call is refused.
function applyRegion(addon, region, sensor, { enabled = true } = {}) {
  const params = addon.listParams();
  const listed = regionParams(params);
  if (!listed) throw new RegionError(409, 'this camera has no region of interest');
  const problem = regionProblem(region, sensor);
  if (problem) throw new RegionError(400, problem);
  const current = {};
  for (const key of FIELDS) current[key] = listed[key].value;
  if (FIELDS.some((key) => !Number.isInteger(current[key]))) throw new RegionError(409, 'the camera does not report its current region of interest');
  const calls = [...regionSteps(current, region).map(([key, value]) => [`${TOOL}.${key}`, value]), [`${TOOL}.enabled`, enabled]];
  const made = [];
  for (const [name, value] of calls) {
    if (!addon.setParam(name, value)) {
      const reason = explainParamRefusal({ params: addon.listParams(), name, value, sensor });
      throw new RegionError(409, `the camera refused ${name} = ${value}: ${reason}`);
    }
    made.push([name, value]);
  }
  return made;
}

module.exports = { applyRegion, regionSteps, regionProblem, RegionError };
