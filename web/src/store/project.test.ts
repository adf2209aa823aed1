import { describe, expect, test, vi } from "vitest";
import type { ProjectStatus } from "../api/types";
import { statusOf, testStore } from "../test/util";

const status = (name = "Mod"): ProjectStatus =>
  statusOf({ root: "/mods/m", meta: { schema_version: 1, name, slug: "mod", version: "0.1.0", summary: "" } });

const earlierResults = {
  projectError: "old failure",
  hubError: "old hub failure",
  exportResult: { archive: "a", size: 1, containers: [], chunk_count: 1, resized: false, signed: false, signer_fingerprint: null, warnings: [] },
  testResult: { files: [], resized: false, warnings: [] },
  publishResult: { slug: "s", version: "v", status: "published", findings: [], url: "u" },
};

describe("project actions", () => {
  test("newProject sends the details, keeps the status and clears the earlier results", async () => {
    const projectNew = vi.fn(async () => status("New"));
    const store = testStore({ projectNew });
    store.setState(earlierResults);
    expect(await store.getState().newProject("/mods/m", "New", "new", "0.1.0", "")).toBe(true);
    expect(projectNew).toHaveBeenCalledWith("/mods/m", "New", "new", "0.1.0", "");
    const s = store.getState();
    expect(s.project?.meta.name).toBe("New");
    expect([s.projectError, s.hubError, s.exportResult, s.testResult, s.publishResult]).toEqual([null, null, null, null, null]);
  });

  test("a refused new or opened project keeps what was there and reports the error", async () => {
    const store = testStore({
      projectNew: async () => {
        throw "a slug is 2-64 lowercase letters, digits and hyphens, e.g. faster-pistol";
      },
      projectOpen: async () => {
        throw "/x/mod.json: No such file or directory (os error 2)";
      },
    });
    store.setState({ project: status("Kept") });
    expect(await store.getState().newProject("/m", "N", "-", "0.1.0", "")).toBe(false);
    expect(store.getState().projectError).toMatch(/^a slug is/);
    expect(await store.getState().openProject("/x")).toBe(false);
    expect(store.getState().projectError).toMatch(/os error 2/);
    expect(store.getState().project?.meta.name).toBe("Kept");
  });

  test("what opening left out stays shown through refreshes until the project closes or another opens", async () => {
    const left = "Textures/T_Gone: the replacement image /mods/m/textures/Textures/T_Gone.png is missing, so the swap was left out";
    let warnings = [left];
    const store = testStore({
      projectOpen: async () => ({ ...status(), warnings }),
      projectStatus: async () => ({ ...status("Refreshed"), warnings: [] }),
    });
    expect(await store.getState().openProject("/mods/m")).toBe(true);
    expect(store.getState().projectWarnings).toEqual([left]);
    await store.getState().refreshProject();
    expect(store.getState().projectWarnings).toEqual([left]);
    warnings = [];
    await store.getState().openProject("/mods/m");
    expect(store.getState().projectWarnings).toEqual([]);
    warnings = [left];
    await store.getState().openProject("/mods/m");
    await store.getState().closeProject();
    expect(store.getState().projectWarnings).toEqual([]);
  });

  test("openProject reloads the shown tag so it shows the project's edits", async () => {
    const store = testStore();
    const reload = vi.fn(async () => {});
    store.setState({ reloadActiveTag: reload });
    expect(await store.getState().openProject("/mods/x")).toBe(true);
    expect(reload).toHaveBeenCalledTimes(1);
  });

  test("opening and closing a project reload the scripts while the script view shows them", async () => {
    const store = testStore();
    const loadScripts = vi.fn(async () => {});
    store.setState({ loadScripts, viewMode: "form", scriptsTag: 3 });
    await store.getState().openProject("/mods/x");
    expect(loadScripts).not.toHaveBeenCalled();
    store.setState({ viewMode: "script" });
    await store.getState().closeProject();
    await store.getState().openProject("/mods/x");
    expect(loadScripts).toHaveBeenCalledTimes(2);
  });

  test("closeProject forgets the project, the results and the edit marks, then reloads the tag", async () => {
    const store = testStore();
    await store.getState().openProject("/mods/x");
    const reload = vi.fn(async () => {});
    store.setState({ ...earlierResults, dirtyTags: { 3: true }, reloadActiveTag: reload });
    await store.getState().closeProject();
    const s = store.getState();
    expect(s.project).toBeNull();
    expect(s.dirtyTags).toEqual({});
    expect([s.projectError, s.hubError, s.exportResult, s.testResult, s.publishResult]).toEqual([null, null, null, null, null]);
    expect(reload).toHaveBeenCalledTimes(1);
  });

  test("a failed close keeps the project and shows why", async () => {
    const store = testStore({
      projectClose: async () => {
        throw "poisoned lock: another task failed inside";
      },
    });
    store.setState({ project: status() });
    await store.getState().closeProject();
    expect(store.getState().project).not.toBeNull();
    expect(store.getState().projectError).toBe("poisoned lock: another task failed inside");
  });

  test("saveProjectMeta keeps the new status, or the error with the old one", async () => {
    let fail = true;
    const store = testStore({
      projectSetMeta: async (name) => {
        if (fail) throw "a version is semver, e.g. 1.2.0";
        return status(name);
      },
    });
    store.setState({ project: status("Old") });
    expect(await store.getState().saveProjectMeta("New", "mod", "1.0", "")).toBe(false);
    expect(store.getState().projectError).toBe("a version is semver, e.g. 1.2.0");
    expect(store.getState().project?.meta.name).toBe("Old");
    fail = false;
    expect(await store.getState().saveProjectMeta("New", "mod", "1.0.0", "")).toBe(true);
    expect(store.getState().projectError).toBeNull();
    expect(store.getState().project?.meta.name).toBe("New");
  });

  test("the last export's note goes when the slug or the version changes, and stays otherwise", async () => {
    const store = testStore({
      projectSetMeta: async (name, slug, version, summary) => ({ ...status(), meta: { ...status().meta, name, slug, version, summary } }),
    });
    const cases: [string, string, string, boolean][] = [
      ["Renamed", "mod", "0.1.0", true],
      ["Mod", "mod", "0.1.1", false],
      ["Mod", "mod-two", "0.1.0", false],
    ];
    for (const [name, slug, version, kept] of cases) {
      store.setState({ project: status(), exportResult: earlierResults.exportResult });
      expect(await store.getState().saveProjectMeta(name, slug, version, "")).toBe(true);
      expect(store.getState().exportResult === null).toBe(!kept);
    }
  });

  test("revertProjectEdit reverts by name, refreshes the status and the shown tag", async () => {
    const projectRevert = vi.fn(async () => null);
    const projectStatus = vi.fn(async () => status("Refreshed"));
    const store = testStore({ projectRevert, projectStatus });
    const reload = vi.fn(async () => {});
    store.setState({ project: status(), projectError: "old", reloadActiveTag: reload });
    await store.getState().revertProjectEdit("weapon", "objects/rifle", null);
    expect(projectRevert).toHaveBeenCalledWith("weapon", "objects/rifle", null);
    expect(store.getState().project?.meta.name).toBe("Refreshed");
    expect(store.getState().projectError).toBeNull();
    expect(reload).toHaveBeenCalledTimes(1);
  });

  test("revertTextureSwap reverts by path, refreshes the status and reads the shown texture again", async () => {
    const revertTextureSwap = vi.fn(async () => null);
    const projectStatus = vi.fn(async () => status("Refreshed"));
    const store = testStore({ revertTextureSwap, projectStatus });
    const loadTexture = vi.fn(async () => {});
    store.setState({ project: status(), projectError: "old", selectedTexture: 3, loadTexture });
    await store.getState().revertTextureSwap("Textures/T_Gone");
    expect(revertTextureSwap).toHaveBeenCalledWith("Textures/T_Gone");
    expect(store.getState().project?.meta.name).toBe("Refreshed");
    expect(store.getState().projectError).toBeNull();
    expect(loadTexture).toHaveBeenCalledWith(3);

    const failing = testStore({
      revertTextureSwap: async () => {
        throw "/m/textures/T.png: Read-only file system (os error 30)";
      },
      projectStatus,
    });
    projectStatus.mockClear();
    await failing.getState().revertTextureSwap("T");
    expect(failing.getState().projectError).toMatch(/os error 30/);
    expect(projectStatus).not.toHaveBeenCalled();
  });

  test("a failed revert reports the error and refreshes nothing", async () => {
    const projectStatus = vi.fn(async () => status());
    const store = testStore({
      projectRevert: async () => {
        throw "/m/edits.json: Read-only file system (os error 30)";
      },
      projectStatus,
    });
    await store.getState().revertProjectEdit("weapon", "objects/rifle", "damage");
    expect(store.getState().projectError).toMatch(/os error 30/);
    expect(projectStatus).not.toHaveBeenCalled();
  });

  test("refreshProject takes null when no project is open, and keeps a failure's text", async () => {
    let fail = false;
    const store = testStore({
      projectStatus: async () => {
        if (fail) throw "no installation is open";
        return null;
      },
    });
    store.setState({ project: status() });
    await store.getState().refreshProject();
    expect(store.getState().project).toBeNull();
    fail = true;
    await store.getState().refreshProject();
    expect(store.getState().projectError).toBe("no installation is open");
  });
});
