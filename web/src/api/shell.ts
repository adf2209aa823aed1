// The desktop shell's own services, reached over the command bridge.
import { findBridge, invokeCommand, NO_SHELL, type Bridge } from "./bridge";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  filters?: DialogFilter[];
  title?: string;
}

export interface SaveDialogOptions {
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface ShellServices {
  /** The chosen path, or null when the user cancelled. */
  openDialog(options: OpenDialogOptions): Promise<string | null>;
  saveDialog(options: SaveDialogOptions): Promise<string | null>;
  openUrl(url: string): Promise<void>;
  appVersion(): Promise<string>;
}

const asPath = (value: unknown): string | null => (typeof value === "string" ? value : null);

/** Only absolute http and https addresses leave the page; anything else is refused. */
export function isOpenableUrl(url: unknown): url is string {
  if (typeof url !== "string") return false;
  try {
    const parsed = new URL(url);
    return parsed.protocol === "http:" || parsed.protocol === "https:";
  } catch {
    return false;
  }
}

export function bridgeShell(bridge: Bridge): ShellServices {
  return {
    openDialog: async (options) =>
      asPath(await invokeCommand("shell:open_dialog", { ...options, multiple: false }, bridge)),
    saveDialog: async (options) => asPath(await invokeCommand("shell:save_dialog", { ...options }, bridge)),
    openUrl: async (url) => {
      if (!isOpenableUrl(url)) throw `refused to open ${String(url)}: only http and https addresses open`;
      await invokeCommand("shell:open_url", { url }, bridge);
    },
    appVersion: async () => {
      const version = await invokeCommand("shell:app_version", {}, bridge);
      if (typeof version !== "string") throw "the shell gave no version";
      return version;
    },
  };
}

/** Titles of the mod panel's folder questions, which sample mode answers without a dialog. */
export const MOD_FOLDER_TITLES = ["Open a mod project folder", "Choose an empty folder for the mod project"];
export const MOCK_FOLDER = "(mock)";
export const MOCK_PNG = "(mock)/replacement.png";

/** Sample mode: no dialogs, except the mod panel's folders and the texture pane's PNG picker. */
export const mockShell: ShellServices = {
  openDialog: async (options) => {
    if (options.directory && options.title && MOD_FOLDER_TITLES.includes(options.title)) return MOCK_FOLDER;
    if (!options.directory && options.filters?.some((f) => f.extensions.includes("png"))) return MOCK_PNG;
    throw NO_SHELL;
  },
  saveDialog: async () => {
    throw NO_SHELL;
  },
  openUrl: async () => {
    throw NO_SHELL;
  },
  appVersion: async () => {
    throw NO_SHELL;
  },
};

const bridge = findBridge();

/** Chosen once, when the script loads. */
export const shell: ShellServices = bridge ? bridgeShell(bridge) : mockShell;
