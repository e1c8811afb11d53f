'use strict';
// libhdf5 for the Windows build: zlib and libhdf5 compiled with the mingw-w64
// toolchain from Debian's own source packages (the windows group of
// scripts/prerequisites/prerequisites.js), installed static into a folder of .cache/ that
// names the versions, and reused by every later build while it is there.
//
// libhdf5's CMake build runs small programs while it configures (what the
// machine's types are) and two generators while it builds (H5detect,
// H5make_libsettings): they are Windows programs here, run under wine as
// CMake's cross-compiling emulator, in a wine prefix of their own. Those
// programs write their answers into the folder they run in, so CMake runs in
// the build folder. mingw-w64 has <unistd.h> but not <sys/wait.h>, which
// libhdf5 1.10.8 takes to come with it: the configure is told there is no
// <unistd.h>, which makes it take the Windows API's way, as with MSVC.
const fs = require('fs');
const os = require('os');
const path = require('path');
const { root, toolchainFile } = require('./paths');
const { runLogged } = require('../run_log');

const CACHE_DIR = path.join(root, '.cache', 'windows-hdf5');
// The folder's name says what it holds; a build that did not finish leaves
// no marker and is made again.
const DONE_MARKER = '.built';

function wine64() {
  for (const candidate of ['/usr/lib/wine/wine64', '/usr/bin/wine64']) {
    if (fs.existsSync(candidate)) return candidate;
  }
  return null;
}

async function run(command, args, { log, verbose, cwd, env, what }) {
  let tail = [];
  const result = await runLogged(command, args, {
    log,
    verbose,
    cwd,
    env,
    onLine: (line) => {
      tail.push(line);
      if (tail.length > 12) tail = tail.slice(-12);
    },
  });
  if (result.status !== 0) {
    throw new Error(`${what} failed (${result.error ? result.error.message : `exit ${result.status}`}):\n${tail.map((line) => `  ${line}`).join('\n')}\nfull log: ${log.display}`);
  }
}

// Builds what is missing and resolves with the folder that holds include/
// and lib/ (libhdf5.a, libz.a). `sources` names the unpacked Debian source
// packages: { hdf5, zlib } folders.
async function ensureWindowsHdf5({ sources, log, verbose = false, say = console.log }) {
  const key = `${path.basename(sources.hdf5)}_${path.basename(sources.zlib)}`;
  const prefix = path.join(CACHE_DIR, key);
  if (fs.existsSync(path.join(prefix, DONE_MARKER))) return prefix;
  const emulator = wine64();
  if (!emulator) throw new Error('wine64 not found: the Windows build of libhdf5 runs its configure programs under wine (install Debian\'s wine64)');

  const started = Date.now();
  say(`building libhdf5 and zlib for Windows from Debian's sources (once; into ${path.relative(root, prefix)}) ...`);
  fs.rmSync(prefix, { recursive: true, force: true });
  const work = path.join(CACHE_DIR, 'work');
  fs.rmSync(work, { recursive: true, force: true });
  for (const folder of [path.join(prefix, 'include'), path.join(prefix, 'lib'), work]) fs.mkdirSync(folder, { recursive: true });
  const parallel = String(Math.max(1, os.cpus().length));
  const cross = [`-DCMAKE_TOOLCHAIN_FILE=${toolchainFile}`, '-DCMAKE_BUILD_TYPE=Release', '--log-level=WARNING'];
  const env = { ...process.env, WINEPREFIX: path.join(CACHE_DIR, 'wineprefix'), WINEDEBUG: '-all' };

  // zlib: its static library and headers.
  const zlibBuild = path.join(work, 'zlib');
  await run('cmake', ['-S', sources.zlib, '-B', zlibBuild, '-G', 'Unix Makefiles', ...cross], { log, verbose, env, what: 'configuring zlib for Windows' });
  await run('cmake', ['--build', zlibBuild, '--parallel', parallel, '--target', 'zlibstatic'], { log, verbose, env, what: 'building zlib for Windows' });
  fs.copyFileSync(path.join(zlibBuild, 'libzlibstatic.a'), path.join(prefix, 'lib', 'libz.a'));
  fs.copyFileSync(path.join(sources.zlib, 'zlib.h'), path.join(prefix, 'include', 'zlib.h'));
  fs.copyFileSync(path.join(zlibBuild, 'zconf.h'), path.join(prefix, 'include', 'zconf.h'));

  // libhdf5: the C library alone, static, with zlib (gzip), serial.
  const hdf5Build = path.join(work, 'hdf5');
  fs.mkdirSync(hdf5Build, { recursive: true });
  const options = [
    ...cross,
    `-DCMAKE_CROSSCOMPILING_EMULATOR=env;WINEPREFIX=${env.WINEPREFIX};WINEDEBUG=-all;${emulator}`,
    `-DCMAKE_INSTALL_PREFIX=${prefix}`,
    '-DBUILD_SHARED_LIBS=OFF', '-DONLY_SHARED_LIBS=OFF', '-DBUILD_TESTING=OFF', '-DHDF5_BUILD_TOOLS=OFF',
    '-DHDF5_BUILD_EXAMPLES=OFF', '-DHDF5_BUILD_UTILS=OFF', '-DHDF5_BUILD_CPP_LIB=OFF', '-DHDF5_BUILD_HL_LIB=OFF',
    '-DHDF5_BUILD_FORTRAN=OFF', '-DHDF5_BUILD_JAVA=OFF', '-DHDF5_ENABLE_THREADSAFE=OFF', '-DHDF5_ENABLE_SZIP_SUPPORT=OFF',
    '-DHDF5_ENABLE_Z_LIB_SUPPORT=ON', `-DZLIB_INCLUDE_DIR=${path.join(prefix, 'include')}`,
    `-DZLIB_LIBRARY=${path.join(prefix, 'lib', 'libz.a')}`, '-DH5_HAVE_UNISTD_H:INTERNAL=0',
  ];
  await run('cmake', ['-S', sources.hdf5, '-B', hdf5Build, '-G', 'Unix Makefiles', ...options], {
    log, verbose, env, cwd: hdf5Build, what: 'configuring libhdf5 for Windows',
  });
  await run('cmake', ['--build', hdf5Build, '--parallel', parallel], { log, verbose, env, cwd: hdf5Build, what: 'building libhdf5 for Windows' });
  await run('cmake', ['--install', hdf5Build], { log, verbose, env, cwd: hdf5Build, what: 'installing libhdf5 for Windows' });
  fs.rmSync(work, { recursive: true, force: true });
  fs.writeFileSync(path.join(prefix, DONE_MARKER), `${key}\n`);
  say(`libhdf5 for Windows built in ${((Date.now() - started) / 1000).toFixed(0)} s`);
  return prefix;
}

module.exports = { ensureWindowsHdf5, CACHE_DIR };
