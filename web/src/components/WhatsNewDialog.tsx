import { useEffect, useRef } from "react";
import type { Release } from "../api/types";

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

export function ReleaseNotes({ releases }: { releases: Release[] }) {
  return (
    <>
      {releases.map((r) => (
        <article key={r.tag} className="release">
          <header className="release-head">
            <strong className="release-title">{r.title}</strong>
            <span className="release-version mono">v{r.version}</span>
            <span className="release-date">{r.date}</span>
          </header>
          {r.summary && <p className="release-summary">{r.summary}</p>}
          {r.sections.map((s, i) => (
            <section key={`${s.heading}:${i}`} className="release-section">
              <span className={`badge badge-${headingTone(s.heading)}`}>{s.heading}</span>
              <ul>
                {s.items.map((item, j) => (
                  <li key={j}>{item}</li>
                ))}
              </ul>
            </section>
          ))}
        </article>
      ))}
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
  const title = `${newest.productName} ${newest.version}`;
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
