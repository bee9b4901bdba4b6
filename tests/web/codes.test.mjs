// The client's code tables against the service's own: the command list src/core/CommandList.h
// (from which the service makes its command codes, its dispatcher's rows and the names the
// WebSocket library logs), the message enum of src/core/MessageCodes.h, and Command / Reply of
// web/quintar.js with the key lists of quintar.d.ts.
// A code added, removed or renumbered on one side only fails here, named.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Command, Reply } from '../../web/quintar.js';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const read = (relative) => fs.readFileSync(path.join(repo, relative), 'utf8');
const PREFIX = 'WS_CMD_';

/** C and C++ source without its comments (string literals are kept as they are). */
function withoutComments(source) {
  return source.replace(/"(?:\\.|[^"\\\n])*"|\/\*[\s\S]*?\*\/|\/\/[^\n]*/g, (m) => (m[0] === '"' ? m : ' '));
}

function number(text, where) {
  if (!/^(?:0[xX][0-9a-fA-F]+|\d+)$/.test(text)) throw new Error(`${where}: ${JSON.stringify(text)} is not a number`);
  return Number(text);
}

/** Adds name → code to `into`; a name or code given twice is an error. */
function add(into, name, code, where) {
  if (into.has(name)) throw new Error(`${where}: ${name} appears twice`);
  const other = [...into].find(([, c]) => c === code);
  if (other) throw new Error(`${where}: ${name} and ${other[0]} are both ${code}`);
  into.set(name, code);
}

/** The `enum ... : uint16_t { NAME = N, ... }` blocks of a header, in order, as Maps. */
function parseCodeEnums(source, where = 'MessageCodes.h') {
  const blocks = [];
  const enumRe = /\benum\b\s*(?:(?:class|struct)\s+)?(?:\w+\s*)?:\s*(?:std\s*::\s*)?uint16_t\s*\{([^}]*)\}/g;
  for (const [, body] of withoutComments(source).matchAll(enumRe)) {
    if (/^\s*QUINTAR_COMMAND_LIST\(/.test(body)) continue;  // made from the command list
    const codes = new Map();
    for (const entry of body.split(',').map((e) => e.trim()).filter(Boolean)) {
      const m = /^(\w+)\s*=\s*(\w+)$/.exec(entry);
      if (!m) throw new Error(`${where}: enum entry ${JSON.stringify(entry)} is not NAME = NUMBER`);
      if (!m[1].startsWith(PREFIX)) throw new Error(`${where}: ${m[1]} lacks the ${PREFIX} prefix`);
      add(codes, m[1], number(m[2], `${where}: ${m[1]}`), where);
    }
    if (codes.size === 0) throw new Error(`${where}: an empty code enum`);
    blocks.push(codes);
  }
  return blocks;
}

/** The named lines of the command list, `COMMAND(NAME, N, ...)` and `NAME_ONLY(NAME, N, ...)`. */
function parseCommandList(source, where = 'CommandList.h') {
  const text = withoutComments(source);
  const start = text.indexOf('#define QUINTAR_COMMAND_LIST(');
  if (start < 0) throw new Error(`${where}: no QUINTAR_COMMAND_LIST`);
  const list = text.slice(start);
  const codes = new Map();
  for (const [, kind, args] of list.matchAll(/\b(COMMAND|NAME_ONLY|NUMBER_ONLY)\(([^,)]*,[^,)]*)/g)) {
    if (kind === 'NUMBER_ONLY') continue;
    const [name, code] = args.split(',').map((a) => a.trim());
    if (!name.startsWith(PREFIX)) throw new Error(`${where}: ${name} lacks the ${PREFIX} prefix`);
    add(codes, name, number(code, `${where}: ${name}`), where);
  }
  if (codes.size === 0) throw new Error(`${where}: no named commands`);
  return codes;
}

/** The `{N, "NAME"}` rows of the command name table, as a Map NAME → N. */
function parseNameRows(source, where = 'CommandNames.cpp') {
  const rows = new Map();
  const text = withoutComments(source);
  for (const [, code, name] of text.matchAll(/\{\s*(\w+)\s*,\s*"([^"]*)"\s*\}/g)) {
    add(rows, name, number(code, `${where}: row of ${name}`), where);
  }
  // A row in any other form would be skipped above: refuse it rather than miss it.
  const quoted = [...text.matchAll(/"([^"]*)"/g)].map((m) => m[1]).filter((s) => s.startsWith(PREFIX));
  for (const name of quoted) if (!rows.has(name)) throw new Error(`${where}: ${name} is not in a {NUMBER, "NAME"} row`);
  if (rows.size === 0) throw new Error(`${where}: no {NUMBER, "NAME"} rows`);
  return rows;
}

/** The quoted key names in the declaration of `constName` in quintar.d.ts. */
function declaredKeys(source, constName) {
  const m = new RegExp(`export\\s+declare\\s+const\\s+${constName}\\s*:([^;]*);`).exec(source);
  if (!m) throw new Error(`quintar.d.ts: no declaration of ${constName}`);
  return [...m[1].matchAll(/'([^']*)'/g)].map((k) => k[1]);
}

/** What differs between two name → code tables, one line each, naming the side that lacks it. */
function differences(left, leftName, right, rightName) {
  const lines = [];
  for (const [name, code] of left) {
    if (!right.has(name)) lines.push(`${name} = ${code} is in ${leftName} but not in ${rightName}`);
    else if (right.get(name) !== code) lines.push(`${name} is ${code} in ${leftName} but ${right.get(name)} in ${rightName}`);
  }
  for (const [name, code] of right) {
    if (!left.has(name)) lines.push(`${name} = ${code} is in ${rightName} but not in ${leftName}`);
  }
  return lines;
}

// Commands the service names that the client leaves out: 19 and 23 label the copies the logout
// (17) hands to the main thread, and sent by a page they do nothing.
const NOT_IN_CLIENT = new Map([['WS_CMD_QAV_LEAVE_ROOM', 19], ['WS_CMD_QAV_CLOSE_PLAYER', 23]]);

const withPrefix = (table) => new Map(Object.entries(table).map(([k, v]) => [PREFIX + k, v]));

function serviceCodes() {
  const header = read('src/core/MessageCodes.h');
  assert.match(withoutComments(header), /enum\s*:\s*uint16_t\s*\{\s*QUINTAR_COMMAND_LIST\(/,
    'MessageCodes.h: the command codes are no longer made from CommandList.h');
  const blocks = parseCodeEnums(header);
  assert.equal(blocks.length, 1, 'MessageCodes.h: expected one uint16_t enum of numbered codes, the messages');
  return { commands: parseCommandList(read('src/core/CommandList.h')), messages: blocks[0] };
}

test('every command code of the service is in quintar.js\'s Command with its number, and no other', () => {
  const { commands } = serviceCodes();
  const client = withPrefix(Command);
  for (const [name, code] of NOT_IN_CLIENT) {
    assert.equal(commands.get(name), code, `${name} = ${code}, left out of the client, is not in CommandList.h`);
    assert.ok(!client.has(name), `${name} is in quintar.js Command now: drop it from NOT_IN_CLIENT`);
  }
  const named = new Map([...commands].filter(([name]) => !NOT_IN_CLIENT.has(name)));
  assert.deepEqual(differences(named, 'CommandList.h', client, 'quintar.js Command'), []);
});

test('every message code of the service is in quintar.js\'s Reply with its number, and no other', () => {
  const { messages } = serviceCodes();
  assert.deepEqual(differences(messages, 'MessageCodes.h', withPrefix(Reply), 'quintar.js Reply'), []);
});

test('the command names the dispatcher logs are the command list, row for row', () => {
  const { commands } = serviceCodes();
  const source = read('lib/vantor/src/CommandNames.cpp');
  if (/QUINTAR_COMMAND_LIST\(/.test(withoutComments(source))) return;  // made from the list itself
  const rows = parseNameRows(source);
  assert.deepEqual(differences(commands, 'CommandList.h', rows, 'CommandNames.cpp'), []);
});

test('quintar.d.ts declares the keys of Command and Reply, and no other', () => {
  const dts = read('web/quintar.d.ts');
  for (const [name, table] of [['Command', Command], ['Reply', Reply]]) {
    const declared = declaredKeys(dts, name);
    const keys = Object.keys(table);
    assert.deepEqual(declared.filter((k) => !keys.includes(k)), [], `declared in quintar.d.ts ${name} but not in quintar.js`);
    assert.deepEqual(keys.filter((k) => !declared.includes(k)), [], `in quintar.js ${name} but not declared in quintar.d.ts`);
    assert.equal(new Set(declared).size, declared.length, `a key declared twice in quintar.d.ts ${name}`);
  }
});

// The parsers themselves: layout does not matter, anything they cannot read does.
test('the parsers read any layout of the same content', () => {
  const header = `// codes
    enum   :std::uint16_t{WS_CMD_A=2,
      /* gone: WS_CMD_OLD = 3, */ WS_CMD_B = 0x10 ,   // trailing
    };
    enum class Other : uint16_t { WS_CMD_C = 7 };
    enum Plain { NOT_A_CODE = 1 };`;
  assert.deepEqual(parseCodeEnums(header), [new Map([['WS_CMD_A', 2], ['WS_CMD_B', 16]]), new Map([['WS_CMD_C', 7]])]);
  const names = `// {9, "WS_CMD_COMMENTED"}
    constexpr CCommandName kNames[] = {{2,"WS_CMD_A"},
      {  16 , "WS_CMD_B"  }, };`;
  assert.deepEqual(parseNameRows(names), new Map([['WS_CMD_A', 2], ['WS_CMD_B', 16]]));
  const list = `// COMMAND(WS_CMD_COMMENTED, 9, AtOnce, X)
    #define QUINTAR_COMMAND_LIST(COMMAND, NAME_ONLY, NUMBER_ONLY) \\
      NUMBER_ONLY(1, AtOnce) \\
      COMMAND( WS_CMD_A ,2, AtOnce, A) \\
      NAME_ONLY(WS_CMD_B, 0x10, ToMain)`;
  assert.deepEqual(parseCommandList(list), new Map([['WS_CMD_A', 2], ['WS_CMD_B', 16]]));
});

test('the parsers refuse what they cannot read, naming it', () => {
  const cases = [
    [() => parseCodeEnums('enum : uint16_t { WS_CMD_A = 2, WS_CMD_B };'), /WS_CMD_B.*not NAME = NUMBER/],
    [() => parseCodeEnums('enum : uint16_t { WS_CMD_A = 2, WS_CMD_B = WS_CMD_A };'), /WS_CMD_B.*not a number/],
    [() => parseCodeEnums('enum : uint16_t { WS_CMD_A = 2, WS_CMD_A = 3 };'), /WS_CMD_A appears twice/],
    [() => parseCodeEnums('enum : uint16_t { WS_CMD_A = 2, WS_CMD_B = 2 };'), /WS_CMD_B and WS_CMD_A are both 2/],
    [() => parseCodeEnums('enum : uint16_t { OTHER = 2 };'), /OTHER lacks the WS_CMD_ prefix/],
    [() => parseNameRows('{2, "WS_CMD_A"}, {WS_CMD_B, "WS_CMD_B"}'), /row of WS_CMD_B.*not a number/],
    [() => parseNameRows('{2, "WS_CMD_A"}, {"WS_CMD_B", 3}'), /WS_CMD_B is not in a \{NUMBER, "NAME"\} row/],
    [() => parseNameRows('{2, "WS_CMD_A"}, {3, "WS_CMD_A"}'), /WS_CMD_A appears twice/],
    [() => parseNameRows('nothing here'), /no \{NUMBER, "NAME"\} rows/],
    [() => parseCommandList('COMMAND(WS_CMD_A, 2, AtOnce, l.A())'), /no QUINTAR_COMMAND_LIST/],
    [() => parseCommandList('#define QUINTAR_COMMAND_LIST(C, N, U) COMMAND(WS_CMD_A, 2, X, l.A()) NAME_ONLY(WS_CMD_B, 2, X)'),
      /WS_CMD_B and WS_CMD_A are both 2/],
    [() => parseCommandList('#define QUINTAR_COMMAND_LIST(C, N, U) COMMAND(OTHER, 2, X, l.A())'), /OTHER lacks the WS_CMD_ prefix/],
    [() => parseCommandList('#define QUINTAR_COMMAND_LIST(C, N, U) COMMAND(WS_CMD_A, two, X, l.A())'), /not a number/],
  ];
  for (const [parse, message] of cases) assert.throws(parse, message);
});

test('a code on one side only is named with the side that lacks it', () => {
  const service = new Map([['WS_CMD_A', 2], ['WS_CMD_B', 3]]);
  const client = new Map([['WS_CMD_A', 4], ['WS_CMD_C', 5]]);
  assert.deepEqual(differences(service, 'MessageCodes.h', client, 'quintar.js Command'), [
    'WS_CMD_A is 2 in MessageCodes.h but 4 in quintar.js Command',
    'WS_CMD_B = 3 is in MessageCodes.h but not in quintar.js Command',
    'WS_CMD_C = 5 is in quintar.js Command but not in MessageCodes.h',
  ]);
});

test("the client's config limits are the service's", () => {
  const limit = (source, name, where) => {
    const m = new RegExp(`\\b${name}\\s*=\\s*(\\d+)`).exec(withoutComments(source));
    if (!m) throw new Error(`${where}: no ${name}`);
    return Number(m[1]);
  };
  const header = read('src/core/Config.h');
  const client = read('web/client/settings.js');
  assert.equal(limit(client, 'MAX_CONFIG_NAME', 'client/settings.js'), limit(header, 'kMaxNameChars', 'Config.h'));
  assert.equal(limit(client, 'MAX_CONFIG_VALUE', 'client/settings.js'), limit(header, 'kMaxValueChars', 'Config.h'));
});
