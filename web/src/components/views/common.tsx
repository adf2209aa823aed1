import type { ReactNode } from "react";
import { CutText } from "../CutText";

/** A centred line of text in an empty pane. */
export function PaneMessage({ children, tone }: { children: ReactNode; tone?: "red" }) {
  return <div className={`pane-message${tone === "red" ? " text-red" : ""}`}>{children}</div>;
}

/** A red-bordered box with a heading line and the error text in the monospace font. */
export function ErrorBox({ title, error, extra }: { title: string; error: string; extra?: string }) {
  return (
    <div className="error-box">
      <div>{title}</div>
      <div className="mono">
        <CutText text={error} />
      </div>
      {extra && <div className="text-dim">{extra}</div>}
    </div>
  );
}
