import { expect, test } from "vitest";
import { scriptTokens } from "./scriptTokens";

const kinds = (line: string) => scriptTokens(line).filter((t) => t.kind !== "space").map((t) => `${t.kind}:${t.text}`);

test("words are told apart by what they are", () => {
  expect(kinds("(script static void go)")).toEqual(["paren:(", "keyword:script", "kind:static", "plain:void", "plain:go", "paren:)"]);
  expect(kinds("(sleep_until (> x -1.5) 1e3 0x10 true none)")).toEqual([
    "paren:(",
    "control:sleep_until",
    "paren:(",
    "plain:>",
    "plain:x",
    "number:-1.5",
    "paren:)",
    "number:1e3",
    "number:0x10",
    "bool:true",
    "bool:none",
    "paren:)",
  ]);
});

test("comments take the rest of the line; strings run to their closing quote or the end", () => {
  expect(kinds('(print "a ; b") ; done (x)')).toEqual(["paren:(", "plain:print", 'string:"a ; b"', "paren:)", "comment:; done (x)"]);
  expect(kinds('(print "open')).toEqual(["paren:(", "plain:print", 'string:"open']);
});

test("the tokens give back the line exactly", () => {
  for (const line of ["", "  \t(a  b)", '(x "y" ;z', "12abc 5"]) expect(scriptTokens(line).map((t) => t.text).join("")).toBe(line);
  expect(kinds("12abc")).toEqual(["plain:12abc"]);
});
