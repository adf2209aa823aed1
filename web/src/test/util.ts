import type { ProjectStatus, TagChanges } from "../api/types";
import type { Api } from "../api/client";
import { createMockApi } from "../api/mock";
import { mockShell, type ShellServices } from "../api/shell";
import { createAppStore } from "../store";

/** A store on fresh sample data, with some commands replaced. */
export function testStore(overrides: Partial<Api> = {}, shell: ShellServices = mockShell) {
  const api: Api = { ...createMockApi({ swapDelayMs: 0 }), ...overrides };
  return createAppStore({ api, shell, storage: localStorage });
}

export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Lets pending promise callbacks run. */
export const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

type ListedChanges = Omit<TagChanges, "edit_count"> & Partial<Pick<TagChanges, "edit_count">>;

/** A project status; the counts are those of its lists (each tag's, of its edits) unless given. */
export function statusOf(over: Partial<Omit<ProjectStatus, "changes">> & { changes?: ListedChanges[] } = {}): ProjectStatus {
  const changes = (over.changes ?? []).map((c) => ({ ...c, edit_count: c.edit_count ?? c.edits.length }));
  const textures = over.textures ?? [];
  const testFiles = over.test_files ?? [];
  return {
    root: "/mods/p",
    meta: { schema_version: 1, name: "P", slug: "p", version: "0.1.0", summary: "" },
    tag_count: changes.length,
    edit_count: changes.reduce((sum, c) => sum + c.edit_count, 0),
    texture_count: textures.length,
    test_file_count: testFiles.length,
    ...over,
    changes,
    textures,
    test_files: testFiles,
  };
}
