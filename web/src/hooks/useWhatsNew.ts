import { useCallback, useEffect, useRef, useState } from "react";
import { invokeCommand } from "../api/bridge";
import type { ShellServices } from "../api/shell";
import type { Release } from "../api/types";
import { PRODUCT, WHATS_NEW_KEY } from "../config";
import { selectReleases } from "../lib/versions";

type Invoke = (name: string, args: Record<string, unknown>) => Promise<unknown>;

const isText = (v: unknown): v is string => typeof v === "string";

/** Keeps the well-formed releases of the changelog server's answer (which the page does not trust). */
export function releasesOf(changelog: unknown): Release[] {
  if (!changelog || typeof changelog !== "object") return [];
  const list = (changelog as { releases?: unknown }).releases;
  if (!Array.isArray(list)) return [];
  return list.flatMap((item): Release[] => {
    if (!item || typeof item !== "object") return [];
    const r = item as Record<string, unknown>;
    if (!isText(r.product) || !isText(r.version)) return [];
    const sections = Array.isArray(r.sections) ? r.sections : [];
    return [
      {
        product: r.product,
        version: r.version,
        title: isText(r.title) ? r.title : "",
        date: isText(r.date) ? r.date : "",
        summary: isText(r.summary) ? r.summary : "",
        sections: sections.flatMap((s) => {
          if (!s || typeof s !== "object") return [];
          const sec = s as Record<string, unknown>;
          const items = Array.isArray(sec.items) ? sec.items.filter(isText) : [];
          return [{ heading: isText(sec.heading) ? sec.heading : "", items }];
        }),
        tag: isText(r.tag) ? r.tag : `${r.product}@${r.version}`,
        productName: isText(r.productName) ? r.productName : r.product,
        path: isText(r.path) ? r.path : "",
      },
    ];
  });
}

export interface WhatsNewDeps {
  appVersion: ShellServices["appVersion"];
  invoke?: Invoke;
  storage: Storage | null;
}

/** The releases to show after an update, and `dismiss`, which marks them seen. */
export function useWhatsNew({ appVersion, invoke = invokeCommand, storage }: WhatsNewDeps) {
  const [releases, setReleases] = useState<Release[]>([]);
  const pending = useRef<string | null>(null);

  useEffect(() => {
    let alive = true;
    (async () => {
      const current = await appVersion();
      const seen = storage?.getItem(WHATS_NEW_KEY) ?? null;
      if (!alive) return;
      if (seen === null) {
        storage?.setItem(WHATS_NEW_KEY, current);
        return;
      }
      if (seen === current) return;
      const changelog = await invoke("fetch_changelog", { product: PRODUCT, since: seen });
      if (!alive) return;
      const shown = selectReleases(releasesOf(changelog), PRODUCT, seen, current);
      if (shown.length === 0) {
        storage?.setItem(WHATS_NEW_KEY, current);
        return;
      }
      pending.current = current;
      setReleases(shown);
    })().catch(() => {
      // Silent: nothing is shown or stored, so the next start asks again.
    });
    return () => {
      alive = false;
    };
  }, [appVersion, invoke, storage]);

  const dismiss = useCallback(() => {
    try {
      if (pending.current !== null) storage?.setItem(WHATS_NEW_KEY, pending.current);
    } catch {
      // Storage refused: the notes may show again next time.
    }
    pending.current = null;
    setReleases([]);
  }, [storage]);

  return { releases, dismiss };
}
