// Parses a large JSON text without holding the main thread: one forward scan over the text, in
// slices of bounded work with a yield to the event loop between them. Native JSON.parse still
// builds every container shorter than `threshold` characters, whole, from its own slice of the
// text; only the containers longer than that are put together here, member by member. Anything
// malformed falls back to JSON.parse of the whole text, which throws the native error.

export interface SliceOptions {
  /** Containers shorter than this many characters are parsed whole by JSON.parse. */
  threshold?: number;
  /** Characters scanned or parsed in one slice before the scan yields. */
  budget?: number;
  /** Texts shorter than this are parsed in one go. */
  direct?: number;
  /** Told the characters scanned or parsed in each slice (for tests). */
  onSlice?: (work: number) => void;
  /** Told when the scan gave up and the whole text went to JSON.parse (for tests). */
  onFallback?: (reason: unknown) => void;
}

const DIRECT = 1 << 20;
const THRESHOLD = 64 * 1024;
const BUDGET = 256 * 1024;
/** Time after which a slice yields even before its budget is spent (a slow machine). */
const SLICE_MS = 8;

// A container's state: what may come next.
const FIRST = 0; // just opened: a member or the closing bracket
const MEMBER = 1; // after a comma: a member
const COLON = 2; // after an object's key
const VALUE = 3; // after a colon
const NEXT = 4; // after a member: a comma or the closing bracket

interface Frame {
  open: number; // where its bracket is
  object: boolean;
  state: number;
  keyStart: number; // the current member's key
  keyEnd: number;
  /** Until it is known to be large: its members so far, as [keyStart, keyEnd, valueStart, valueEnd]. */
  ranges: number[] | null;
  /** Once it is known to be large: the value being built. */
  built: unknown[] | Record<string, unknown> | null;
}

class Malformed extends Error {}

export function parseJsonInSlices(text: string, options: SliceOptions = {}): Promise<unknown> {
  if (text.length < (options.direct ?? DIRECT)) {
    try {
      return Promise.resolve(JSON.parse(text));
    } catch (error) {
      return Promise.reject(error);
    }
  }
  return scan(text, options).catch((reason) => {
    options.onFallback?.(reason);
    return JSON.parse(text);
  });
}

/** Whitespace, and the characters that end a number or literal. */
const SPACE = new Uint8Array(128);
const ENDS_SCALAR = new Uint8Array(128);
for (const c of " \t\n\r") SPACE[c.charCodeAt(0)] = ENDS_SCALAR[c.charCodeAt(0)] = 1;
for (const c of ',:[]{}"') ENDS_SCALAR[c.charCodeAt(0)] = 1;

async function scan(text: string, options: SliceOptions): Promise<unknown> {
  const threshold = options.threshold ?? THRESHOLD;
  const budget = options.budget ?? BUDGET;
  const n = text.length;
  const stack: Frame[] = [];
  let large = 0; // stack[0 .. large) are known to be large and built here
  let pos = 0;
  let parsed = 0; // characters handed to JSON.parse in this slice
  let result: unknown;
  let finished = false;

  const parse = (start: number, end: number): unknown => {
    parsed += end - start;
    return JSON.parse(text.slice(start, end));
  };
  const add = (frame: Frame, keyStart: number, keyEnd: number, value: unknown) => {
    const built = frame.built!;
    if (Array.isArray(built)) {
      built.push(value);
      return;
    }
    const key = parse(keyStart, keyEnd) as string;
    if (key === "__proto__") {
      Object.defineProperty(built, key, { value, writable: true, enumerable: true, configurable: true });
    } else {
      built[key] = value;
    }
  };
  // A member ends at `end`; `value` is given when it was built here.
  const member = (start: number, end: number, value?: unknown, hasValue = false) => {
    const top = stack[stack.length - 1];
    if (!top) {
      result = hasValue ? value : parse(start, end);
      finished = true;
      return;
    }
    if (top.built) add(top, top.keyStart, top.keyEnd, hasValue ? value : parse(start, end));
    else if (hasValue) throw new Malformed("a large member inside a small container");
    else top.ranges!.push(top.keyStart, top.keyEnd, start, end);
    top.state = NEXT;
  };
  const stringEnd = (from: number): number => {
    for (let at = from + 1; ; ) {
      const quote = text.indexOf('"', at);
      if (quote < 0) throw new Malformed("an unterminated string");
      let back = quote - 1;
      while (text.charCodeAt(back) === 92) back--;
      if ((quote - 1 - back) % 2 === 0) return quote + 1;
      at = quote + 1;
    }
  };

  const channel = typeof MessageChannel === "function" ? new MessageChannel() : null;
  let wake: (() => void) | null = null;
  if (channel) channel.port1.onmessage = () => wake?.();
  const pause = () =>
    new Promise<void>((resolve) => {
      wake = resolve;
      if (channel) channel.port2.postMessage(null);
      else setTimeout(resolve, 0);
    });

  try {
    for (;;) {
      const sliceStart = pos;
      const startedAt = performance.now();
      parsed = 0;
      let tokens = 0;
      while (pos - sliceStart + parsed < budget) {
        if ((++tokens & 1023) === 0 && performance.now() - startedAt > SLICE_MS) break;
        let c = text.charCodeAt(pos);
        while (c < 128 && SPACE[c]) c = text.charCodeAt(++pos);
        if (pos >= n) {
          if (!finished) throw new Malformed("the text ends early");
          options.onSlice?.(pos - sliceStart + parsed);
          return result;
        }
        if (finished) throw new Malformed("text after the value");
        const top = stack[stack.length - 1];
        const state = top ? top.state : VALUE;
        const close = top && c === (top.object ? 125 : 93);
        if (state === COLON) {
          if (c !== 58) throw new Malformed("no colon after a key");
          top.state = VALUE;
          pos++;
        } else if (close && (state === NEXT || state === FIRST)) {
          stack.pop();
          if (large > stack.length) large = stack.length;
          pos++;
          if (top.built) member(top.open, pos, top.built, true);
          else member(top.open, pos);
        } else if (state === NEXT) {
          if (c !== 44) throw new Malformed("no comma between members");
          top.state = MEMBER;
          pos++;
        } else if (top && top.object && state !== VALUE) {
          if (c !== 34) throw new Malformed("a key that is not a string");
          top.keyStart = pos;
          pos = top.keyEnd = stringEnd(pos);
          top.state = COLON;
        } else if (c === 91 || c === 123) {
          stack.push({ open: pos, object: c === 123, state: FIRST, keyStart: -1, keyEnd: -1, ranges: [], built: null });
          pos++;
        } else if (c === 34) {
          const start = pos;
          pos = stringEnd(pos);
          member(start, pos);
        } else {
          const start = pos;
          while (pos < n && !((c = text.charCodeAt(pos)) < 128 && ENDS_SCALAR[c])) pos++;
          if (pos === start) throw new Malformed("an unexpected character");
          member(start, pos);
        }
        // Containers open longer than the threshold are built here from now on (outer ones first).
        while (large < stack.length && pos - stack[large].open >= threshold) {
          const frame = stack[large++];
          const ranges = frame.ranges!;
          frame.ranges = null;
          frame.built = frame.object ? {} : [];
          for (let i = 0; i < ranges.length; i += 4) add(frame, ranges[i], ranges[i + 1], parse(ranges[i + 2], ranges[i + 3]));
        }
      }
      options.onSlice?.(pos - sliceStart + parsed);
      await pause();
    }
  } finally {
    channel?.port1.close();
  }
}
