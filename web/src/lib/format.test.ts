import { describe, expect, test } from "vitest";
import { formatSize, installName, onWindows, oodleFieldLabel, paksFolderForm, plural, tagTabLabel } from "./format";

describe("formatSize", () => {
  test.each([
    [0, ""],
    [512, "512 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [12 * 1024, "12 KB"],
    [Math.round(3.4 * 1024 * 1024), "3.4 MB"],
    [9.96 * 1024, "10.0 KB"],
    [5 * 1024 ** 4, "5120 GB"],
  ])("%d bytes read %s", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});

describe("installName", () => {
  test.each([
    ["C:\\Games\\Halo Campaign Evolved\\Meteorite\\Content\\Paks", "Halo Campaign Evolved"],
    ["/home/u/.steam/steamapps/common/HCE/Meteorite/Content/Paks/", "HCE"],
    ["/data/Meteorite/x/Meteorite/Content/Paks", "x"],
    ["Meteorite/Content/Paks", "Paks"],
    ["/mnt/paks-copy", "paks-copy"],
    ["(mock)", "(mock)"],
    ["", "none"],
    [null, "none"],
    ["///", "none"],
  ])("%s is %s", (paks, name) => {
    expect(installName(paks)).toBe(name);
  });
});

test("plural and tab labels", () => {
  expect(plural(0, "item")).toBe("0 items");
  expect(plural(1, "item")).toBe("1 item");
  expect(plural(2, "match", "matches")).toBe("2 matches");
  expect(tagTabLabel({ short: "levels/b30/b30", group: "scenario" })).toBe("b30.scenario");
  expect(tagTabLabel({ short: "globals", group: "globals" })).toBe("globals.globals");
});

describe("the Paks folder and the Oodle library in the user's system's form", () => {
  const DLL = "Oodle DLL (optional)";
  const SO = "Oodle shared library (optional)";
  test.each([
    ["Win32", true, "Meteorite\\Content\\Paks", DLL],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64)", true, "Meteorite\\Content\\Paks", DLL],
    ["Linux x86_64", false, "Meteorite/Content/Paks", SO],
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15", false, "Meteorite/Content/Paks", SO],
    ["", false, "Meteorite/Content/Paks", SO],
  ])("%s", (platform, windows, form, oodle) => {
    expect(onWindows(platform)).toBe(windows);
    expect(paksFolderForm(onWindows(platform))).toBe(form);
    expect(oodleFieldLabel(onWindows(platform))).toBe(oodle);
  });
});
