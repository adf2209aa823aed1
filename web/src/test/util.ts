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
