'use strict';
// The per-user cache folder that the viewer keeps its bookmarks and recent
// files in, and that the driver keeps its index cache in: the system's own
// place for such files, in a "quorvel" folder. QUORVEL_CACHE_DIR moves it
// (the folder itself, not its parent), and "off" keeps nothing at all.
const os = require('os');
const path = require('path');

const SETTING = 'QUORVEL_CACHE_DIR';

// The cache folder, absolute, or null when caching is off. Nothing is
// created here: a folder that cannot be made or written costs only what
// would have been kept in it.
function userCacheFolder({ environment = process.env, platform = process.platform, home = os.homedir(), cwd = process.cwd() } = {}) {
  const setting = environment[SETTING];
  if (typeof setting === 'string' && setting.trim() !== '') {
    if (setting.trim().toLowerCase() === 'off') return null;
    return path.resolve(cwd, setting);
  }
  const pathApi = platform === 'win32' ? path.win32 : path.posix;
  if (platform === 'win32') {
    const local = environment.LOCALAPPDATA;
    const base = local && pathApi.isAbsolute(local) ? local : pathApi.join(home, 'AppData', 'Local');
    return pathApi.join(base, 'quorvel');
  }
  // XDG: a relative XDG_CACHE_HOME is invalid and is to be ignored.
  const xdg = environment.XDG_CACHE_HOME;
  const base = xdg && pathApi.isAbsolute(xdg) ? xdg : pathApi.join(home, '.cache');
  return pathApi.join(base, 'quorvel');
}

module.exports = { userCacheFolder, SETTING };
