'use strict';
// The addon's Node-API functions are imported from "node.exe" and bound on
// first use to the running host. Here the host is the Windows Node.js under
// another name, as an application embedding the runtime would be: the
// addon must bind to that executable, not load some node.exe from disk.
// Windows only; npm run test:windows runs it on the Windows Node.js.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');

const root = path.join(__dirname, '..', '..');
const skip = process.platform !== 'win32' && 'the delayed binding exists only in the Windows build';

// Loads the addon in the host `exe`, calls it, and reports what the host
// saw: its own name, the addon's functions, a fixed error thrown through
// Node-API, and the modules loaded in the process.
function loadAddonIn(exe) {
  const script = `
    const path = require('path');
    const addon = require(${JSON.stringify(root)});
    const report = { host: path.basename(process.execPath), names: Object.keys(addon) };
    try { addon.openCamera(); } catch (error) { report.thrown = error.message; }
    report.shutdown = typeof addon.shutdown();
    report.modules = process.report.getReport().sharedObjects.map((file) => path.basename(file).toLowerCase());
    process.stdout.write(JSON.stringify(report));`;
  // Run from the copy's own folder, which holds no node.exe that a plain
  // library search could find.
  const output = execFileSync(exe, ['-e', script], { cwd: path.dirname(exe), encoding: 'utf8', timeout: 120000 });
  return JSON.parse(output);
}

test('in a host not called node.exe the addon binds to the running executable', { skip }, (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-host-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const exe = path.join(dir, 'quorvel-viewer.exe');
  fs.copyFileSync(process.execPath, exe);

  const report = loadAddonIn(exe);
  assert.equal(report.host, 'quorvel-viewer.exe');
  assert.equal(report.names.length, 20);
  assert.equal(report.thrown, 'openCamera requires a serial number');
  assert.equal(report.shutdown, 'undefined');
  assert.ok(report.modules.includes('quorvel_native.node'), 'the addon is loaded');
  assert.ok(report.modules.includes('quorvel-viewer.exe'), 'the host is listed');
  assert.ok(!report.modules.includes('node.exe'), `no node.exe was loaded beside the host: ${report.modules.join(', ')}`);
});

test('in node.exe the addon binds to node.exe itself, loaded once', { skip }, () => {
  const report = loadAddonIn(process.execPath);
  assert.equal(report.host.toLowerCase(), 'node.exe');
  assert.equal(report.thrown, 'openCamera requires a serial number');
  assert.equal(report.modules.filter((name) => name === 'node.exe').length, 1);
  assert.ok(report.modules.includes('quorvel_driver.dll'), 'the driver DLL beside the addon is loaded');
});
