'use strict';
// Which entries of QUORVEL_CAMERAS the driver skipped, and why, in the
// driver's own words. The driver says so once, on standard error, when it
// first reads the setting; a process cannot read back what it wrote there,
// so a short-lived child process loads the addon with the same environment,
// lists the cameras and hands back those lines. The setting is read the
// same way in both processes, so the child meets the same problems (a file
// that appears or vanishes in between aside).
const { spawn } = require('child_process');
const path = require('path');

const LINE_PREFIX = 'quorvel: QUORVEL_CAMERAS: ';
const CHILD_TIMEOUT_MS = 20000;
const ADDON_MODULE = path.join(__dirname, 'addon.js');

// The skipped entries and other problems in `stderrText`, each
// { entry (number or null), serial?, type?, reason, text }.
function parseSettingProblems(stderrText, setting) {
  let configured = null;
  try {
    const parsed = JSON.parse(setting);
    if (Array.isArray(parsed)) configured = parsed;
  } catch {
    // A path to a file, or not JSON: the lines say what is wrong.
  }
  const problems = [];
  for (const line of stderrText.split(/\r?\n/)) {
    if (!line.startsWith(LINE_PREFIX)) continue;
    const text = line.slice(LINE_PREFIX.length).trim();
    const skipped = /^entry (\d+) skipped: (.*)$/.exec(text);
    if (!skipped) {
      problems.push({ entry: null, reason: text, text });
      continue;
    }
    const entry = Number(skipped[1]);
    const problem = { entry, reason: skipped[2], text };
    const described = configured && configured[entry - 1];
    if (described && typeof described === 'object') {
      if (typeof described.serial === 'string') problem.serial = described.serial;
      if (typeof described.type === 'string') problem.type = described.type;
    }
    problems.push(problem);
  }
  return problems;
}

// Resolves with { problems, setting } once the child has listed the
// cameras; never rejects (a child that fails reports that as a problem).
function readCameraSettingProblems({ environment = process.env } = {}) {
  const setting = environment.QUORVEL_CAMERAS || '';
  return new Promise((resolve) => {
    let stderr = '';
    let settled = false;
    const finish = (extra) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      const problems = parseSettingProblems(stderr, setting);
      if (extra) problems.push({ entry: null, reason: extra, text: extra });
      resolve({ problems, setting });
    };
    const script = `require(${JSON.stringify(ADDON_MODULE)}).loadAddon().listCameras();`;
    let child;
    try {
      child = spawn(process.execPath, ['-e', script], { env: environment, stdio: ['ignore', 'ignore', 'pipe'], windowsHide: true });
    } catch (error) {
      finish(`the camera list could not be checked: ${error.message}`);
      return;
    }
    const timer = setTimeout(() => {
      child.kill();
      finish('the camera list could not be checked in time');
    }, CHILD_TIMEOUT_MS);
    timer.unref();
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (chunk) => {
      if (stderr.length < 64 * 1024) stderr += chunk;
    });
    child.on('error', (error) => finish(`the camera list could not be checked: ${error.message}`));
    child.on('close', () => finish(null));
  });
}

module.exports = { readCameraSettingProblems, parseSettingProblems };
