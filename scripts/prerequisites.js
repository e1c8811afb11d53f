'use strict';
// What each command needs from the system, in one table: the Debian
// packages (and Debian source packages) of each kind of work, and the kinds
// of work of each command. scripts/ensure_dependencies.js checks and
// installs them before anything is built.
//
// To add a package, put its name in the group that needs it; a Debian
// source package is an entry `debianSource('name')` in a group: apt-get
// source unpacks it as .cache/debian-sources/<name>/<name>-<version>/, once
// (dpkg-dev is then required too, and root adds the deb-src entries that apt
// needs for it where it has none).

function debianSource(name) {
  return { debianSource: name };
}

// Groups of prerequisites, by what they are for.
const GROUPS = {
  // The addon and its driver: the compiler, CMake with Ninja, and the JSON
  // library that reads the driver's camera settings.
  build: ['g++', 'cmake', 'ninja-build', 'nlohmann-json3-dev'],
  // The C++ tests (GoogleTest through CTest).
  cppTests: ['libgtest-dev'],
  // The benchmark programs (Google Benchmark).
  bench: ['libbenchmark-dev'],
  // The viewer's test in a real browser (test/viewer_browser.test.js).
  browser: ['chromium'],
  // The file-reader fuzz targets: clang with libFuzzer and the sanitizer
  // runtimes, and what their own CMake project finds.
  fuzz: ['clang', 'libclang-rt-14-dev', 'cmake', 'ninja-build', 'nlohmann-json3-dev'],
  // The Windows cross build (mingw-w64, Make, GoogleTest built from
  // Debian's sources, nlohmann-json's headers) and its tests under wine.
  windows: ['cmake', 'make', 'g++-mingw-w64-x86-64-posix', 'mingw-w64-tools', 'wine64', 'googletest', 'nlohmann-json3-dev'],
};

// The groups each command needs. An `optional` group is installed where the
// command may install (as root on Debian); elsewhere its absence does not
// stop the command, and the tests that need it skip, naming it.
const COMMANDS = {
  start: { needs: ['build'] },
  build: { needs: ['build', 'cppTests'] },
  test: { needs: ['build', 'cppTests'], optional: ['browser'] },
  'test:sanitize': { needs: ['build', 'cppTests'], optional: ['browser'] },
  'test:stress': { needs: ['build', 'cppTests'] },
  bench: { needs: ['build', 'cppTests', 'bench'] },
  fuzz: { needs: ['fuzz'] },
  'build:windows': { needs: ['windows'] },
  'test:windows': { needs: ['windows'] },
  // Everything .ci/run runs, the browser test included, installed at once.
  ci: { needs: ['build', 'cppTests', 'bench', 'browser', 'fuzz', 'windows'] },
};

// { required: {packages, sources}, optional: {packages, sources} } for
// `command`, each list without repeats and in table order; a package that
// is required is not also listed as optional.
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
        } else if (item && typeof item.debianSource === 'string') {
          if (!sources.includes(item.debianSource) && !exclude.sources.includes(item.debianSource)) sources.push(item.debianSource);
        } else {
          throw new Error(`group "${name}": ${JSON.stringify(item)} is neither a package name nor debianSource(name)`);
        }
      }
    }
    return { packages, sources };
  };
  const required = collect(entry.needs);
  const optional = collect(entry.optional || [], required);
  return { required, optional };
}

module.exports = { GROUPS, COMMANDS, debianSource, prerequisitesOf };
