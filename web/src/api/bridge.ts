// The desktop shell's command bridge. Inside the program the shell places `window.__BRUNDAX__`
// before the page's script runs; in an ordinary browser it is absent and the page runs on
// sample data (see mock.ts).

import { parseJsonInSlices } from "./parseJson";

export interface Bridge {
  /** Resolves with the command's value; rejects with its error text. */
  invoke(cmd: string, args: object): Promise<unknown>;
  /** The reply's text unparsed: `{"ok": VALUE}` or `{"error": TEXT}` (the shell's bridge has it). */
  invokeText?(cmd: string, args: object): Promise<string>;
}

declare global {
  interface Window {
    __BRUNDAX__?: Bridge;
  }
}

export function findBridge(): Bridge | null {
  if (typeof window === "undefined") return null;
  const bridge = window.__BRUNDAX__;
  return bridge && typeof bridge.invoke === "function" ? bridge : null;
}

/** The text of a failed command: the bridge rejects with the handler's error sentence. */
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  if (error && typeof error === "object" && "message" in error) {
    const message = (error as { message: unknown }).message;
    if (typeof message === "string") return message;
  }
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

export const NO_SHELL = "the desktop shell is not available: this page runs in a browser on sample data";

/** Sends one named command over the bridge; rejects with the command's error text. */
export async function invokeCommand<T = unknown>(
  name: string,
  args: Record<string, unknown> = {},
  bridge: Bridge | null = findBridge(),
): Promise<T> {
  if (!bridge) throw NO_SHELL;
  if (typeof bridge.invokeText !== "function") {
    try {
      return (await bridge.invoke(name, args)) as T;
    } catch (error) {
      throw errorText(error);
    }
  }
  let reply: string;
  try {
    reply = await bridge.invokeText(name, args);
  } catch (error) {
    throw errorText(error);
  }
  // An answer can be tens of megabytes: parsed in slices, the page keeps drawing meanwhile.
  let answer: unknown;
  const start = performance.now();
  try {
    answer = await parseJsonInSlices(reply);
  } catch (error) {
    throw `the answer to ${name} is not JSON: ${errorText(error)}`;
  }
  try {
    // Seen by a PerformanceObserver of "measure" entries; not kept in the timeline.
    performance.measure(`parse ${name}`, { start, detail: { length: reply.length } });
    performance.clearMeasures(`parse ${name}`);
  } catch {
    // No user timing here.
  }
  if (!answer || typeof answer !== "object") throw `the answer to ${name} is not JSON: not an object`;
  if (Object.prototype.hasOwnProperty.call(answer, "error")) throw String((answer as { error: unknown }).error);
  return (answer as { ok: T }).ok;
}
