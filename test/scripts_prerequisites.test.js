'use strict';
// The prerequisite step that every command runs first: which Debian packages
// a command needs, what it does when some are missing (install as root on
// Debian, else stop with the command that installs them), and when
// node_modules is installed afresh. The machine is a scripted stand-in, so
// nothing here installs anything.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { GROUPS, COMMANDS, debianSource, prerequisitesOf, readmeTable } = require('../scripts/prerequisites/prerequisites');
const { planPackages, ensureDebianPackages, ensureDebianSources, unpackedSource } = require('../scripts/prerequisites/debian_packages');
const { sourceEntriesFor } = require('../scripts/prerequisites/apt_source_entries');
const { nodeModulesStaleness } = require('../scripts/prerequisites/node_modules_state');

// A log that keeps nothing, as the steps write to the run's log.
const quietLog = { display: 'build/logs/test.log', section() {}, write() {} };

// A Debian machine whose packages are `installed`; apt-get installs what it
// is asked to (unless `aptFails`) and every program run is recorded.
// Its apt sources are `aptSources` ([{file, text}]); the machine offers no
// way to change them.
function scriptedMachine({ installed = [], root = true, debian = true, sudo = true, aptFails = null, aptSources = [] } = {}) {
  const have = new Set(installed);
  const runs = [];
  return {
    runs,
    have,
    system: {
      aptSourceFiles: () => aptSources,
      platform: 'linux',
      isRoot: () => root,
      isDebian: () => debian,
      hasSudo: () => sudo,
      installedAmong: (names) => new Set(names.filter((name) => have.has(name))),
      async run(command, args, { onLine = () => {}, cwd } = {}) {
        runs.push({ command, args, cwd });
        if (aptFails && args[0] === aptFails.step) {
          for (const line of aptFails.output) onLine(line);
          return { status: 100, signal: null, error: null };
        }
        if (command === 'apt-get' && args[0] === 'install') for (const name of args.filter((a) => !a.startsWith('-')).slice(1)) have.add(name);
        return { status: 0, signal: null, error: null };
      },
    },
  };
}

test('each command names groups that exist, and CI installs everything any command needs', () => {
  const ci = prerequisitesOf('ci');
  for (const command of Object.keys(COMMANDS)) {
    const { required, optional } = prerequisitesOf(command);
    for (const name of [...required.packages, ...optional.packages]) {
      assert.ok(ci.required.packages.includes(name), `${command} needs ${name}, which .ci/run would not install`);
    }
    assert.equal(new Set(required.packages).size, required.packages.length, `${command} lists a package twice`);
    for (const name of optional.packages) assert.ok(!required.packages.includes(name), `${command}: ${name} both required and optional`);
  }
  // What the issue names per command, as a reader of the table expects it.
  assert.deepEqual(prerequisitesOf('test').optional.packages, ['chromium', 'python3-h5py']);
  assert.ok(prerequisitesOf('test').required.packages.includes('libgtest-dev'));
  assert.ok(prerequisitesOf('bench').required.packages.includes('libbenchmark-dev'));
  assert.ok(!prerequisitesOf('start').required.packages.includes('libgtest-dev'), 'npm start builds no tests');
  assert.ok(prerequisitesOf('fuzz').required.packages.includes('libclang-rt-14-dev'));
  assert.ok(prerequisitesOf('test:windows').required.packages.includes('wine64'));
  // The AEDAT 4, ROS 2 bag and HDF5 readers' libraries wherever the driver
  // is built, and their sources, at the Linux packages' versions, for the
  // Windows build.
  for (const command of ['start', 'test', 'test:sanitize', 'test:stress', 'bench', 'fuzz']) {
    for (const name of ['liblz4-dev', 'libzstd-dev', 'libflatbuffers-dev', 'flatbuffers-compiler', 'libsqlite3-dev', 'libhdf5-dev',
      'hdf5-filter-plugin-blosc-serial', 'hdf5-plugin-lzf', 'liblzf1']) {
      assert.ok(prerequisitesOf(command).required.packages.includes(name), `${command} needs ${name}`);
    }
  }
  const windows = prerequisitesOf('test:windows').required;
  assert.deepEqual(windows.sources, [{ name: 'lz4', version: '1.9.4-1' }, { name: 'libzstd', version: '1.5.4+dfsg2-5' },
    { name: 'sqlite3', version: '3.40.1-2+deb12u2' }, { name: 'hdf5', version: '1.10.8+repack1-1' },
    { name: 'zlib', version: '1:1.2.13.dfsg-1' }, { name: 'c-blosc', version: '1.21.3+ds-1' }, { name: 'liblzf', version: '3.6-3' }]);
  for (const name of ['dpkg-dev', 'flatbuffers-compiler', 'libflatbuffers-dev', 'gcc', 'tcl']) {
    assert.ok(windows.packages.includes(name), `test:windows needs ${name}`);
  }
  assert.deepEqual(prerequisitesOf('ci').required.sources, windows.sources);
  assert.throws(() => prerequisitesOf('no-such-command'), /no prerequisites known for "no-such-command"/);
});

test('a package or a Debian source package joins a command through one entry in a group', () => {
  const groups = { ...GROUPS, build: [...GROUPS.build, 'libpng-dev', debianSource('libpng1.6', '1.6.39-2')] };
  const { required } = prerequisitesOf('test', { groups });
  assert.ok(required.packages.includes('libpng-dev'));
  assert.deepEqual(required.sources, [{ name: 'libpng1.6', version: '1.6.39-2' }]);
  assert.deepEqual(prerequisitesOf('fuzz', { groups }).required.sources, []);
  assert.throws(() => prerequisitesOf('test', { groups: { ...GROUPS, build: [42] } }), /neither a package name nor debianSource/);
  assert.throws(() => prerequisitesOf('test', { groups: { ...GROUPS, build: [{ debianSource: 'lz4' }] } }), /debianSource\(name, version\)/);
});

test("the README's table of packages is the one the prerequisite table makes", () => {
  const readme = fs.readFileSync(path.join(__dirname, '..', 'README.md'), 'utf8');
  const table = readmeTable();
  assert.ok(readme.includes(`\n${table}\n`), `README.md should hold this table (node scripts/prerequisites/prerequisites.js --readme-table):\n${table}`);
  // Every command has its row, and a package added to a group shows in the
  // rows of the commands that need it and in no other.
  for (const command of Object.keys(COMMANDS)) assert.match(table, new RegExp(command === 'ci' ? '\\.ci/run' : command.replace(':', '\\:')));
  const grown = readmeTable({ groups: { ...GROUPS, bench: [...GROUPS.bench, 'valgrind'] } });
  const rowsWith = (text) => text.split('\n').filter((row) => row.includes('`valgrind`')).map((row) => row.split(' | ')[0]);
  assert.deepEqual(rowsWith(grown), ['| `npm run bench`', '| `.ci/run`']);
});

test('what happens about missing packages depends on who runs the command and where', () => {
  const cases = [
    { name: 'all there', installed: ['a', 'b', 'c'], root: false, expect: { action: 'none' } },
    { name: 'root installs exactly what is missing, optional ones too', installed: ['a'], root: true, expect: { action: 'install', packages: ['b', 'c'] } },
    {
      name: 'a user with sudo is told the sudo command',
      installed: ['a'],
      root: false,
      sudo: true,
      message: ['npm test needs Debian packages that are not installed: b', '(and c, without which the tests that need it skip)', '  sudo apt-get update && sudo apt-get install -y b c\n', 'then run npm test again'],
    },
    { name: 'a user without sudo is told the su command', installed: [], root: false, sudo: false, message: ["  su -c 'apt-get update && apt-get install -y a b c'\n"] },
    { name: 'only an optional one missing: go on and say so', installed: ['a', 'b'], root: false, expect: { action: 'note', message: 'c not installed: the tests that need it skip (sudo apt-get update && sudo apt-get install -y c)' } },
    { name: 'not Debian: go on, naming what it needs', installed: [], root: true, debian: false, expect: { action: 'note', message: "npm test: not a Debian system, so its packages are not checked; it needs what Debian calls a b c" } },
  ];
  for (const c of cases) {
    const plan = planPackages({
      command: 'test',
      required: ['a', 'b'],
      optional: ['c'],
      installed: new Set(c.installed),
      debian: c.debian !== false,
      root: c.root,
      hasSudo: c.sudo !== false,
    });
    if (c.expect) assert.deepEqual(plan, c.expect, c.name);
    else {
      assert.equal(plan.action, 'stop', c.name);
      for (const part of c.message) assert.ok(plan.message.includes(part), `${c.name}: ${JSON.stringify(part)} not in\n${plan.message}`);
    }
  }
  const sanitize = planPackages({ command: 'test:sanitize', required: ['a'], optional: [], installed: new Set(), debian: true, root: false, hasSudo: true });
  assert.match(sanitize.message, /^npm run test:sanitize needs/);
});

test('as root: one apt-get update, then one install of exactly what is missing, and nothing when all is there', async () => {
  const machine = scriptedMachine({ installed: ['g++', 'cmake'] });
  const said = [];
  await ensureDebianPackages('test', { required: ['g++', 'cmake', 'libgtest-dev', 'nlohmann-json3-dev'], optional: ['chromium'] }, { log: quietLog, system: machine.system, say: (line) => said.push(line) });
  assert.deepEqual(machine.runs.map((r) => [r.command, ...r.args]), [
    ['apt-get', 'update', '-q'],
    ['apt-get', 'install', '-y', '-q', 'libgtest-dev', 'nlohmann-json3-dev', 'chromium'],
  ]);
  assert.match(said[0], /installing 3 Debian package\(s\) for npm test: libgtest-dev nlohmann-json3-dev chromium/);

  machine.runs.length = 0;
  await ensureDebianPackages('test', { required: ['g++', 'libgtest-dev'], optional: ['chromium'] }, { log: quietLog, system: machine.system, say: () => {} });
  assert.deepEqual(machine.runs, [], 'a second run finds everything installed');
});

test('a failed install and a refused user stop the command with what to do, before anything is built', async () => {
  const failing = scriptedMachine({ aptFails: { step: 'install', output: ['Reading package lists...', 'E: Unable to locate package libgtest-dev'] } });
  await assert.rejects(
    ensureDebianPackages('test', { required: ['libgtest-dev'], optional: [] }, { log: quietLog, system: failing.system, say: () => {} }),
    (error) => /apt-get install -y -q libgtest-dev failed/.test(error.message) && /E: Unable to locate package libgtest-dev/.test(error.message) && /full log: build\/logs\/test\.log/.test(error.message),
  );

  // apt-get that says it succeeded but did not install the package.
  const lying = scriptedMachine();
  lying.system.run = async (command, args) => {
    lying.runs.push({ command, args });
    return { status: 0, signal: null, error: null };
  };
  await assert.rejects(ensureDebianPackages('start', { required: ['cmake'], optional: [] }, { log: quietLog, system: lying.system, say: () => {} }), /cmake is still not installed/);

  const user = scriptedMachine({ root: false });
  await assert.rejects(
    ensureDebianPackages('start', { required: ['cmake', 'g++'], optional: [] }, { log: quietLog, system: user.system, say: () => {} }),
    /npm start needs Debian packages that are not installed: cmake g\+\+\nInstall them with:\n  sudo apt-get update && sudo apt-get install -y cmake g\+\+\n/,
  );
  assert.deepEqual(user.runs, [], 'nothing runs for a user who may not install');
});

const DEBIAN_SOURCES = {
  file: '/etc/apt/sources.list.d/debian.sources',
  text: 'Types: deb\nURIs: http://deb.example/debian\nSuites: bookworm bookworm-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n',
};

test("apt's source entries are derived from the binary entries of Debian's archives only", () => {
  const cases = [
    {
      name: 'a deb822 stanza, its key block kept whole',
      files: [{ file: 'a.sources', text: '# main archive\nTypes: deb\nURIs: http://m.example/debian/\nSuites: bookworm\nComponents: main contrib\nSigned-By:\n -----BEGIN PGP PUBLIC KEY BLOCK-----\n .\n abc\n -----END PGP PUBLIC KEY BLOCK-----\n' }],
      entries: 'Types: deb-src\nURIs: http://m.example/debian/\nSuites: bookworm\nComponents: main contrib\nSigned-By:\n -----BEGIN PGP PUBLIC KEY BLOCK-----\n .\n abc\n -----END PGP PUBLIC KEY BLOCK-----\n',
    },
    {
      name: 'one-line entries, with options; other archives and disabled stanzas left out',
      files: [
        { file: 'sources.list', text: 'deb [arch=amd64 signed-by=/k.gpg] http://m.example/debian-security bookworm-security main\n# deb http://old.example/debian buster main\ndeb http://vendor.example/apt stable main\n' },
        { file: 'off.sources', text: 'Types: deb\nURIs: http://m.example/debian\nSuites: sid\nComponents: main\nEnabled: no\n' },
      ],
      entries: 'Types: deb-src\nURIs: http://m.example/debian-security\nSuites: bookworm-security\nComponents: main\nSigned-By: /k.gpg\n',
    },
    { name: 'nothing of Debian', files: [{ file: 'vendor.list', text: 'deb http://vendor.example/apt stable main\n' }], entries: '' },
  ];
  for (const c of cases) assert.equal(sourceEntriesFor(c.files), c.entries, c.name);
});

test('Debian source packages are fetched at their version, once, through an apt configuration of their own', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-sources-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const lz4 = { name: 'lz4', version: '1.9.4-1' };
  const zstd = { name: 'libzstd', version: '1.5.4+dfsg2-5' };
  // Anyone may fetch: nothing of the system's apt is written.
  const machine = scriptedMachine({ root: false, aptSources: [DEBIAN_SOURCES] });
  await ensureDebianSources('test:windows', [lz4, zstd], { sourcesDir: dir, log: quietLog, system: machine.system, say: () => {} });
  const aptDir = path.join(dir, 'apt');
  const own = [
    '-o', `Dir::Etc::sourcelist=${path.join(aptDir, 'sources.list')}`,
    '-o', `Dir::Etc::sourceparts=${path.join(aptDir, 'sources.list.d')}`,
    '-o', `Dir::State::Lists=${path.join(aptDir, 'lists')}`,
    '-o', `Dir::Cache=${path.join(aptDir, 'cache')}`,
    '-o', 'APT::Get::List-Cleanup=0',
  ];
  assert.deepEqual(machine.runs.map((r) => [r.command, ...r.args, r.cwd && path.relative(dir, r.cwd)]), [
    ['apt-get', ...own, 'update', '-q', undefined],
    ['apt-get', ...own, 'source', '-q', 'lz4=1.9.4-1', 'lz4'],
    ['apt-get', ...own, 'source', '-q', 'libzstd=1.5.4+dfsg2-5', 'libzstd'],
  ]);
  assert.equal(fs.readFileSync(path.join(aptDir, 'sources.list'), 'utf8'), '');
  assert.match(fs.readFileSync(path.join(aptDir, 'sources.list.d', 'debian-sources.sources'), 'utf8'),
    /^Types: deb-src\nURIs: http:\/\/deb\.example\/debian\nSuites: bookworm bookworm-updates\n/);
  for (const folder of ['lists/partial', 'cache/archives/partial']) assert.ok(fs.existsSync(path.join(aptDir, folder)), folder);

  // apt-get source unpacks <name>-<upstream version>/ beside what it fetched.
  fs.mkdirSync(path.join(dir, 'lz4', 'lz4-1.9.4'));
  fs.writeFileSync(path.join(dir, 'lz4', 'lz4_1.9.4-1.dsc'), '');
  assert.equal(unpackedSource(dir, 'lz4'), path.join(dir, 'lz4', 'lz4-1.9.4'));
  assert.equal(unpackedSource(dir, 'libpng1.6'), null);

  machine.runs.length = 0;
  await ensureDebianSources('test:windows', [lz4, zstd], { sourcesDir: dir, log: quietLog, system: machine.system, say: () => {} });
  assert.deepEqual(machine.runs, [], 'a second run fetches nothing');
  await ensureDebianSources('test:windows', [{ ...lz4, version: '1.9.4-2' }, zstd], { sourcesDir: dir, log: quietLog, system: machine.system, say: () => {} });
  assert.deepEqual(machine.runs.map((r) => r.args.slice(own.length).join(' ')), ['update -q', 'source -q lz4=1.9.4-2'], 'another version is fetched anew');
  assert.ok(!fs.existsSync(path.join(dir, 'lz4', 'lz4-1.9.4')), 'the old unpack goes');

  const elsewhere = scriptedMachine({ aptSources: [{ file: 'vendor.list', text: 'deb http://vendor.example/apt stable main\n' }] });
  await assert.rejects(
    ensureDebianSources('test:windows', [{ name: 'libpng1.6', version: '1.6.39-2' }], { sourcesDir: dir, log: quietLog, system: elsewhere.system, say: () => {} }),
    /npm run test:windows fetches Debian source packages \(libpng1\.6=1\.6\.39-2\), and apt's sources name no Debian archive/,
  );
  assert.deepEqual(elsewhere.runs, []);

  const failing = scriptedMachine({ aptSources: [DEBIAN_SOURCES] });
  failing.system.run = async (command, args, { onLine = () => {} } = {}) => {
    failing.runs.push(args);
    if (args.includes('source')) {
      onLine('E: Unable to find a source package for libpng1.6');
      return { status: 100, signal: null, error: null };
    }
    return { status: 0, signal: null, error: null };
  };
  await assert.rejects(
    ensureDebianSources('test:windows', [{ name: 'libpng1.6', version: '1.6.39-2' }], { sourcesDir: dir, log: quietLog, system: failing.system, say: () => {} }),
    /apt-get source libpng1\.6=1\.6\.39-2 failed:\n  E: Unable to find a source package for libpng1\.6\nfull log: /,
  );
  assert.equal(unpackedSource(dir, 'libpng1.6'), null, 'a failed fetch is tried again next time');
});

test('node_modules is installed afresh when it is missing or differs from the lock', (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-modules-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const lock = {
    lockfileVersion: 3,
    packages: {
      '': { name: 'x' },
      'node_modules/cmake-js': { version: '8.0.0' },
      'node_modules/only-on-mac': { version: '1.0.0', optional: true },
    },
  };
  fs.writeFileSync(path.join(dir, 'package-lock.json'), JSON.stringify(lock));
  const install = (version) => {
    fs.mkdirSync(path.join(dir, 'node_modules', 'cmake-js'), { recursive: true });
    fs.writeFileSync(path.join(dir, 'node_modules', 'cmake-js', 'package.json'), JSON.stringify({ version }));
    fs.writeFileSync(path.join(dir, 'node_modules', '.package-lock.json'), JSON.stringify({ packages: { 'node_modules/cmake-js': { version } } }));
  };
  assert.equal(nodeModulesStaleness(dir), 'node_modules is missing');
  fs.mkdirSync(path.join(dir, 'node_modules'));
  assert.equal(nodeModulesStaleness(dir), 'node_modules was not installed by npm ci');
  install('7.3.0');
  assert.equal(nodeModulesStaleness(dir), 'cmake-js is 7.3.0, the lock pins 8.0.0');
  install('8.0.0');
  assert.equal(nodeModulesStaleness(dir), null, 'an optional package of another platform may be absent');
  lock.packages['node_modules/playwright-core'] = { version: '1.66.1', dev: true };
  fs.writeFileSync(path.join(dir, 'package-lock.json'), JSON.stringify(lock));
  assert.equal(nodeModulesStaleness(dir), 'playwright-core is not installed');
});
