'use strict';
// Builds the Windows binaries and tests them on Windows' own terms, under
// wine: the binary check (imports, delay imports, exports), every C++ test
// program through CTest, then the addon's JavaScript tests (test/*.test.js
// and the Windows-only test/windows/*.test.js) on the Windows Node.js.
//   node scripts/windows/test.js
const { spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { root, buildDir, binaryDir, nodeExe } = require('./paths');
const { buildWindows } = require('./build');
const { checkBinaries } = require('./check_binaries');
const wine = require('./wine');

function testFiles() {
  const files = [];
  for (const dir of [path.join(root, 'test'), path.join(root, 'test', 'windows')]) {
    for (const name of fs.readdirSync(dir).filter((n) => n.endsWith('.test.js')).sort()) files.push(path.join(dir, name));
  }
  return files;
}

async function main() {
  buildWindows();
  wine.ensureNodeWin();
  wine.ensurePrefix();
  wine.startWineServer();
  try {
    console.log('\n=== Windows binaries');
    const faults = checkBinaries(binaryDir);
    for (const fault of faults) console.error(`binary check: ${fault}`);

    console.log('\n=== Windows C++ tests (CTest under wine)');
    const ctest = spawnSync('ctest', ['--output-on-failure', '-j', String(Math.max(1, os.cpus().length))], { cwd: buildDir, stdio: 'inherit', env: wine.wineEnvironment() });

    console.log('\n=== Windows JavaScript tests (Windows Node.js under wine)');
    const env = {
      QUORVEL_NATIVE_BINARY_DIR: wine.toWindowsPath(binaryDir),
      // The host-binding tests copy the runtime under another name.
      QUORVEL_WINDOWS_NODE: wine.toWindowsPath(nodeExe),
    };
    const files = testFiles().map(wine.toWindowsPath);
    const nodeStatus = await wine.runWindowsNode(['--test', '--test-concurrency=1', ...files], {
      name: 'node-test',
      cwd: root,
      // Tests configure cameras themselves.
      env: { ...env, QUORVEL_CAMERAS: undefined },
    });

    const failed = [];
    if (faults.length > 0) failed.push('binary check');
    if (ctest.status !== 0) failed.push('C++ tests');
    if (nodeStatus !== 0) failed.push('JavaScript tests');
    if (failed.length > 0) {
      console.error(`\nWindows: failed: ${failed.join(', ')}`);
      process.exitCode = 1;
    }
  } finally {
    wine.stopWineServer();
  }
}

main().catch((error) => {
  console.error(error.message);
  wine.stopWineServer();
  process.exit(1);
});
