'use strict';
// Checks the Debian packages a command needs (dpkg-query) and, where some are
// missing, installs them when it may (root on Debian: one apt-get update,
// then one apt-get install of exactly what is missing) or stops with one
// message naming the command that installs them. Debian source packages are
// fetched with apt-get source through an apt configuration of their own,
// which needs no root and changes no file of the system.
const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');
const { runLogged } = require('../run_log');
const { sourceEntriesFor } = require('./apt_source_entries');

// How the user runs `command` (a key of the prerequisites table).
function commandLine(command) {
  if (command === 'ci') return 'bash .ci/run';
  return ['start', 'test'].includes(command) ? `npm ${command}` : `npm run ${command}`;
}

function listed(names) {
  return names.join(' ');
}

// The command that installs `packages`, for someone who is not root: through
// sudo where it exists, else through su.
function installCommand(packages, hasSudo) {
  const install = `apt-get install -y ${listed(packages)}`;
  return hasSudo ? `sudo apt-get update && sudo ${install}` : `su -c 'apt-get update && ${install}'`;
}

// What to do about the packages of one command, decided from what is known
// of the machine; no side effects. `installed` is the set of installed
// package names. Returns one of
//   { action: 'none' }
//   { action: 'install', packages }          (root on Debian)
//   { action: 'stop', message }              (required ones missing)
//   { action: 'note', message }              (go on, but say something)
function planPackages({ command, required, optional, installed, debian, root, hasSudo }) {
  if (!debian) {
    return {
      action: 'note',
      message: `${commandLine(command)}: not a Debian system, so its packages are not checked; it needs what Debian calls ${listed([...required, ...optional])}`,
    };
  }
  const missingRequired = required.filter((name) => !installed.has(name));
  const missingOptional = optional.filter((name) => !installed.has(name));
  const missing = [...missingRequired, ...missingOptional];
  if (missing.length === 0) return { action: 'none' };
  if (root) return { action: 'install', packages: missing };
  if (missingRequired.length === 0) {
    return {
      action: 'note',
      message: `${listed(missingOptional)} not installed: the tests that need it skip (${installCommand(missingOptional, hasSudo)})`,
    };
  }
  const alsoOptional = missingOptional.length > 0 ? `\n(and ${listed(missingOptional)}, without which the tests that need it skip)` : '';
  return {
    action: 'stop',
    message:
      `${commandLine(command)} needs Debian packages that are not installed: ${listed(missingRequired)}${alsoOptional}\n` +
      `Install them with:\n  ${installCommand(missing, hasSudo)}\n` +
      `then run ${commandLine(command)} again (run as root, it installs them itself).`,
  };
}

function onPath(program) {
  return (process.env.PATH || '').split(path.delimiter).some((folder) => {
    try {
      fs.accessSync(path.join(folder, program), fs.constants.X_OK);
      return true;
    } catch {
      return false;
    }
  });
}

// The machine as the checks see it; tests replace it.
const hostSystem = {
  platform: process.platform,
  isRoot: () => typeof process.getuid === 'function' && process.getuid() === 0,
  isDebian: () => onPath('dpkg-query') && onPath('apt-get'),
  hasSudo: () => onPath('sudo'),
  // The names among `packages` that dpkg counts as installed.
  installedAmong(packages) {
    const result = spawnSync('dpkg-query', ['-W', '-f=${Package}\\t${db:Status-Abbrev}\\n', ...packages], { encoding: 'utf8' });
    const installed = new Set();
    for (const line of (result.stdout || '').split('\n')) {
      const [name, status] = line.split('\t');
      if (name && status && status.startsWith('ii')) installed.add(name);
    }
    return installed;
  },
  // apt's source files, [{ file, text }]; only read.
  aptSourceFiles() {
    const files = [];
    const add = (file) => {
      try {
        files.push({ file, text: fs.readFileSync(file, 'utf8') });
      } catch {
        // absent or unreadable: no entries of its own
      }
    };
    add('/etc/apt/sources.list');
    let names = [];
    try {
      names = fs.readdirSync('/etc/apt/sources.list.d').sort();
    } catch {
      // no folder of extra sources
    }
    for (const name of names.filter((n) => /\.(list|sources)$/.test(n))) add(path.join('/etc/apt/sources.list.d', name));
    return files;
  },
  run: runLogged,
};

function aptEnvironment() {
  return { ...process.env, DEBIAN_FRONTEND: 'noninteractive' };
}

// The last lines of what apt wrote, for a failure message.
function lastLines(text, count = 12) {
  return text.split('\n').filter((line) => line.trim() !== '').slice(-count).map((line) => `  ${line}`).join('\n');
}

async function aptGet(args, { log, verbose, system }) {
  let output = '';
  const result = await system.run('apt-get', args, {
    log,
    verbose,
    env: aptEnvironment(),
    onLine: (line) => {
      output += `${line}\n`;
    },
  });
  if (result.status !== 0) {
    throw new Error(`apt-get ${args.join(' ')} failed (${result.error ? result.error.message : `exit ${result.status}`}):\n${lastLines(output)}\nfull log: ${log.display}`);
  }
}

// Makes sure the packages of `command` are there. Resolves once they are
// (or once the machine cannot be checked); rejects with the message to show
// when the command must stop.
async function ensureDebianPackages(command, { required, optional }, { log, verbose = false, system = hostSystem, say = console.log } = {}) {
  if (system.platform === 'win32') return;
  const debian = system.isDebian();
  const all = [...required, ...optional];
  const plan = planPackages({
    command,
    required,
    optional,
    installed: debian ? system.installedAmong(all) : new Set(),
    debian,
    root: system.isRoot(),
    hasSudo: system.hasSudo(),
  });
  if (plan.action === 'none') return;
  if (plan.action === 'note') {
    say(plan.message);
    return;
  }
  if (plan.action === 'stop') throw new Error(plan.message);

  const started = Date.now();
  say(`installing ${plan.packages.length} Debian package(s) for ${commandLine(command)}: ${listed(plan.packages)} (apt-get; output in ${log.display})`);
  await aptGet(['update', '-q'], { log, verbose, system });
  await aptGet(['install', '-y', '-q', ...plan.packages], { log, verbose, system });
  const still = plan.packages.filter((name) => !system.installedAmong(plan.packages).has(name));
  if (still.length > 0) throw new Error(`apt-get reported success, but ${listed(still)} is still not installed; full log: ${log.display}`);
  say(`installed in ${((Date.now() - started) / 1000).toFixed(0)} s`);
}

// The options that point apt at a configuration of our own in `aptDir`:
// its source list (there, in sources.list.d/), its package lists and its
// cache, so that apt-get update and apt-get source touch nothing of the
// system's apt.
function privateAptOptions(aptDir) {
  return [
    '-o', `Dir::Etc::sourcelist=${path.join(aptDir, 'sources.list')}`,
    '-o', `Dir::Etc::sourceparts=${path.join(aptDir, 'sources.list.d')}`,
    '-o', `Dir::State::Lists=${path.join(aptDir, 'lists')}`,
    '-o', `Dir::Cache=${path.join(aptDir, 'cache')}`,
    '-o', 'APT::Get::List-Cleanup=0',
  ];
}

// The file in a source package's folder that says which version was
// unpacked there, once the unpack finished.
const FETCHED_MARKER = '.fetched';

function fetchedVersion(folder) {
  try {
    return fs.readFileSync(path.join(folder, FETCHED_MARKER), 'utf8').trim();
  } catch {
    return null;
  }
}

// The folder that apt-get source unpacked `name` into under `sourcesDir`
// (<name>/<name>-<upstream version>/), or null before it is fetched.
function unpackedSource(sourcesDir, name) {
  const folder = path.join(sourcesDir, name);
  if (fetchedVersion(folder) === null) return null;
  const unpacked = fs.readdirSync(folder, { withFileTypes: true }).find((entry) => entry.isDirectory() && entry.name.startsWith(`${name}-`));
  return unpacked ? path.join(folder, unpacked.name) : null;
}

// Debian source packages ([{name, version}]): each unpacked at exactly its
// version under `sourcesDir`/<name>/ by apt-get source, which needs dpkg-dev
// (a required package of any command with sources). apt gets source entries
// (deb-src) of its own, derived from the binary entries of the Debian
// archives the machine uses, with its lists and cache, in
// `sourcesDir`/apt/; nothing of the system's apt is written, so anyone may
// run it. A folder that holds a finished unpack of the same version counts
// as there.
async function ensureDebianSources(command, sources, { sourcesDir, log, verbose = false, system = hostSystem, say = console.log } = {}) {
  if (system.platform === 'win32') return;
  const pinned = ({ name, version }) => `${name}=${version}`;
  const missing = sources.filter((source) => fetchedVersion(path.join(sourcesDir, source.name)) !== pinned(source));
  if (missing.length === 0) return;
  const entries = sourceEntriesFor(system.aptSourceFiles());
  if (!entries) {
    throw new Error(
      `${commandLine(command)} fetches Debian source packages (${listed(missing.map(pinned))}), and apt's sources name no Debian archive ` +
        'to fetch them from: add an entry for Debian\'s archive to apt\'s sources, then apt-get update.',
    );
  }
  const aptDir = path.join(sourcesDir, 'apt');
  for (const folder of ['sources.list.d', 'lists/partial', 'cache/archives/partial']) fs.mkdirSync(path.join(aptDir, folder), { recursive: true });
  fs.writeFileSync(path.join(aptDir, 'sources.list'), '');
  fs.writeFileSync(path.join(aptDir, 'sources.list.d', 'debian-sources.sources'), entries);
  const options = privateAptOptions(aptDir);
  say(`fetching the Debian source package(s) ${listed(missing.map(pinned))} for ${commandLine(command)} (apt-get source, into ${sourcesDir})`);
  await aptGet([...options, 'update', '-q'], { log, verbose, system });
  for (const source of missing) {
    const folder = path.join(sourcesDir, source.name);
    fs.rmSync(folder, { recursive: true, force: true });
    fs.mkdirSync(folder, { recursive: true });
    let output = '';
    const result = await system.run('apt-get', [...options, 'source', '-q', pinned(source)], {
      log,
      verbose,
      cwd: folder,
      env: aptEnvironment(),
      onLine: (line) => {
        output += `${line}\n`;
      },
    });
    if (result.status !== 0) throw new Error(`apt-get source ${pinned(source)} failed:\n${lastLines(output)}\nfull log: ${log.display}`);
    fs.writeFileSync(path.join(folder, FETCHED_MARKER), `${pinned(source)}\n`);
  }
}

module.exports = { planPackages, installCommand, commandLine, ensureDebianPackages, ensureDebianSources, unpackedSource, hostSystem };
