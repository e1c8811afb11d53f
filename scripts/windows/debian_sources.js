'use strict';
// Debian source packages that the Windows cross build compiles itself,
// because Debian ships no mingw-w64 build of them: LZ4 and ZSTD, at the
// versions of the Linux build's liblz4-dev and libzstd-dev, so that both
// platforms read files with the same code.
//
// The sources are fetched with `apt-get source` through a source list of our
// own (deb-src lines for the Debian archives the machine already uses), with
// apt's lists and cache under the build folder: no file of the system is
// changed. Fetched once; a folder that holds the unpacked sources is kept.
//   node scripts/windows/debian_sources.js [folder]
const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');

// The security update's source of libzstd (+deb12u1) is not served as a
// source package; the release's is, and differs only in a fix to the
// command-line tool, which the build does not compile.
const SOURCE_PACKAGES = [
  { name: 'lz4', version: '1.9.4-1', folder: 'lz4-1.9.4', marker: 'lib/lz4frame.c' },
  { name: 'libzstd', version: '1.5.4+dfsg2-5', folder: 'libzstd-1.5.4+dfsg2', marker: 'lib/zstd.h' },
];

// Debian packages that the Linux build compiles and links against (the same
// libraries, and FlatBuffers' header-only runtime with its compiler), and
// the tool that unpacks source packages. For the prerequisite table.
const LINUX_PACKAGES = ['liblz4-dev', 'libzstd-dev', 'libflatbuffers-dev', 'flatbuffers-compiler'];
const SOURCE_FETCH_PACKAGES = ['dpkg-dev'];

function readIfExists(file) {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return '';
  }
}

function releaseCodename() {
  const match = /^VERSION_CODENAME=(.+)$/m.exec(readIfExists('/etc/os-release'));
  return match ? match[1].replace(/"/g, '').trim() : '';
}

// The binary archives the machine is set up with, from the one-line and the
// deb822 source lists: [{uri, suites, components, signedBy}].
function systemArchives() {
  const archives = [];
  const listFiles = ['/etc/apt/sources.list'];
  const partsDir = '/etc/apt/sources.list.d';
  let parts = [];
  try {
    parts = fs.readdirSync(partsDir).sort();
  } catch {
    // No parts folder.
  }
  for (const name of parts) if (name.endsWith('.list')) listFiles.push(path.join(partsDir, name));
  for (const file of listFiles) {
    for (const raw of readIfExists(file).split('\n')) {
      const line = raw.replace(/#.*/, '').trim();
      const match = /^deb\s+(?:\[([^\]]*)\]\s+)?(\S+)\s+(\S+)\s*(.*)$/.exec(line);
      if (!match) continue;
      const signed = /signed-by=(\S+)/.exec(match[1] || '');
      archives.push({ uri: match[2], suites: [match[3]], components: match[4].split(/\s+/).filter(Boolean), signedBy: signed ? signed[1] : '' });
    }
  }
  for (const name of parts) {
    if (!name.endsWith('.sources')) continue;
    for (const stanza of readIfExists(path.join(partsDir, name)).split(/\n\s*\n/)) {
      const fields = {};
      for (const raw of stanza.split('\n')) {
        if (raw.startsWith('#')) continue;
        const match = /^([A-Za-z-]+):\s*(.*)$/.exec(raw);
        if (match) fields[match[1].toLowerCase()] = match[2].trim();
      }
      if (!fields.types || !fields.types.split(/\s+/).includes('deb') || fields.enabled === 'no') continue;
      for (const uri of (fields.uris || '').split(/\s+/).filter(Boolean)) {
        archives.push({
          uri,
          suites: (fields.suites || '').split(/\s+/).filter(Boolean),
          components: (fields.components || '').split(/\s+/).filter(Boolean),
          signedBy: fields['signed-by'] || '',
        });
      }
    }
  }
  return archives;
}

// deb-src lines for the archives of this Debian release (suites named after
// its codename: the release, its updates and its security archive); other
// archives (a vendor's, say) may serve no sources.
function sourceListLines() {
  const codename = releaseCodename();
  const lines = [];
  for (const archive of systemArchives()) {
    const suites = archive.suites.filter((suite) => codename && (suite === codename || suite.startsWith(`${codename}-`)));
    for (const suite of suites) {
      const options = archive.signedBy ? `[signed-by=${archive.signedBy}] ` : '';
      lines.push(`deb-src ${options}${archive.uri} ${suite} ${archive.components.join(' ')}`);
    }
  }
  return [...new Set(lines)];
}

function aptOptions(aptDir) {
  return [
    '-o', `Dir::Etc::sourcelist=${path.join(aptDir, 'sources.list')}`,
    '-o', 'Dir::Etc::sourceparts=-',
    '-o', `Dir::State::Lists=${path.join(aptDir, 'lists')}`,
    '-o', `Dir::Cache=${path.join(aptDir, 'cache')}`,
    '-o', 'APT::Get::List-Cleanup=0',
  ];
}

function run(command, args, cwd) {
  const result = spawnSync(command, args, { cwd, encoding: 'utf8' });
  if (result.error) throw new Error(`${command}: ${result.error.message}`);
  if (result.status !== 0) {
    throw new Error(`${command} ${args.filter((a) => !a.startsWith('Dir::') && a !== '-o').join(' ')} failed:\n${result.stderr || result.stdout}`);
  }
}

// Unpacks every source package into `folder` (made if missing) unless it is
// there already. Returns {name: unpacked folder}.
function ensureDebianSources(folder) {
  const unpacked = (pkg) => path.join(folder, pkg.folder);
  const result = Object.fromEntries(SOURCE_PACKAGES.map((pkg) => [pkg.name, unpacked(pkg)]));
  const missing = SOURCE_PACKAGES.filter((pkg) => !fs.existsSync(path.join(unpacked(pkg), pkg.marker)));
  if (missing.length === 0) return result;

  const probe = spawnSync('dpkg-source', ['--version'], { stdio: 'ignore' });
  if (probe.error || probe.status !== 0) throw new Error("dpkg-source not found: install Debian's dpkg-dev");
  const lines = sourceListLines();
  if (lines.length === 0) throw new Error('no Debian archive found in /etc/apt/sources.list(.d) to fetch source packages from');
  const aptDir = path.join(folder, 'apt');
  for (const dir of ['lists/partial', 'cache/archives/partial']) fs.mkdirSync(path.join(aptDir, dir), { recursive: true });
  fs.writeFileSync(path.join(aptDir, 'sources.list'), `${lines.join('\n')}\n`);
  console.log(`fetching Debian sources of ${missing.map((pkg) => `${pkg.name} ${pkg.version}`).join(', ')} into ${folder}`);
  run('apt-get', [...aptOptions(aptDir), '-qq', 'update'], folder);
  for (const pkg of missing) {
    fs.rmSync(unpacked(pkg), { recursive: true, force: true });
    run('apt-get', [...aptOptions(aptDir), '-qq', 'source', `${pkg.name}=${pkg.version}`], folder);
    if (!fs.existsSync(path.join(unpacked(pkg), pkg.marker))) throw new Error(`apt-get source ${pkg.name} left no ${pkg.folder}/${pkg.marker}`);
  }
  return result;
}

module.exports = { SOURCE_PACKAGES, LINUX_PACKAGES, SOURCE_FETCH_PACKAGES, ensureDebianSources, sourceListLines };

if (require.main === module) {
  try {
    const folder = path.resolve(process.argv[2] || path.join(__dirname, '..', '..', 'build-windows', 'debian-sources'));
    const found = ensureDebianSources(folder);
    for (const [name, dir] of Object.entries(found)) console.log(`${name}: ${dir}`);
  } catch (error) {
    console.error(error.message);
    process.exit(1);
  }
}
