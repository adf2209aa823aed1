import { useLayoutEffect, useRef } from "react";
import type { Tab } from "../store/types";
import { useApp } from "../store/context";
import { cutTitle } from "../lib/cut";
import { CutText } from "./CutText";

const BADGES: Record<Tab["kind"], string> = { tag: "tag", texture: "tex", sound: "snd" };
/** What a tag tab's dot marks: the tag holds saved edits, exported or not, until they are reverted. */
export const DIRTY_HINT = "This tag holds edits";

export function TabStrip() {
  const tabs = useApp((s) => s.tabs);
  const activeTab = useApp((s) => s.activeTab);
  const dirtyTags = useApp((s) => s.dirtyTags);
  const activateTab = useApp((s) => s.activateTab);
  const closeTab = useApp((s) => s.closeTab);
  const strip = useRef<HTMLDivElement>(null);

  // The active tab, close button included, is scrolled into the strip's visible part whenever
  // it changes or the tabs do, so a tab just opened at the end of a full strip shows.
  useLayoutEffect(() => {
    const element = strip.current;
    const active = element?.querySelector<HTMLElement>(".tab.is-active");
    if (!element || !active) return;
    const box = element.getBoundingClientRect();
    const tab = active.getBoundingClientRect();
    const visibleRight = box.left + element.clientLeft + element.clientWidth;
    const visibleLeft = box.left + element.clientLeft;
    if (tab.right > visibleRight) element.scrollLeft += Math.min(tab.right - visibleRight, tab.left - visibleLeft);
    else if (tab.left < visibleLeft) element.scrollLeft -= visibleLeft - tab.left;
  }, [activeTab, tabs]);

  if (tabs.length === 0) return null;
  return (
    <div className="tab-strip" role="tablist" ref={strip}>
      {tabs.map((tab) => {
        const dirty = tab.kind === "tag" && dirtyTags[tab.index] === true;
        return (
          <div
            key={tab.id}
            role="tab"
            aria-selected={tab.id === activeTab}
            tabIndex={0}
            className={`tab${tab.id === activeTab ? " is-active" : ""}`}
            onClick={() => activateTab(tab.id)}
            onKeyDown={(e) => {
              if (e.key === "Enter" || e.key === " ") activateTab(tab.id);
            }}
            onMouseDown={(e) => {
              if (e.button === 1) e.preventDefault();
            }}
            onAuxClick={(e) => {
              if (e.button === 1) closeTab(tab.id);
            }}
          >
            <span className={`tab-badge tab-badge-${tab.kind}`}>{BADGES[tab.kind]}</span>
            <span className="tab-label" title={cutTitle(tab.label)}>
              <CutText text={tab.label} />
            </span>
            {dirty && (
              <span className="tab-dirty" title={DIRTY_HINT}>
                ●
              </span>
            )}
            <button
              type="button"
              className="tab-close"
              title={dirty ? "Close (edits are kept until exported or reverted)" : "Close"}
              aria-label={`Close ${cutTitle(tab.label)}`}
              onClick={(e) => {
                e.stopPropagation();
                closeTab(tab.id);
              }}
            >
              ×
            </button>
          </div>
        );
      })}
    </div>
  );
}
