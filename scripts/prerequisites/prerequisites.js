'use strict';
// What each command needs from the system, in one table: the Debian
// packages (and Debian source packages) of each kind of work, and the kinds
// of work of each command. scripts/prerequisites/ensure_dependencies.js checks and
// installs them before anything is built.
//
// To add a package, put its name in the group that needs it; a Debian
// source package is an entry `debianSource('name', 'version')` in a group:
// apt-get source unpacks exactly that version as
// .cache/debian-sources/<name>/<name>-<upstream version>/, once, through an
// apt configuration of its own in that folder (no file of the system is
// changed; dpkg-dev is then required too).

function debianSource(name, version) {
  return { debianSource: name, version };
}

// Groups of prerequisites, by what they are for.
const GROUPS = {
  // The addon and its driver: the compiler, CMake with Ninja, and the JSON
  // library that reads the driver's camera settings.
  build: ['g++', 'cmake', 'ninja-build', 'nlohmann-json3-dev'],
  // What the driver reads AEDAT 4 recordings and ROS 2 bags with: LZ4 and
  // ZSTD, FlatBuffers' header-only runtime with flatc, which generates the
  // code of its schema at build time, and SQLite (rosbag2's .db3 files).
  eventFiles: ['liblz4-dev', 'libzstd-dev', 'libflatbuffers-dev', 'flatbuffers-compiler', 'libsqlite3-dev',
    // HDF5 files: libhdf5 (serial), the blosc and LZF filter plugins the
    // datasets' files need, and liblzf, which the LZF plugin uses without
    // naming it (the reader loads it for the plugin).
    'libhdf5-dev', 'hdf5-filter-plugin-blosc-serial', 'hdf5-plugin-lzf', 'liblzf1'],
  // The C++ tests (GoogleTest through CTest).
  cppTests: ['libgtest-dev'],
  // The benchmark programs (Google Benchmark).
  bench: ['libbenchmark-dev'],
  // The viewer's test in a real browser (test/viewer_browser.test.js).
  browser: ['chromium'],
  // HDF5 fixtures written by the datasets' own tool, h5py, in the driver's
  // HDF5 test (its python3 is /usr/bin/python3).
  h5py: ['python3-h5py'],
  // The file-reader fuzz targets: clang with libFuzzer and the sanitizer
  // runtimes, and what their own CMake project finds.
  fuzz: ['clang', 'libclang-rt-14-dev', 'cmake', 'ninja-build', 'nlohmann-json3-dev'],
  // The Windows cross build (mingw-w64, Make, GoogleTest built from
  // Debian's sources, nlohmann-json's headers) and its tests under wine.
  // FlatBuffers is header-only, so the host's runtime and flatc serve it
  // too; LZ4, ZSTD and SQLite have no mingw-w64 packages, so the build
  // compiles Debian's own sources of the Linux packages' versions (dpkg-dev
  // unpacks them). libzstd's security update is not served as a source
  // package; the release's differs from it only in the command-line tool,
  // which the build does not compile. SQLite's source package is its tree,
  // from which the build makes the amalgamation with the tree's own tools
  // (a host C compiler, tclsh). HDF5 files: libhdf5 and zlib (built once
  // into .cache/, scripts/windows/hdf5_library.js), and c-blosc and liblzf
  // for the blosc and LZF filters, which the driver registers itself there
  // (Debian's hdf5-blosc glue is not served as a source package).
  windows: [
    'cmake', 'make', 'g++-mingw-w64-x86-64-posix', 'mingw-w64-tools', 'wine64', 'googletest', 'nlohmann-json3-dev',
    'libflatbuffers-dev', 'flatbuffers-compiler', 'dpkg-dev', 'gcc', 'tcl', debianSource('lz4', '1.9.4-1'),
    debianSource('libzstd', '1.5.4+dfsg2-5'), debianSource('sqlite3', '3.40.1-2+deb12u2'),
    debianSource('hdf5', '1.10.8+repack1-1'), debianSource('zlib', '1:1.2.13.dfsg-1'), debianSource('c-blosc', '1.21.3+ds-1'),
    debianSource('liblzf', '3.6-3'),
  ],
};

// The groups each command needs. An `optional` group is installed where the
// command may install (as root on Debian); elsewhere its absence does not
// stop the command, and the tests that need it skip, naming it.
const COMMANDS = {
  start: { needs: ['build', 'eventFiles'] },
  build: { needs: ['build', 'eventFiles', 'cppTests'] },
  test: { needs: ['build', 'eventFiles', 'cppTests'], optional: ['browser', 'h5py'] },
  'test:sanitize': { needs: ['build', 'eventFiles', 'cppTests'], optional: ['browser', 'h5py'] },
  'test:stress': { needs: ['build', 'eventFiles', 'cppTests'] },
  bench: { needs: ['build', 'eventFiles', 'cppTests', 'bench'] },
  fuzz: { needs: ['fuzz', 'eventFiles'] },
  'build:windows': { needs: ['windows'] },
  'test:windows': { needs: ['windows'] },
  // Everything .ci/run runs, the browser test included, installed at once.
  ci: { needs: ['build', 'eventFiles', 'cppTests', 'bench', 'browser', 'h5py', 'fuzz', 'windows'] },
};

// { required: {packages, sources}, optional: {packages, sources} } for
// `command`, each list without repeats and in table order (sources as
// {name, version}); a package that is required is not also listed as
// optional.
function prerequisitesOf(command, { groups = GROUPS, commands = COMMANDS } = {}) {
  const entry = commands[command];
  if (!entry) throw new Error(`no prerequisites known for "${command}" (known: ${Object.keys(commands).join(', ')})`);
  const collect = (names, exclude = { packages: [], sources: [] }) => {
    const packages = [];
    const sources = [];
    for (const name of names) {
      if (!groups[name]) throw new Error(`prerequisites of "${command}": no group "${name}"`);
      for (const item of groups[name]) {
        if (typeof item === 'string') {
          if (!packages.includes(item) && !exclude.packages.includes(item)) packages.push(item);
        } else if (item && typeof item.debianSource === 'string' && typeof item.version === 'string') {
          const known = (list) => list.some((source) => source.name === item.debianSource);
          if (!known(sources) && !known(exclude.sources)) sources.push({ name: item.debianSource, version: item.version });
        } else {
          throw new Error(`group "${name}": ${JSON.stringify(item)} is neither a package name nor debianSource(name, version)`);
        }
      }
    }
    return { packages, sources };
  };
  const required = collect(entry.needs);
  const optional = collect(entry.optional || [], required);
  return { required, optional };
}

// How the README names a command.
function commandName(command) {
  if (command === 'ci') return '.ci/run';
  if (command === 'start' || command === 'test') return `npm ${command}`;
  return `npm run ${command}`;
}

// The README's table of what each command needs, made from the table above
// so that the two cannot drift apart: one row per set of prerequisites,
// listing every package (`node scripts/prerequisites/prerequisites.js --readme-table`
// prints it; a test compares it with the README).
function readmeTable({ groups = GROUPS, commands = COMMANDS } = {}) {
  const rows = new Map();
  for (const command of Object.keys(commands)) {
    const { required, optional } = prerequisitesOf(command, { groups, commands });
    const code = (name) => `\`${name}\``;
    const cell = [required.packages.map(code).join(' ')];
    if (optional.packages.length > 0) cell.push(`optional: ${optional.packages.map(code).join(' ')}`);
    const sources = [...required.sources, ...optional.sources];
    if (sources.length > 0) cell.push(`Debian source packages: ${sources.map((s) => `${code(s.name)} ${s.version}`).join(', ')}`);
    const text = cell.join('; ');
    if (!rows.has(text)) rows.set(text, []);
    rows.get(text).push(code(commandName(command)));
  }
  const lines = ['| command | Debian packages |', '|---|---|'];
  for (const [text, names] of rows) lines.push(`| ${names.join(', ')} | ${text} |`);
  return lines.join('\n');
}

if (require.main === module && process.argv.includes('--readme-table')) console.log(readmeTable());

module.exports = { GROUPS, COMMANDS, debianSource, prerequisitesOf, readmeTable };
