// Colouring of script source, one line at a time.

export type TokenKind = "comment" | "string" | "paren" | "space" | "keyword" | "kind" | "control" | "bool" | "number" | "plain";

export interface Token {
  text: string;
  kind: TokenKind;
}

const KEYWORDS = new Set(["script", "global", "cond"]);
const KINDS = new Set(["startup", "dormant", "continuous", "static", "command_script", "stub"]);
const CONTROL = new Set([
  "begin",
  "begin_random",
  "begin_count",
  "begin_random_count",
  "if",
  "and",
  "or",
  "not",
  "set",
  "sleep",
  "sleep_until",
  "sleep_forever",
  "wake",
  "branch",
  "inspect",
]);
const BOOLS = new Set(["true", "false", "none"]);
const NUMBER = /^[+-]?(?:0x[0-9a-f]+|(?:\d+\.?\d*|\.\d+)(?:e[+-]?\d+)?)$/i;

function wordKind(word: string): TokenKind {
  if (KEYWORDS.has(word)) return "keyword";
  if (KINDS.has(word)) return "kind";
  if (CONTROL.has(word)) return "control";
  if (BOOLS.has(word)) return "bool";
  if (NUMBER.test(word)) return "number";
  return "plain";
}

/** Splits one line into coloured tokens. */
export function scriptTokens(line: string): Token[] {
  const tokens: Token[] = [];
  let word = "";
  const endWord = () => {
    if (word !== "") tokens.push({ text: word, kind: wordKind(word) });
    word = "";
  };
  let i = 0;
  while (i < line.length) {
    const ch = line[i];
    if (ch === ";") {
      endWord();
      tokens.push({ text: line.slice(i), kind: "comment" });
      return tokens;
    }
    if (ch === '"') {
      endWord();
      const close = line.indexOf('"', i + 1);
      const end = close < 0 ? line.length : close + 1;
      tokens.push({ text: line.slice(i, end), kind: "string" });
      i = end;
      continue;
    }
    if (ch === "(" || ch === ")") {
      endWord();
      tokens.push({ text: ch, kind: "paren" });
    } else if (/\s/.test(ch)) {
      endWord();
      tokens.push({ text: ch, kind: "space" });
    } else {
      word += ch;
    }
    i++;
  }
  endWord();
  return tokens;
}
