// The keys that zoom and pan a stage (stage_view.js), the same in both
// views: + and − (or = and _), 0 to fit, Shift and an arrow to pan by an
// eighth of the stage. True when the key was one of them.
const PAN_DIRECTIONS = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };

export function zoomKey(stage, event) {
  if (event.key === '+' || event.key === '=') stage.zoomIn();
  else if (event.key === '-' || event.key === '_') stage.zoomOut();
  else if (event.key === '0') stage.reset();
  else if (event.shiftKey && PAN_DIRECTIONS[event.key]) {
    const [dx, dy] = PAN_DIRECTIONS[event.key];
    stage.panBy((dx * stage.stage.clientWidth) / 8, (dy * stage.stage.clientHeight) / 8);
  } else return false;
  return true;
}
