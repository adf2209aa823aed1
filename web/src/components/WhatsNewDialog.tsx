import { useEffect, useRef } from "react";
import type { Release, ReleaseSection } from "../api/types";
import { TEXT_CUT } from "../lib/cut";
import { clipped } from "../lib/format";
import { useCapped } from "./Capped";

// The notes come from the hub's answer, which may be as large as the back end reads (16 MiB):
// each list is drawn a step at a time, steps small enough that the three levels together stay
// a few hundred lines (more release notes than a launch ever shows), and each text is cut where
// no real note reaches.
export const RELEASES_STEP = 5;
export const SECTIONS_STEP = 6;
export const ITEMS_STEP = 20;
/** Each note's text is cut where any text the page draws is. */
export const NOTE_TEXT_LIMIT = TEXT_CUT;

type Tone = "green" | "blue" | "gold" | "red" | "amber" | "neutral";

/** The badge colour of a section heading. */
export function headingTone(heading: string): Tone {
  switch (heading.trim().toLowerCase()) {
    case "added":
      return "green";
    case "changed":
      return "blue";
    case "fixed":
      return "gold";
    case "security":
      return "red";
    case "known issues":
      return "amber";
    default:
      return "neutral";
  }
}

function SectionNotes({ section }: { section: ReleaseSection }) {
  const { shown, more } = useCapped(section.items, ITEMS_STEP);
  return (
    <section className="release-section">
      <span className={`badge badge-${headingTone(section.heading)}`}>{clipped(section.heading, NOTE_TEXT_LIMIT)}</span>
      <ul>
        {shown.map((item, j) => (
          <li key={j}>{clipped(item, NOTE_TEXT_LIMIT)}</li>
        ))}
      </ul>
      {more}
    </section>
  );
}

function ReleaseArticle({ release: r }: { release: Release }) {
  const { shown, more } = useCapped(r.sections, SECTIONS_STEP);
  return (
    <article className="release">
      <header className="release-head">
        <strong className="release-title">{clipped(r.title, NOTE_TEXT_LIMIT)}</strong>
        <span className="release-version mono">v{clipped(r.version, NOTE_TEXT_LIMIT)}</span>
        <span className="release-date">{clipped(r.date, NOTE_TEXT_LIMIT)}</span>
      </header>
      {r.summary && <p className="release-summary">{clipped(r.summary, NOTE_TEXT_LIMIT)}</p>}
      {shown.map((s, i) => (
        <SectionNotes key={i} section={s} />
      ))}
      {more}
    </article>
  );
}

export function ReleaseNotes({ releases }: { releases: Release[] }) {
  const { shown, more } = useCapped(releases, RELEASES_STEP);
  return (
    <>
      {shown.map((r, i) => (
        <ReleaseArticle key={i} release={r} />
      ))}
      {more}
    </>
  );
}

export function WhatsNewDialog(props: { releases: Release[]; siteHost: string; onDismiss(): void; onOpenChangelog(): void }) {
  const { releases, onDismiss } = props;
  const dialog = useRef<HTMLDivElement>(null);
  const newest = releases[0];

  useEffect(() => {
    if (!newest) return;
    dialog.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onDismiss();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [newest, onDismiss]);

  if (!newest) return null;
  const title = clipped(`${newest.productName} ${newest.version}`, NOTE_TEXT_LIMIT);
  return (
    <div
      className="whatsnew-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onDismiss();
      }}
    >
      <div
        ref={dialog}
        className="whatsnew-dialog"
        role="dialog"
        aria-modal="true"
        aria-label={`What's new in ${title}`}
        tabIndex={-1}
      >
        <header className="whatsnew-header">
          <span className="whatsnew-bolt" aria-hidden>
            ⚡
          </span>
          <div className="whatsnew-heading">
            <div className="whatsnew-label">What's new</div>
            <div className="whatsnew-title">
              {title}
              {releases.length > 1 && ` — ${releases.length} releases`}
            </div>
          </div>
          <button type="button" className="whatsnew-close" aria-label="Close" title="Close" onClick={onDismiss}>
            ×
          </button>
        </header>
        <div className="whatsnew-body">
          <ReleaseNotes releases={releases} />
        </div>
        <footer className="whatsnew-footer">
          <button type="button" className="link-button" onClick={props.onOpenChangelog}>
            Full changelog on {props.siteHost} →
          </button>
          <button type="button" className="button button-primary" onClick={onDismiss}>
            Got it
          </button>
        </footer>
      </div>
    </div>
  );
}
