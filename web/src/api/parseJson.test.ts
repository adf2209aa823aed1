import { describe, expect, test } from "vitest";
import { parseJsonInSlices, type SliceOptions } from "./parseJson";

/** Whether two parsed values are the same: values (-0 apart from 0), key order, own keys, prototypes. */
function same(a: unknown, b: unknown, path = "$"): string | null {
  if (typeof a !== "object" || a === null || typeof b !== "object" || b === null) {
    return Object.is(a, b) ? null : `${path}: ${String(a)} != ${String(b)}`;
  }
  if (Object.getPrototypeOf(a) !== Object.getPrototypeOf(b)) return `${path}: prototypes differ`;
  const keysA = Reflect.ownKeys(a);
  const keysB = Reflect.ownKeys(b);
  if (keysA.join("\u0001") !== keysB.join("\u0001")) return `${path}: keys ${keysA.join()} != ${keysB.join()}`;
  for (const key of keysA) {
    const da = Object.getOwnPropertyDescriptor(a, key)!;
    const db = Object.getOwnPropertyDescriptor(b, key)!;
    if (da.enumerable !== db.enumerable || da.writable !== db.writable || da.configurable !== db.configurable) {
      return `${path}.${String(key)}: attributes differ`;
    }
    const inner = same(da.value, db.value, `${path}.${String(key)}`);
    if (inner) return inner;
  }
  return null;
}

/** Parses in slices and holds that the scan itself gave the value (no fallback). */
async function sliced(text: string, options: SliceOptions) {
  let fellBack: unknown = null;
  const value = await parseJsonInSlices(text, { direct: 0, ...options, onFallback: (reason) => (fellBack = reason ?? "?") });
  expect(fellBack).toBeNull();
  return value;
}

/** Every container built by hand and one token per slice; every container parsed whole; in between. */
const SETTINGS: SliceOptions[] = [
  { threshold: 1, budget: 1 },
  { threshold: 1 << 30, budget: 1 },
  { threshold: 24, budget: 40 },
];

const EDGE_CASES: [string, string][] = [
  ["empty containers", '[[],{},[{}],{"a":[]},{"":{}}]'],
  ["empty containers spaced", '[ [ ] , { } , [ { } ] , { "a" : [ ] } ]'],
  ["deep nesting", "[".repeat(3000) + "1" + "]".repeat(3000)],
  ["deep objects", '{"a":'.repeat(2000) + "null" + "}".repeat(2000)],
  ["escapes", String.raw`["a\"b","\\","\\\"","\/","\b\f\n\r\t","\u0000\u001f","x\\\\","\"\"\"",""]`],
  ["quotes and backslashes at every edge", String.raw`{"\\":"\"","\"\\":"\\\\\"\\","k\\\"":["\\",["\"",{"\\\\":"\\\\"}]]}`],
  ["unicode", '["é","日本語","😀","\\u00e9","\\uD83D\\uDE00","\u2028\u2029"]'],
  ["lone surrogates", '["\\ud800","\\udfff","a\\ud800b","\\udc00\\ud800",{"\\ud800":1}]'],
  ["numbers", "[0,-0,1,-1,0.1,1e400,-1e400,1E-400,5e-324,1.7976931348623157e308,123456789012345678901234567890,0.30000000000000004,1e+2,-0.0e0]"],
  ["__proto__ keys", '{"__proto__":{"polluted":1},"a":{"__proto__":[1]},"b":[{"__proto__":null}]}'],
  ["duplicate keys", '{"a":1,"b":2,"a":3,"__proto__":1,"c":{"x":[1]},"__proto__":2,"c":{"y":2}}'],
  ["integer keys", '{"b":1,"2":2,"a":3,"1":4,"-1":5,"01":6,"4294967295":7,"4294967294":8}'],
  ["whitespace everywhere", ' \t\n\r{ \t\n\r"a" \t\n\r: \t\n\r[ \r\n1 \t, \n2 \t] \t, "b"\n:\n{\n}\n} \n\r\t'],
  ["literals", "[true,false,null,[true],{\"t\":false}]"],
  ["top-level string", '"a \\"quoted\\" string"'],
  ["top-level number", "  -12.5e3  "],
  ["top-level true", "true"],
  ["top-level null", "\nnull\n"],
  ["top-level -0", "-0"],
];

describe("parseJsonInSlices gives what JSON.parse gives", () => {
  test.each(EDGE_CASES)("%s", async (_, text) => {
    for (const options of SETTINGS) {
      const problem = same(await sliced(text, options), JSON.parse(text));
      expect(problem, JSON.stringify(options)).toBeNull();
    }
  });

  test("a __proto__ key is an own property, the prototype untouched", async () => {
    const value = (await sliced('{"__proto__":{"x":1},"y":2}', { threshold: 1, budget: 1 })) as Record<string, unknown>;
    expect(Object.getPrototypeOf(value)).toBe(Object.prototype);
    expect(Object.keys(value)).toEqual(["__proto__", "y"]);
    expect((value as { x?: unknown }).x).toBeUndefined();
  });

  test("short texts go straight to JSON.parse", async () => {
    let slices = 0;
    expect(await parseJsonInSlices('{"a":[1,2]}', { onSlice: () => slices++ })).toEqual({ a: [1, 2] });
    expect(slices).toBe(0);
  });

  test("random texts of many shapes, built by hand and whole", async () => {
    let seed = 0x9e3779b9;
    const random = () => {
      seed = (seed + 0x6d2b79f5) | 0;
      let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
      t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
    const pick = <T>(items: T[]) => items[Math.floor(random() * items.length)];
    const STRINGS = ["", "a", "__proto__", "\\", '"', '\\"', "\\\\", "\u0000", "\ud800", "é😀", "0", "10", "constructor", "x".repeat(50)];
    const NUMBERS = ["0", "-0", "1", "-1.5", "1e400", "0.1", "1E-7", "123456789012345678901", "5e-324", "-0.0"];
    const SPACES = ["", "", "", " ", "\n", "\t\r\n "];
    const space = () => pick(SPACES);
    const string = () => {
      const s = JSON.stringify(pick(STRINGS) + (random() < 0.3 ? pick(STRINGS) : ""));
      return random() < 0.2 ? s.replace(/[a-zé]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, "0")}`) : s;
    };
    const value = (depth: number): string => {
      const r = random();
      if (depth > 6 || r < 0.3) return pick([string, () => pick(NUMBERS), () => pick(["true", "false", "null"])])();
      const count = Math.floor(random() * random() * 12);
      const members: string[] = [];
      for (let i = 0; i < count; i++) {
        const v = space() + value(depth + 1) + space();
        members.push(r < 0.65 ? v : space() + (random() < 0.3 ? pick(['"a"', '"__proto__"', '"1"']) : string()) + space() + ":" + v);
      }
      return r < 0.65 ? `[${members.join(",")}${space()}]` : `{${members.join(",")}${space()}}`;
    };
    for (let i = 0; i < 400; i++) {
      const text = space() + value(0) + space();
      const options = { threshold: 1 + Math.floor(random() * 200), budget: 1 + Math.floor(random() * 300) };
      const problem = same(await sliced(text, options), JSON.parse(text));
      expect(problem, `${JSON.stringify(options)} ${text}`).toBeNull();
    }
  });
});

const MALFORMED = [
  "",
  " ",
  "[",
  "]",
  "{",
  "[1,]",
  "[,1]",
  "[1 2]",
  "[1}",
  '{"a":1]',
  '{"a" 1}',
  '{"a":}',
  '{"a":1,}',
  '{,"a":1}',
  "{1:2}",
  "{'a':1}",
  "[01]",
  "[1.]",
  "[.5]",
  "[+1]",
  "[tru]",
  "[truefalse]",
  "[NaN]",
  "[Infinity]",
  '"abc',
  '["a\\"]',
  '["a\u0001"]',
  '{"a\nb":1}',
  '["\\u12"]',
  '["\\x41"]',
  "[1]x",
  "[1] [2]",
  "1 2",
  "\ufeff[]",
  "[\u000b1]",
  "[\u00a01]",
  '{"__proto__":1,}',
  '[[[[{"a":[1,2,{"b":[3,]}]}]]]]',
];

describe("parseJsonInSlices rejects what JSON.parse rejects", () => {
  test.each(MALFORMED)("%j", async (text) => {
    let native: unknown;
    try {
      JSON.parse(text);
    } catch (error) {
      native = error;
    }
    expect(native).toBeInstanceOf(SyntaxError);
    for (const options of SETTINGS) {
      const rejection = await parseJsonInSlices(text, { direct: 0, ...options }).then(
        () => null,
        (error: unknown) => error,
      );
      expect(rejection).toBeInstanceOf(SyntaxError);
      expect((rejection as Error).message).toBe((native as Error).message);
    }
  });
});

describe("parseJsonInSlices bounds the work between yields", () => {
  test("a 20 MB display tree is parsed in slices of bounded work", async () => {
    const node = (i: number) => ({ name: `field ${i}`, type: "real", value: String(i * 0.5), path: `a[${i}].b`, children: [] as unknown[] });
    const root = { name: "tag", children: [] as unknown[] };
    for (let i = 0; i < 200_000; i++) {
      const n = node(i);
      if (i % 10 === 0) n.children = [node(i + 1), { deep: [[[[{ s: "\\\"".repeat(20) }]]]] }];
      root.children.push(n);
    }
    const text = JSON.stringify({ ok: root });
    expect(text.length).toBeGreaterThan(20_000_000);

    const budget = 256 * 1024;
    const threshold = 64 * 1024;
    const slices: number[] = [];
    const value = await parseJsonInSlices(text, { budget, threshold, onSlice: (work) => slices.push(work) });
    expect(same(value, JSON.parse(text))).toBeNull();
    // Every character is scanned once and parsed at most once more; no slice does more than its
    // budget plus one container parsed whole and one token.
    const bound = budget + threshold + 1024;
    expect(Math.max(...slices)).toBeLessThanOrEqual(bound);
    expect(slices.length).toBeGreaterThanOrEqual(text.length / bound);
    expect(slices.reduce((a, b) => a + b, 0)).toBeLessThanOrEqual(2 * text.length);
  });
});
