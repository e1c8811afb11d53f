'use strict';
// The one prerequisite step of every command (npm start, npm test, the
// sanitizer, stress, fuzz, benchmark and Windows runs, and .ci/run), run
// before anything is built: the Debian packages the command needs (the
// table in prerequisites.js), then the pinned Node.js build tools (npm ci
// when node_modules is missing or does not match package-lock.json).
//   node scripts/prerequisites/ensure_dependencies.js [COMMAND] [--verbose]
// COMMAND is a key of that table (start, test, test:windows, ci, ...;
// default test).
const path = require('path');
const { root } = require('../paths');
const { prerequisitesOf } = require('./prerequisites');
const { ensureDebianPackages, ensureDebianSources, hostSystem } = require('./debian_packages');
const { nodeModulesStaleness } = require('./node_modules_state');
const { RunLog, verboseRequested } = require('../run_log');

const SOURCES_DIR = path.join(root, '.cache', 'debian-sources');

async function ensureNodeModules({ log, verbose, system, say }) {
  const stale = nodeModulesStaleness(root);
  if (!stale) return;
  say(`installing the pinned Node.js build tools (npm ci: ${stale})`);
  const npm = process.platform === 'win32' ? 'npm.cmd' : 'npm';
  const result = await system.run(npm, ['ci', '--no-audit', '--no-fund'], { log, verbose, cwd: root });
  if (result.status !== 0) throw new Error(`npm ci failed (${result.error ? result.error.message : `exit ${result.status}`}); full log: ${log.display}`);
}

// Resolves once everything `command` needs is there; rejects with the
// message to show otherwise. `log` is the run's RunLog (by default
// build/logs/prerequisites.log).
async function ensureDependencies(command, { log = null, verbose = false, system = hostSystem, say = console.log } = {}) {
  const ownLog = log ? null : new RunLog(path.join(root, 'build', 'logs', 'prerequisites.log'), { root });
  const runLog = log || ownLog;
  try {
    const { required, optional } = prerequisitesOf(command);
    const needsSources = required.sources.length + optional.sources.length > 0;
    const packages = needsSources && !required.packages.includes('dpkg-dev') ? [...required.packages, 'dpkg-dev'] : required.packages;
    await ensureDebianPackages(command, { required: packages, optional: optional.packages }, { log: runLog, verbose, system, say });
    await ensureDebianSources(command, required.sources, { sourcesDir: SOURCES_DIR, log: runLog, verbose, system, say });
    await ensureNodeModules({ log: runLog, verbose, system, say });
  } finally {
    if (ownLog) ownLog.close();
  }
}

module.exports = { ensureDependencies, SOURCES_DIR };

if (require.main === module) {
  const argv = process.argv.slice(2);
  const command = argv.find((argument) => !argument.startsWith('--')) || 'test';
  ensureDependencies(command, { verbose: verboseRequested(argv) }).catch((error) => {
    console.error(error.message);
    process.exit(1);
  });
}
