// The entries of the camera setting that the driver skipped, as sentences
// for the camera panel. Pure: the tests run it under Node too.

// { entry, serial?, type?, reason } from the server (camera_setting_report.js)
// to "Entry 2 (replay QV-REPLAY-01) was skipped: it cannot open …".
export function skippedSentence(problem) {
  const capital = (text) => text.charAt(0).toUpperCase() + text.slice(1);
  const stop = (text) => (/[.!?]$/.test(text) ? text : `${text}.`);
  if (problem.entry === null) return stop(`QUORVEL_CAMERAS: ${problem.reason}`);
  const who = problem.serial ? ` (${problem.type ? `${problem.type} ` : ''}${problem.serial})` : '';
  return capital(stop(`entry ${problem.entry}${who} was skipped: ${problem.reason}`));
}
