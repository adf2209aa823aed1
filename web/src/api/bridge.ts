// The desktop shell's command bridge. Inside the program the shell places `window.__BRUNDAX__`
// before the page's script runs; in an ordinary browser it is absent and the page runs on
// sample data (see mock.ts).

export interface Bridge {
  invoke(cmd: string, args: object): Promise<unknown>;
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
  try {
    return (await bridge.invoke(name, args)) as T;
  } catch (error) {
    throw errorText(error);
  }
}
