import type { ReactNode } from "react";
import { cutTitle } from "../../lib/cut";

/** One entry of a browser list: a button that opens or selects it, marked while it is the selected one. */
export function ListRow(props: { className: string; selected: boolean; title: string; onClick(): void; children: ReactNode }) {
  return (
    <button
      type="button"
      className={`${props.className}${props.selected ? " is-selected" : ""}`}
      title={cutTitle(props.title)}
      onClick={props.onClick}
    >
      {props.children}
    </button>
  );
}
