import { useMemo } from "react";
import { HUB_SITE } from "../config";
import { useWhatsNew } from "../hooks/useWhatsNew";
import { useAppStore } from "../store/context";
import { MainLayout } from "./MainLayout";
import { WhatsNewDialog } from "./WhatsNewDialog";

/** The address of a release's page on the hub site; anything that would leave the site gives the site itself. */
export function releasePageUrl(site: string, path: string): string {
  const base = new URL(site);
  if (path.startsWith("/") && !path.startsWith("//")) {
    const url = new URL(base.origin + path);
    if (url.origin === base.origin) return url.href;
  }
  return base.href;
}

export function AppRoot() {
  const store = useAppStore();
  const { shell, storage } = store.deps;
  const { releases, dismiss } = useWhatsNew(useMemo(() => ({ appVersion: shell.appVersion, storage }), [shell, storage]));
  const host = new URL(HUB_SITE).host;
  return (
    <>
      <MainLayout />
      <WhatsNewDialog
        releases={releases}
        siteHost={host}
        onDismiss={dismiss}
        onOpenChangelog={() => {
          if (releases[0]) shell.openUrl(releasePageUrl(HUB_SITE, releases[0].path)).catch(() => {});
        }}
      />
    </>
  );
}
