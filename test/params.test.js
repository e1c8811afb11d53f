'use strict';
// Camera parameters: listParams flattens the tools of the open camera into
// parameter objects, setParam finds one parameter by its bare or qualified
// name and hands the driver the value converted to the parameter's kind.
const test = require('node:test');
const assert = require('node:assert/strict');
const { addon, harness } = require('./support/harness');

const f32 = Math.fround;

// Opens scripted camera S1 with these tools (each gets a distinct tool type
// unless it names one) and forgets the calls the opening made.
function openWith(tools) {
  harness.addCamera({ serial: 'S1', tools: tools.map((tool, i) => ({ type: i + 1, ...tool })) });
  addon.openCamera('S1');
  harness.clearCalls();
}

// The driver calls a tool received, e.g. ['get x', 'set x int:3'].
const toolCalls = (name) => harness.calls(`tool ${name}`);

// The setters only, in call order, across every tool.
const setterCalls = () => harness.calls('tool').filter((entry) => / (set|setValue) /.test(entry));

test.beforeEach(() => harness.reset());

test('with no camera open, listParams gives an empty Array and setParam false, asking no driver', () => {
  assert.deepEqual(addon.listParams(), []);
  assert.equal(addon.setParam('Biases.x', 1), false);

  openWith([{ name: 'T', descriptors: [{ name: 'x', type: 0 }] }]);
  addon.closeCamera();
  harness.clearCalls();
  assert.deepEqual(addon.listParams(), []);
  assert.equal(addon.setParam('x', 1), false);
  assert.deepEqual(harness.calls(), []);
});

test('a described parameter has its properties in order, the value before the limits only when current', () => {
  const intInfo = { int: { min: 0, max: 100, defaultValue: 10 } };
  const cases = [
    ['int, no current value', { type: 0, info: intInfo },
      [['type', 'int'], ['min', 0], ['max', 100], ['step', 1], ['value', 10]]],
    ['int, current value', { type: 0, info: intInfo, value: { int: 42 } },
      [['type', 'int'], ['value', 42], ['min', 0], ['max', 100], ['step', 1]]],
    ['float32 widened without change', { type: 1, info: { float: { min: -0.1, max: 2.5, defaultValue: 1 } }, value: { float: 0.1 } },
      [['type', 'float'], ['value', 0.10000000149011612], ['min', f32(-0.1)], ['max', 2.5], ['step', 0.01]]],
    ['float, no current value', { type: 1, info: { float: { min: 0, max: 1, defaultValue: 0.3 } } },
      [['type', 'float'], ['min', 0], ['max', 1], ['step', 0.01], ['value', f32(0.3)]]],
    ['int declared, float info', { type: 0, info: { float: { min: 1, max: 2, defaultValue: 1.5 } } },
      [['type', 'int'], ['value', 0]]],
    ['float declared, int info', { type: 1, info: intInfo }, [['type', 'float'], ['value', 0]]],
    ['bool', { type: 2, info: { bool: { defaultValue: true } } }, [['type', 'bool'], ['value', true]]],
    ['bool declared, int info', { type: 2, info: intInfo }, [['type', 'bool'], ['value', false]]],
    ['string', { type: 3, info: { string: { defaultValue: 'abc' } } }, [['type', 'string'], ['value', 'abc']]],
    ['string declared, enum info', { type: 3, info: { enum: { values: ['a'], defaultValue: 'a' } } },
      [['type', 'string'], ['value', '']]],
    ['enum, no current value', { type: 4, info: { enum: { values: ['low', 'high'], defaultValue: 'high' } } },
      [['type', 'enum'], ['enumValues', ['low', 'high']], ['value', 'high']]],
    ['enum, current value', { type: 4, info: { enum: { values: ['low', 'high'], defaultValue: 'high' } }, value: { string: 'low' } },
      [['type', 'enum'], ['value', 'low'], ['enumValues', ['low', 'high']]]],
    ['enum, empty list', { type: 4, info: { enum: { values: [], defaultValue: '' } } },
      [['type', 'enum'], ['enumValues', []], ['value', '']]],
    ['enum declared, string info', { type: 4, info: { string: { defaultValue: 'x' } } },
      [['type', 'enum'], ['value', '']]],
    ['unknown code 7, current value', { type: 7, info: intInfo, value: { string: 's' } },
      [['type', 'string'], ['value', 's']]],
    ['unknown code 7, no current value', { type: 7, info: intInfo }, [['type', 'string']]],
    ['current value of another kind than declared', { type: 0, info: intInfo, value: { string: 'odd' } },
      [['type', 'int'], ['value', 'odd'], ['min', 0], ['max', 100], ['step', 1]]],
  ];
  for (const [label, descriptor, expected] of cases) {
    harness.reset();
    openWith([{ name: 'T', descriptors: [{ name: 'p', ...descriptor }] }]);
    const list = addon.listParams();
    assert.equal(list.length, 1, label);
    assert.deepEqual(Object.entries(list[0]), [['name', 'T.p'], ...expected], label);
  }
});

test('a mapped parameter is built from getInfo and getValue, and keeps only name and type when getInfo fails', () => {
  const cases = [
    ['int', { type: 0, info: { int: { min: -5, max: 5, defaultValue: 1 } }, value: { int: 3 } },
      [['type', 'int'], ['value', 3], ['min', -5], ['max', 5], ['step', 1]], ['getInfo p', 'getValue p']],
    ['float', { type: 1, info: { float: { min: 0, max: 1, defaultValue: 0 } }, value: { float: 0.1 } },
      [['type', 'float'], ['value', 0.10000000149011612], ['min', 0], ['max', 1], ['step', 0.01]], ['getInfo p', 'getValue p']],
    ['bool', { type: 2, info: { bool: { defaultValue: false } }, value: { bool: true } },
      [['type', 'bool'], ['value', true]], ['getInfo p', 'getValue p']],
    ['string', { type: 3, info: { string: { defaultValue: '' } }, value: { string: 'hello' } },
      [['type', 'string'], ['value', 'hello']], ['getInfo p', 'getValue p']],
    ['enum', { type: 4, info: { enum: { values: ['on', 'off'], defaultValue: 'on' } }, value: { string: 'off' } },
      [['type', 'enum'], ['value', 'off'], ['enumValues', ['on', 'off']]], ['getInfo p', 'getValue p']],
    ['enum, empty list', { type: 4, info: { enum: { values: [], defaultValue: '' } }, value: { string: '' } },
      [['type', 'enum'], ['value', ''], ['enumValues', []]], ['getInfo p', 'getValue p']],
    ['failing getInfo', { type: 0, info: { int: { min: 0, max: 9 } }, value: { int: 3 }, infoFails: true },
      [['type', 'int']], ['getInfo p']],
    ['info of another kind', { type: 0, info: { float: { min: 0, max: 1 } }, value: { int: 3 } },
      [['type', 'int']], ['getInfo p']],
    ['failing getValue, int preset', { type: 0, info: { int: { min: 0, max: 9, defaultValue: 4 } } },
      [['type', 'int'], ['value', 0], ['min', 0], ['max', 9], ['step', 1]], ['getInfo p', 'getValue p']],
    ['failing getValue, float preset', { type: 1, info: { float: { min: 0, max: 1 } } },
      [['type', 'float'], ['value', 0], ['min', 0], ['max', 1], ['step', 0.01]], ['getInfo p', 'getValue p']],
    ['failing getValue, bool preset', { type: 2, info: { bool: { defaultValue: true } } },
      [['type', 'bool'], ['value', false]], ['getInfo p', 'getValue p']],
    ['failing getValue, enum preset', { type: 4, info: { enum: { values: ['a'], defaultValue: 'a' } } },
      [['type', 'enum'], ['value', ''], ['enumValues', ['a']]], ['getInfo p', 'getValue p']],
    ['unknown code 9', { type: 9, info: { int: {} }, value: { int: 1 } }, [['type', 'string']], []],
  ];
  for (const [label, entry, expected, queries] of cases) {
    harness.reset();
    openWith([{ name: 'M', map: { p: entry } }]);
    const list = addon.listParams();
    assert.equal(list.length, 1, label);
    assert.deepEqual(Object.entries(list[0]), [['name', 'M.p'], ...expected], label);
    assert.deepEqual(toolCalls('M'), ['parameters', ...queries], label);
  }
});

test('parameters are listed tool by tool at consecutive indexes, preferred names first', () => {
  const int = { type: 0, info: { int: { min: 0, max: 1 } } };
  const cases = [
    ['two described tools', [
      { name: 'A', descriptors: [{ name: 'a1', ...int }, { name: 'a2', ...int }] },
      { name: 'B', descriptors: [{ name: 'b1', ...int }, { name: 'b2', ...int }, { name: 'b3', ...int }] },
    ], ['A.a1', 'A.a2', 'B.b1', 'B.b2', 'B.b3']],
    ['paramNames first, then the map in key order, absent names skipped', [
      { name: 'M', paramNames: ['b', 'a', 'c'], map: { d: int, a: int, b: int } },
    ], ['M.b', 'M.a', 'M.d']],
    ['map keys in byte order, shorter key first', [
      { name: 'M', map: { b: int, aa: int, a: int, B: int } },
    ], ['M.B', 'M.a', 'M.aa', 'M.b']],
    ['a tool with descriptors ignores its map and paramNames', [
      { name: 'D', paramNames: ['m'], descriptors: [{ name: 'x', ...int }], map: { m: int } },
    ], ['D.x']],
    ['a tool without a handle is left out', [
      { name: 'Gone', missing: true, descriptors: [{ name: 'x', ...int }] },
      { name: 'M', map: { y: int } },
      { name: 'Gone2', missing: true, map: { z: int } },
    ], ['M.y']],
    ['every handle empty', [
      { name: 'A', missing: true, descriptors: [{ name: 'x', ...int }] },
      { name: 'B', missing: true, map: { y: int } },
    ], []],
    ['an empty tool name', [{ name: '', descriptors: [{ name: 'x', ...int }] }, { name: '', type: 8, map: { y: int } }],
      ['.x', '.y']],
    ['a mixed camera', [
      { name: 'M', paramNames: ['z'], map: { a: int, z: int } },
      { name: 'D', descriptors: [{ name: 'q', ...int }] },
    ], ['M.z', 'M.a', 'D.q']],
  ];
  for (const [label, tools, names] of cases) {
    harness.reset();
    openWith(tools);
    const list = addon.listParams();
    assert.ok(Array.isArray(list), label);
    assert.deepEqual(Object.keys(list), names.map((_, i) => String(i)), `${label}: no holes`);
    assert.deepEqual(list.map((param) => param.name), names, label);
  }
  // A described tool's map is never asked for while listing.
  harness.reset();
  openWith([{ name: 'D', descriptors: [{ name: 'x', ...int }], map: { m: int } }]);
  addon.listParams();
  assert.deepEqual(toolCalls('D'), ['get x']);
});

test('listParams asks afresh each time: a value set shows in the next listing', () => {
  openWith([
    { name: 'D', descriptors: [{ name: 'x', type: 0, info: { int: { min: 0, max: 9 } }, value: { int: 1 } }] },
    { name: 'M', map: { y: { type: 1, info: { float: { min: 0, max: 1 } }, value: { float: 0.5 } } } },
  ]);
  assert.deepEqual(addon.listParams().map((p) => p.value), [1, 0.5]);
  assert.equal(addon.setParam('D.x', 7), true);
  assert.equal(addon.setParam('M.y', 0.25), true);
  assert.deepEqual(addon.listParams().map((p) => p.value), [7, 0.25]);
});

test('an exception from the driver while listing becomes a thrown Error and releases the lock', () => {
  const int = { type: 0, info: { int: { min: 0, max: 9 } }, value: { int: 1 } };
  const cases = [
    ['get', { descriptors: [{ name: 'x', ...int }] }],
    ['parameters', { map: { x: int } }],
    ['getInfo', { map: { x: int } }],
    ['getValue', { map: { x: int } }],
  ];
  for (const [operation, tool] of cases) {
    harness.reset();
    openWith([
      { name: 'Ok', descriptors: [{ name: 'ok', ...int }] },
      { name: 'Bad', throws: [operation], ...tool },
    ]);
    assert.throws(() => addon.listParams(), { message: `scripted ${operation} failure` }, operation);
    // The session mutex is free again: a call that takes it goes through.
    assert.equal(addon.setParam('Ok.ok', 2), true, operation);
  }
});

test('setParam finds a parameter by its bare or its qualified name, first in tool order', () => {
  const int = (name) => ({ name, type: 0, info: { int: { min: 0, max: 9 } }, value: { int: 0 } });
  const mapped = { type: 0, info: { int: { min: 0, max: 9 } }, value: { int: 0 } };
  const tools = [
    { name: 'Gone', missing: true, descriptors: [int('x')] },
    { name: 'T1', descriptors: [int('x'), int('B.z')], map: { x: mapped, only: mapped } },
    { name: 'T2', descriptors: [int('x'), int('y')] },
    { name: 'B', descriptors: [int('z')] },
    { name: 'M', map: { x: mapped, m: mapped } },
  ];
  const cases = [
    ['x', true, ['T1 set x int:3']],
    ['T1.x', true, ['T1 set x int:3']],
    ['T2.x', true, ['T2 set x int:3']],
    ['M.x', true, ['M setValue x int:3']],
    ['y', true, ['T2 set y int:3']],
    ['T2.y', true, ['T2 set y int:3']],
    ['m', true, ['M setValue m int:3']],
    // An earlier tool whose bare name is the whole requested name wins.
    ['B.z', true, ['T1 set B.z int:3']],
    ['z', true, ['B set z int:3']],
    // Known only to the map of a tool with descriptors: settable, not listed.
    ['only', true, ['T1 setValue only int:3']],
    ['T1.only', true, ['T1 setValue only int:3']],
    ['Gone.x', false, []],
    ['T1.y', false, []],
    ['t1.x', false, []],
    ['T1.x ', false, []],
    ['T1-x', false, []],
    ['.x', false, []],
    ['T1.x\u0000', false, []],
    ['', false, []],
  ];
  openWith(tools);
  assert.ok(!addon.listParams().some((param) => param.name === 'T1.only'), 'map-only names are not listed');
  for (const [name, result, setters] of cases) {
    harness.clearCalls();
    assert.equal(addon.setParam(name, 3), result, JSON.stringify(name));
    assert.deepEqual(setterCalls(), setters, JSON.stringify(name));
  }
});

test('a non-string name reads as the empty string and matches only an empty bare name', () => {
  const int = { type: 0, info: { int: {} }, value: { int: 0 } };
  openWith([{ name: 'T', descriptors: [{ name: 'a', ...int }] }]);
  for (const name of [undefined, null, 5, {}]) assert.equal(addon.setParam(name, 1), false, String(name));
  assert.deepEqual(setterCalls(), []);
  harness.reset();
  openWith([{ name: 'T', descriptors: [{ name: '', ...int }] }]);
  assert.equal(addon.setParam(7, 1), true);
  assert.deepEqual(setterCalls(), ['T set  int:1']);
});

test('an integer parameter receives the nearest integer, halves away from zero, low 32 bits kept', () => {
  const cases = [
    [3, 3], [2.5, 3], [-2.5, -3], [0.49999999999999994, 0], [-0.5, -1], [2147483647, 2147483647],
    [2147483648, -2147483648], [4294967297, 1], [-4294967297, -1], [2 ** 63 - 1024, -1024],
    [2 ** 63, 0], [-(2 ** 63), 0], [1e300, 0], [NaN, 0], [Infinity, 0], [-Infinity, 0],
    ['7', 0], [true, 0], [null, 0], [undefined, 0], [{}, 0], [7n, 0],
  ];
  const int = { type: 0, info: { int: { min: 0, max: 9 } } };
  openWith([{ name: 'D', descriptors: [{ name: 'x', ...int }] }, { name: 'M', map: { y: int } }]);
  for (const [input, expected] of cases) {
    for (const name of ['D.x', 'M.y']) {
      harness.clearCalls();
      addon.setParam(name, input);
      const operation = name === 'D.x' ? 'set x' : 'setValue y';
      assert.deepEqual(setterCalls(), [`${name[0]} ${operation} int:${expected}`], `${name} given ${String(input)}`);
    }
  }
});

test('a float parameter receives the nearest float32, an infinity beyond its range, NaN as NaN', () => {
  const float32Max = 3.4028234663852886e38;
  const cases = [
    [0.1, f32(0.1)], [-0.1, f32(-0.1)], [1 + 2 ** -24, 1], [1 + 3 * 2 ** -24, 1 + 2 ** -22],
    [float32Max, float32Max], [float32Max + 2 ** 102, float32Max], [(2 - 2 ** -24) * 2 ** 127, Infinity],
    [1e39, Infinity], [-1e39, -Infinity], [Number.MAX_VALUE, Infinity], [-Infinity, -Infinity],
    [2 ** -150, 0], [NaN, NaN], ['0.5', 0], [false, 0],
  ];
  const float = { type: 1, info: { float: { min: 0, max: 1 } } };
  openWith([{ name: 'D', descriptors: [{ name: 'x', ...float, value: { float: 0 } }] }, { name: 'M', map: { y: float } }]);
  for (const [input, expected] of cases) {
    assert.equal(addon.setParam('D.x', input), true, String(input));
    assert.equal(addon.setParam('M.y', input), true, String(input));
    // The tools keep what they received; the listing reports it exactly.
    const values = addon.listParams().map((param) => param.value);
    assert.deepEqual(values, [expected, expected], `given ${input}`);
  }
  harness.clearCalls();
  addon.setParam('x', 0.1);
  assert.deepEqual(setterCalls(), ['D set x float:0.100000001']);
});

test('bool, string and enum parameters read their own JavaScript type, with no truthiness', () => {
  const cases = [
    [2, true, 'bool:true'], [2, false, 'bool:false'], [2, 1, 'bool:false'], [2, 'true', 'bool:false'],
    [2, {}, 'bool:false'],
    [3, 'text', 'string:text'], [3, 5, 'string:'], [3, true, 'string:'], [3, 'caf\u00e9', 'string:caf\u00e9'],
    [4, 'not-allowed', 'string:not-allowed'], [4, null, 'string:'],
  ];
  for (const [code, input, received] of cases) {
    harness.reset();
    openWith([{ name: 'D', descriptors: [{ name: 'p', type: code }] }, { name: 'M', map: { q: { type: code } } }]);
    assert.equal(addon.setParam('p', input), true, `described code ${code} given ${String(input)}`);
    assert.equal(addon.setParam('q', input), true, `mapped code ${code} given ${String(input)}`);
    assert.deepEqual(setterCalls(), [`D set p ${received}`, `M setValue q ${received}`], `code ${code} given ${String(input)}`);
  }
});

test('setParam returns the driver verdict of the one setter it calls, and ends the search at the first match', () => {
  const int = { type: 0, info: { int: { min: 0, max: 9 } }, value: { int: 0 } };
  const cases = [
    ['refused by a described tool', [{ name: 'A', accept: false, descriptors: [{ name: 'x', ...int }] }, { name: 'B', descriptors: [{ name: 'x', ...int }] }],
      false, ['A set x int:4']],
    ['refused by a map entry', [{ name: 'A', map: { x: { ...int, accept: false } } }, { name: 'B', map: { x: int } }],
      false, ['A setValue x int:4']],
    ['descriptors before the map of the same tool', [{ name: 'A', descriptors: [{ name: 'x', ...int }], map: { x: int } }],
      true, ['A set x int:4']],
    ['a first tool map before a later tool descriptors', [{ name: 'A', map: { x: int } }, { name: 'B', descriptors: [{ name: 'x', ...int }] }],
      true, ['A setValue x int:4']],
    ['described kind code 9', [{ name: 'A', descriptors: [{ name: 'x', ...int, type: 9 }] }, { name: 'B', descriptors: [{ name: 'x', ...int }] }],
      false, []],
    ['mapped kind code 9', [{ name: 'A', map: { x: { ...int, type: 9 } } }, { name: 'B', map: { x: int } }],
      false, []],
  ];
  for (const [label, tools, result, setters] of cases) {
    harness.reset();
    openWith(tools);
    assert.equal(addon.setParam('x', 4, 'a third argument is ignored'), result, label);
    assert.deepEqual(setterCalls(), setters, label);
    assert.deepEqual(toolCalls('B'), [], `${label}: the later tool is not searched`);
  }
});

test('an exception from the driver while setting becomes a thrown Error and releases the lock', () => {
  const int = { type: 0, info: { int: { min: 0, max: 9 } }, value: { int: 0 } };
  const cases = [
    ['set', { descriptors: [{ name: 'x', ...int }] }, 'x'],
    ['setValue', { map: { x: int } }, 'x'],
    ['parameters', { map: { x: int } }, 'x'],
    // The map of a tool whose descriptors do not match is asked for too.
    ['parameters', { descriptors: [{ name: 'other', ...int }] }, 'x'],
  ];
  for (const [operation, tool, name] of cases) {
    harness.reset();
    openWith([{ name: 'Ok', descriptors: [{ name: 'ok', ...int }] }, { name: 'Bad', throws: [operation], ...tool }]);
    let result = 'not assigned';
    assert.throws(() => { result = addon.setParam(name, 1); }, { message: `scripted ${operation} failure` }, operation);
    assert.equal(result, 'not assigned');
    assert.equal(addon.setParam('Ok.ok', 2), true, `${operation}: the session mutex is free again`);
  }
});
