'use strict';
// The benchmark guard: a run's figures against the previous run's on the
// same machine, naming those that fell by more than 10 %.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { guardFigures } = require('../bench/support/figures_guard');

const MACHINE = { cpu: 'Some CPU', cores: 8, simd: 'avx2' };

test('figures that fell by more than the allowance are named, against the same machine and area only', () => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-guard-'));
  try {
    const first = guardFigures('formats', MACHINE, { open: 4.0, read: 900, steady: 100 }, { folder });
    assert.deepEqual(first.fell, []);
    assert.equal(first.since, null, 'nothing to compare with the first time');

    const second = guardFigures('formats', MACHINE, { open: 3.5, read: 891, steady: 90, added: 1 }, { folder });
    assert.deepEqual(second.fell.map((f) => f.name), ['open'], 'a fall of 12.5 % is named; 1 % and exactly 10 % are not');
    assert.equal(second.fell[0].previous, 4.0);
    assert.equal(second.fell[0].now, 3.5);
    assert.notEqual(second.since, null);

    // Against the run just before, not the first one.
    assert.deepEqual(guardFigures('formats', MACHINE, { open: 3.3, read: 891, steady: 90, added: 1 }, { folder }).fell, []);

    // Another machine, another area: nothing of the above.
    assert.equal(guardFigures('formats', { ...MACHINE, simd: 'avx512' }, { open: 1 }, { folder }).since, null);
    assert.equal(guardFigures('playback', MACHINE, { open: 1 }, { folder }).since, null);
    assert.deepEqual(guardFigures('formats', MACHINE, { open: 3.0 }, { folder }).fell, [], 'the areas are kept apart');
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
});
