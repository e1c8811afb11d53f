'use strict';
// The include graphs of the addon's sources and of the driver's, folder by
// folder, each held against the floors its folders stand on: a file may
// include headers of its own folder and of lower floors, never of a higher
// floor or of another folder on its own floor.
//
//   node scripts/include_layers.js        prints both graphs; exits 1 if an include runs up
//
// Only quoted includes that name a folder of the tree count; <...> includes
// and the driver's public quorvel/ headers (below both trees) lie outside it.
const fs = require('fs');
const path = require('path');

// Ground floor first.
const SOURCE_FLOORS = [
  ['base'],              // call frame, module error, number and path conversions, steady and module clocks
  ['frame'],             // the polarity frame
  ['live', 'playback'],  // the camera and the file areas, each on its own
  ['params'],            // parameters of the open camera (the camera session)
  ['addon'],             // module state, export table, lifecycle, platform hooks
];

// The driver's, ground floor first. Its public headers (include/quorvel/)
// stand below all of them.
const DRIVER_FLOORS = [
  ['platform', 'simd', 'interface'],  // files and environment of the system; vector paths; the public bases' own code
  ['config', 'formats'],              // the camera setting; the event formats' codecs
  ['files', 'recording'],             // the file readers; the recorder
  ['cameras'],                        // the virtual cameras
  ['service'],                        // the composition root: registry, built-in plugins, openers
];

// Each tree, relative to the repository's root, with its floors.
const TREES = [
  { name: 'addon', root: 'src', floors: SOURCE_FLOORS },
  { name: 'driver', root: 'quorvel_driver/src', floors: DRIVER_FLOORS },
];

const SOURCE_SUFFIXES = ['.h', '.hpp', '.cpp', '.cc'];

function sourceFilesUnder(folder) {
  const files = [];
  for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
    const full = path.join(folder, entry.name);
    if (entry.isDirectory()) files.push(...sourceFilesUnder(full));
    else if (SOURCE_SUFFIXES.includes(path.extname(entry.name))) files.push(full);
  }
  return files.sort();
}

// Every quoted include of every source file under `root`, as
// {file, line, target}: `file` and `target` relative to `root`, with '/'.
// An include that names a folder `root` does not have is left out.
function readIncludes(root) {
  const folders = new Set(
    fs.readdirSync(root, { withFileTypes: true }).filter((e) => e.isDirectory()).map((e) => e.name),
  );
  const includes = [];
  for (const full of sourceFilesUnder(root)) {
    const file = path.relative(root, full).split(path.sep).join('/');
    const lines = fs.readFileSync(full, 'utf8').split('\n');
    lines.forEach((text, index) => {
      const match = /^\s*#\s*include\s+"([^"]+)"/.exec(text);
      if (!match) return;
      const target = match[1];
      if (!folders.has(target.split('/')[0]) || !target.includes('/')) return;
      includes.push({ file, line: index + 1, target });
    });
  }
  return includes;
}

function folderOf(relativePath) {
  return relativePath.split('/')[0];
}

// folder -> folder -> count of includes, own folder included.
function folderGraph(includes) {
  const graph = new Map();
  for (const { file, target } of includes) {
    const from = folderOf(file);
    const to = folderOf(target);
    if (!graph.has(from)) graph.set(from, new Map());
    const edges = graph.get(from);
    edges.set(to, (edges.get(to) || 0) + 1);
  }
  return graph;
}

// The includes that break the floors: into a higher floor, into another
// folder of the same floor, or from or into a folder that stands on no floor
// (a new folder must be given its floor). Each with the reason.
function includesAgainstFloors(includes, floors = SOURCE_FLOORS) {
  const floorOf = new Map();
  floors.forEach((folders, index) => folders.forEach((folder) => floorOf.set(folder, index)));
  const broken = [];
  for (const include of includes) {
    const from = folderOf(include.file);
    const to = folderOf(include.target);
    if (from === to) continue;
    let reason = null;
    if (!floorOf.has(from)) reason = `${from}/ stands on no floor`;
    else if (!floorOf.has(to)) reason = `${to}/ stands on no floor`;
    else if (floorOf.get(to) > floorOf.get(from)) reason = `${to}/ stands above ${from}/`;
    else if (floorOf.get(to) === floorOf.get(from)) reason = `${to}/ and ${from}/ share a floor`;
    if (reason) broken.push({ ...include, reason });
  }
  return broken;
}

function describe(root, floors = SOURCE_FLOORS) {
  const includes = readIncludes(root);
  const graph = folderGraph(includes);
  const lines = ['floors, ground first: ' + floors.map((f) => f.join(' / ')).join('  ->  ')];
  for (const folders of floors) {
    for (const from of folders) {
      const edges = graph.get(from) || new Map();
      const others = [...edges].filter(([to]) => to !== from).map(([to, count]) => `${to}/ (${count})`);
      lines.push(`  ${from}/ includes ${others.length ? others.join(', ') : 'nothing outside itself'}`);
    }
  }
  const broken = includesAgainstFloors(includes, floors);
  for (const b of broken) lines.push(`  RUNS UP: ${b.file}:${b.line} includes ${b.target}: ${b.reason}`);
  lines.push(broken.length === 0 ? 'no include runs up' : `${broken.length} include(s) run up`);
  return { text: lines.join('\n'), broken };
}

if (require.main === module) {
  let runsUp = 0;
  for (const tree of TREES) {
    const { text, broken } = describe(path.resolve(__dirname, '..', tree.root), tree.floors);
    console.log(`${tree.name} (${tree.root}/)\n${text}\n`);
    runsUp += broken.length;
  }
  process.exitCode = runsUp === 0 ? 0 : 1;
}

module.exports = { SOURCE_FLOORS, DRIVER_FLOORS, TREES, readIncludes, folderGraph, includesAgainstFloors, describe };
