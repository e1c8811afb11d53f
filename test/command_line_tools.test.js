'use strict';
// quorvel-info and quorvel-convert as programs: their exit statuses, what
// they print for programs (--json), the refusal to overwrite, and a
// conversion interrupted by a signal or killed, which never leaves a
// partial output under the output's name. What they compute is tested in
// C++ (quorvel_driver/tools/tests/); files come from the test codec, and
// the real recordings with their table's facts.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn, spawnSync } = require('child_process');
const { writeEvt3, writeEvt2 } = require('./support/event_files');
const { waitFor } = require('./support/waiting');
const { realRecordingsDir, realRecordingsAbsence, realRecordingTable } = require('./support/real_recordings');

const binaryDir = process.env.QUORVEL_NATIVE_BINARY_DIR || path.join(__dirname, '..', 'build', 'Release');
const program = (name) => path.join(binaryDir, process.platform === 'win32' ? `${name}.exe` : name);
const realDir = realRecordingsDir();

function scratch() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-tools-'));
  test.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

function run(name, args) {
  return spawnSync(program(name), args, { encoding: 'utf8', timeout: 120000 });
}

const EVENTS = [[100, 1, 2, 1], [250, 3, 1, 0], [400, 5, 5, 1]];

test('quorvel-info --json gives one object per file and says by its status whether every file was read', () => {
  const dir = scratch();
  const good = path.join(dir, 'good.raw');
  const alsoGood = path.join(dir, 'also-good.evt2');
  const bad = path.join(dir, 'bad.raw');
  writeEvt3(good, { width: 8, height: 8, events: EVENTS, triggers: [[300, 2, 1]] });
  writeEvt2(alsoGood, { width: 8, height: 8, events: EVENTS });
  fs.writeFileSync(bad, 'no events here');

  const read = run('quorvel-info', ['--json', good, alsoGood]);
  assert.strictEqual(read.status, 0, read.stderr);
  const lines = read.stdout.trim().split('\n').map((line) => JSON.parse(line));
  assert.strictEqual(lines.length, 2);
  assert.deepStrictEqual(lines.map((l) => l.path), [good, alsoGood]);
  assert.strictEqual(lines[0].format.name, 'EVT 3.0');
  assert.strictEqual(lines[0].events, 3);
  assert.strictEqual(lines[0].onEvents, 2);
  assert.strictEqual(lines[0].firstEventUs, 100);
  assert.strictEqual(lines[0].lastEventUs, 400);
  assert.deepStrictEqual(lines[0].triggers, [{ channel: 2, count: 1, rising: 1, falling: 0 }]);
  assert.strictEqual(lines[1].format.name, 'EVT 2.0');

  const mixed = run('quorvel-info', ['--json', good, bad, path.join(dir, 'missing.raw')]);
  assert.strictEqual(mixed.status, 1);
  const [first, refused, missing] = mixed.stdout.trim().split('\n').map((line) => JSON.parse(line));
  assert.strictEqual(first.read, true);
  assert.deepStrictEqual([refused.read, missing.read], [false, false]);
  // Text that holds no event: the text reader says why it refuses it.
  assert.match(refused.refusal, /no line of the text file reads as an event/);
  assert.match(missing.refusal, /no file at this path/);

  // For people: the same figures as lines.
  const text = run('quorvel-info', [good]);
  assert.strictEqual(text.status, 0);
  assert.match(text.stdout, /format\s+EVT 3\.0/);
  assert.match(text.stdout, /events\s+3 \(2 ON, 1 OFF\)/);
  assert.match(text.stdout, /triggers\s+channel 2: 1 \(1 rising, 0 falling\)/);

  assert.strictEqual(run('quorvel-info', []).status, 2);
  assert.strictEqual(run('quorvel-info', ['--frobnicate', good]).status, 2);
  const help = run('quorvel-info', ['--help']);
  assert.strictEqual(help.status, 0);
  assert.match(help.stdout, /usage: quorvel-info/);
});

// The rows of the real recordings' table, as quorvel-info --json says them.
function infoOf(row) {
  const channels = new Map();
  for (const [, channel, value] of row.triggers) {
    const counts = channels.get(channel) || { channel, count: 0, rising: 0, falling: 0 };
    counts.count += 1;
    counts[value ? 'rising' : 'falling'] += 1;
    channels.set(channel, counts);
  }
  return {
    read: true, width: row.width, height: row.height, events: row.events, onEvents: row.onEvents, offEvents: row.events - row.onEvents,
    firstEventUs: row.firstUs, lastEventUs: row.lastUs, durationUs: row.lastUs - row.firstUs,
    format: { name: row.format, absoluteTime: row.absoluteTime },
    triggers: [...channels.values()].sort((a, b) => a.channel - b.channel), warnings: [],
  };
}

test('quorvel-info --json on the real recordings gives the facts of their rows', { skip: realDir ? false : realRecordingsAbsence }, () => {
  const files = realRecordingTable.recordings.map((row) => path.join(realDir, row.file));
  const result = run('quorvel-info', ['--json', ...files]);
  assert.strictEqual(result.status, 0, result.stderr);
  const answers = result.stdout.trim().split('\n').map((line) => JSON.parse(line));
  assert.deepStrictEqual(answers.map((a) => a.path), files);
  realRecordingTable.recordings.forEach((row, k) => {
    const answer = answers[k];
    const expected = infoOf(row);
    const got = Object.fromEntries(Object.keys(expected).map((key) => [key, answer[key]]));
    got.format = { name: answer.format.name, absoluteTime: answer.format.absoluteTime };
    assert.deepStrictEqual(got, expected, row.file);
    // Absolute times also as UTC, for people.
    assert.strictEqual(typeof answer.firstEventUtc === 'string', row.absoluteTime, row.file);
  });
});

test('quorvel-convert refuses to overwrite without --force, and its wrong command lines', () => {
  const dir = scratch();
  const input = path.join(dir, 'in.raw');
  writeEvt3(input, { width: 8, height: 8, events: EVENTS });
  const output = path.join(dir, 'out.csv');
  fs.writeFileSync(output, 'precious');

  const refused = run('quorvel-convert', [input, output]);
  assert.strictEqual(refused.status, 1);
  assert.match(refused.stderr, /exists: give --force to replace it/);
  assert.strictEqual(fs.readFileSync(output, 'utf8'), 'precious');

  const replaced = run('quorvel-convert', [input, output, '--force']);
  assert.strictEqual(replaced.status, 0, replaced.stderr);
  assert.match(replaced.stdout, /wrote 3 events and 0 triggers to .*out\.csv \(CSV\)/);
  assert.strictEqual(fs.readFileSync(output, 'utf8'), '# width=8 height=8\nt,x,y,p\n100,1,2,1\n250,3,1,0\n400,5,5,1\n');

  const ranged = run('quorvel-convert', [input, path.join(dir, 'ranged.txt'), '--from', '150us', '--to', '@400', '--roi', '2,0,4,4']);
  assert.strictEqual(ranged.status, 0, ranged.stderr);
  assert.strictEqual(fs.readFileSync(path.join(dir, 'ranged.txt'), 'utf8'), '# width=4 height=4\nt,x,y,p\n250,1,1,0\n');

  for (const args of [[input], [input, 'a.raw', 'b.raw'], [input, 'x.raw', '--roi', '1,2,3'], [input, 'x.raw', '--format', 'dat'],
    [input, 'x.raw', '--from', 'soon'], [input, 'x.raw', '--whatever']]) {
    const wrong = run('quorvel-convert', args);
    assert.strictEqual(wrong.status, 2, args.join(' '));
    assert.match(wrong.stderr, /usage: quorvel-convert/);
  }
  assert.deepStrictEqual(fs.readdirSync(dir).sort(), ['in.raw', 'out.csv', 'ranged.txt']);
});

// A recording that takes a while to walk however fast the machine: an
// event every ten hours over a century (2^20 windows of time), in a file
// of a few hundred kilobytes.
function slowRecording(file) {
  const events = [];
  for (let i = 0; i < 90000; i++) events.push([i * 36000000000, i % 8, (i >> 3) % 8, i & 1]);
  writeEvt2(file, { width: 8, height: 8, events });
}

async function startConversion(dir) {
  const input = path.join(dir, 'century.evt2');
  slowRecording(input);
  const output = path.join(dir, 'century.csv');
  const child = spawn(program('quorvel-convert'), [input, output], { stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal, stderr })));
  const partial = () => fs.readdirSync(dir).find((name) => name.endsWith('.partial'));
  await waitFor(() => partial() !== undefined, 'the partial output', { timeoutMs: 60000, intervalMs: 1 });
  return { child, exited, output, partial };
}

test('a conversion killed while it writes leaves nothing under the output\'s name', async () => {
  const dir = scratch();
  const { child, exited, output, partial } = await startConversion(dir);
  if (process.platform !== 'win32') child.kill('SIGSTOP');
  assert.ok(!fs.existsSync(output), 'the output took its name before it was whole');
  child.kill('SIGKILL');
  const { signal, code } = await exited;
  assert.ok(signal === 'SIGKILL' || code !== 0, `the conversion ended by itself: ${code}`);
  assert.ok(!fs.existsSync(output));
  // What was written stays under the name that says it is partial.
  assert.ok(partial());
});

test('a conversion asked to stop removes its partial output and says so', { skip: process.platform === 'win32' && 'signals are POSIX' }, async () => {
  const dir = scratch();
  const { child, exited, output } = await startConversion(dir);
  // Stopped, the request waits for it: the signal is met mid-file.
  child.kill('SIGSTOP');
  child.kill('SIGTERM');
  child.kill('SIGCONT');
  const { code, stderr } = await exited;
  assert.strictEqual(code, 130);
  assert.match(stderr, /stopped before the output was whole; nothing was left at/);
  assert.deepStrictEqual(fs.readdirSync(dir), ['century.evt2']);
  assert.ok(!fs.existsSync(output));
});
