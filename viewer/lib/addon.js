'use strict';
// The addon as the viewer loads it. The driver reads QUORVEL_CAMERAS once,
// when its registry is first used, so the default camera has to be in the
// environment before the addon is first required; a configuration the user
// set is left alone.
const path = require('path');

const DEFAULT_CAMERAS = [
  { type: 'simulated', serial: 'QV-SIM-0001', width: 640, height: 480, eventRate: 2000000 },
];

const repositoryRoot = path.resolve(__dirname, '..', '..');

function configureDefaultCamera(environment = process.env) {
  if (!environment.QUORVEL_CAMERAS) environment.QUORVEL_CAMERAS = JSON.stringify(DEFAULT_CAMERAS);
  return environment.QUORVEL_CAMERAS;
}

let addon = null;
function loadAddon() {
  if (!addon) {
    configureDefaultCamera();
    addon = require(repositoryRoot);
  }
  return addon;
}

module.exports = { DEFAULT_CAMERAS, repositoryRoot, configureDefaultCamera, loadAddon };
