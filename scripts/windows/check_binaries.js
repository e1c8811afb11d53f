'use strict';
// Checks what the built Windows binaries ask of the machine they run on:
// - every addon (*.node) imports "node.exe" only through its delay-import
//   directory, never among its ordinary imports, and exports exactly the two
//   Node-API entry points;
// - no binary needs a library beside it other than the others of the build
//   and Windows' own (the C++ runtime and winpthread are linked in).
// Ordinary imports and exports are read with the cross toolchain's objdump;
// objdump does not list delay imports, which pe_image.js reads.
//   node scripts/windows/check_binaries.js [BINARY_DIR]
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');
const { PeImage } = require('./pe_image');
const { binaryDir: defaultBinaryDir, wineprefix } = require('./paths');

const ENTRY_POINTS = ['napi_register_module_v1', 'node_api_module_get_api_version_v1'];
const REQUIRED = ['quorvel_native.node', 'quorvel_driver.dll'];

// The ordinary imports, the delay-import directory's RVA and size, and the
// exported names, as objdump -p prints them.
function objdumpReport(file) {
  const text = execFileSync('x86_64-w64-mingw32-objdump', ['-p', file], { maxBuffer: 64 * 1024 * 1024 }).toString();
  const imports = [...text.matchAll(/^\s*DLL Name: (\S+)/gm)].map((m) => m[1]);
  const delay = text.match(/^Entry d ([0-9a-f]+) ([0-9a-f]+)\s+Delay Import Directory/m);
  const exportTable = text.split(/\[Ordinal\/Name Pointer\] Table/)[1] || '';
  const exports = [...exportTable.matchAll(/^\s*\[\s*\d+\] (\S+)/gm)].map((m) => m[1]);
  return {
    imports,
    delayDirectory: delay ? { rva: parseInt(delay[1], 16), size: parseInt(delay[2], 16) } : null,
    exports,
  };
}

function systemLibraries() {
  const system32 = path.join(wineprefix, 'drive_c', 'windows', 'system32');
  if (!fs.existsSync(system32)) throw new Error(`${system32} missing: the wine prefix is made by npm run test:windows`);
  return new Set(fs.readdirSync(system32).map((name) => name.toLowerCase()));
}

// Returns { checked: the binaries' names, faults: what is wrong, empty
// when every binary passes }; a line on each binary goes to `say`.
function checkBinaries(binaryDir = defaultBinaryDir, { say = console.log } = {}) {
  const faults = [];
  const names = fs.readdirSync(binaryDir).filter((name) => /\.(node|dll|exe)$/i.test(name)).sort();
  const ours = new Set(names.map((name) => name.toLowerCase()));
  const system = systemLibraries();
  for (const required of REQUIRED) {
    if (!ours.has(required)) faults.push(`${required} was not built`);
  }
  for (const name of names) {
    const file = path.join(binaryDir, name);
    const report = objdumpReport(file);
    for (const library of report.imports) {
      const lower = library.toLowerCase();
      if (lower === 'node.exe') faults.push(`${name} imports node.exe at load time; it must be delay-imported`);
      else if (!ours.has(lower) && !system.has(lower)) faults.push(`${name} needs ${library}, which is neither part of the build nor of Windows`);
    }
    if (!name.endsWith('.node')) continue;

    const delayed = new PeImage(file).delayImportedLibraries();
    if (!report.delayDirectory || report.delayDirectory.rva === 0) {
      faults.push(`${name} has an empty delay-import directory`);
    } else if (delayed.length !== 1 || delayed[0].toLowerCase() !== 'node.exe') {
      faults.push(`${name} delay-imports [${delayed.join(', ')}]; expected exactly node.exe`);
    }
    const exported = [...report.exports].sort();
    if (JSON.stringify(exported) !== JSON.stringify(ENTRY_POINTS)) {
      faults.push(`${name} exports [${exported.join(', ')}]; expected exactly ${ENTRY_POINTS.join(' and ')}`);
    }
    say(`${name}: ${fs.statSync(file).size} bytes; imports ${report.imports.join(', ')}; delay-imports ${delayed.join(', ')}; exports ${exported.join(', ')}`);
  }
  for (const name of names.filter((n) => n.endsWith('.dll'))) {
    say(`${name}: ${fs.statSync(path.join(binaryDir, name)).size} bytes; imports ${objdumpReport(path.join(binaryDir, name)).imports.join(', ')}`);
  }
  return { checked: names, faults };
}

module.exports = { checkBinaries };

if (require.main === module) {
  try {
    const { faults } = checkBinaries(process.argv[2] || defaultBinaryDir);
    for (const fault of faults) console.error(`binary check: ${fault}`);
    process.exit(faults.length === 0 ? 0 : 1);
  } catch (error) {
    console.error(error.message);
    process.exit(1);
  }
}
