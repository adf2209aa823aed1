// A list taken from an answer can be as long as the answer allows; the page draws a step of
// it and a "N more" button that draws the next step, so no list costs more than what is shown.
import { useState, type ReactNode } from "react";
import { grouped } from "../lib/format";

/** How many entries of a list the page draws at first, and adds per "more". */
export const LIST_STEP = 200;

/**
 * The first `shown` entries, `shown` growing by `step` at each press of the "N more" button.
 * `total` is how many entries there are when the answer listed only the first of them: past
 * the listed ones, the rest is only counted.
 */
export function useCapped<T>(items: readonly T[], step = LIST_STEP, total = items.length): { shown: readonly T[]; more: ReactNode } {
  const [count, setCount] = useState(step);
  const shown = items.length > count ? items.slice(0, count) : items;
  const rest = Math.max(total, items.length) - shown.length;
  const more = moreLine(rest, shown.length < items.length ? () => setCount((n) => n + step) : null);
  return { shown, more };
}

/**
 * What follows a list drawn in steps: "N more", which draws the next step, while listed entries are
 * left to draw; past them the entries the answer only counted, "N more not listed"; else nothing.
 */
export function moreLine(rest: number, drawMore: (() => void) | null): ReactNode {
  if (drawMore)
    return (
      <button type="button" className="link-button list-more small" onClick={drawMore}>
        {grouped(rest)} more
      </button>
    );
  if (rest > 0)
    return (
      <span className="list-more small text-dim" title={UNLISTED}>
        {grouped(rest)} more not listed
      </span>
    );
  return null;
}

export const UNLISTED = "Only the first entries of a list this long are listed here. Every entry is kept.";

/** Draws the first `step` entries of `items` with `render`, then a "N more" button. */
export function Capped<T>({
  items,
  step = LIST_STEP,
  total,
  render,
}: {
  items: readonly T[];
  step?: number;
  total?: number;
  render: (item: T, index: number) => ReactNode;
}) {
  const { shown, more } = useCapped(items, step, total);
  return (
    <>
      {shown.map(render)}
      {more}
    </>
  );
}
