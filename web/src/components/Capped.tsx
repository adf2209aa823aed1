// A list taken from an answer can be as long as the answer allows; the page draws a step of
// it and a "N more" button that draws the next step, so no list costs more than what is shown.
import { useState, type ReactNode } from "react";
import { grouped } from "../lib/format";

/** How many entries of a list the page draws at first, and adds per "more". */
export const LIST_STEP = 200;

/** The first `shown` entries, `shown` growing by `step` at each press of the "N more" button. */
export function useCapped<T>(items: readonly T[], step = LIST_STEP): { shown: readonly T[]; more: ReactNode } {
  const [count, setCount] = useState(step);
  const rest = items.length - count;
  return {
    shown: rest > 0 ? items.slice(0, count) : items,
    more:
      rest > 0 ? (
        <button type="button" className="link-button list-more small" onClick={() => setCount((n) => n + step)}>
          {grouped(rest)} more
        </button>
      ) : null,
  };
}

/** Draws the first `step` entries of `items` with `render`, then a "N more" button. */
export function Capped<T>({ items, step = LIST_STEP, render }: { items: readonly T[]; step?: number; render: (item: T, index: number) => ReactNode }) {
  const { shown, more } = useCapped(items, step);
  return (
    <>
      {shown.map(render)}
      {more}
    </>
  );
}
