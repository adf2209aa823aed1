// Long lists render only the rows in view: the list keeps its full height so that the
// surrounding pane scrolls as usual, and the rows near the viewport are placed inside it.
import { createContext, useContext, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from "react";

/** The element that scrolls around a pane's lists. */
export const ScrollParent = createContext<RefObject<HTMLElement | null> | null>(null);

const OVERSCAN = 12;
/** What counts as the viewport where layout gives none (tests without a renderer). */
const FALLBACK_HEIGHT = 800;

interface Range {
  start: number;
  end: number;
}

export function VirtualRows({
  count,
  rowHeight,
  renderRow,
  className,
}: {
  count: number;
  rowHeight: number;
  renderRow: (index: number) => ReactNode;
  className?: string;
}) {
  const scrollRef = useContext(ScrollParent);
  const listRef = useRef<HTMLDivElement>(null);
  const [range, setRange] = useState<Range>({ start: 0, end: Math.min(count, Math.ceil(FALLBACK_HEIGHT / rowHeight) + OVERSCAN) });

  useLayoutEffect(() => {
    const list = listRef.current;
    const scroller = scrollRef?.current ?? null;
    if (!list) return;
    let frame = 0;
    const measure = () => {
      frame = 0;
      const viewHeight = scroller?.clientHeight || window.innerHeight || FALLBACK_HEIGHT;
      const top = scroller
        ? list.getBoundingClientRect().top - scroller.getBoundingClientRect().top
        : list.getBoundingClientRect().top;
      const first = Math.floor(-top / rowHeight);
      const last = Math.ceil((viewHeight - top) / rowHeight);
      const start = Math.max(0, Math.min(count, first - OVERSCAN));
      const end = Math.max(start, Math.min(count, last + OVERSCAN));
      setRange((old) => (old.start === start && old.end === end ? old : { start, end }));
    };
    const schedule = () => {
      if (frame === 0) frame = requestAnimationFrame(measure);
    };
    measure();
    const target: HTMLElement | Window = scroller ?? window;
    target.addEventListener("scroll", schedule, { passive: true });
    window.addEventListener("resize", schedule);
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(schedule) : null;
    if (observer && scroller) observer.observe(scroller);
    return () => {
      target.removeEventListener("scroll", schedule);
      window.removeEventListener("resize", schedule);
      observer?.disconnect();
      if (frame !== 0) cancelAnimationFrame(frame);
    };
  }, [scrollRef, count, rowHeight]);

  const rows: ReactNode[] = [];
  const end = Math.min(range.end, count);
  for (let i = range.start; i < end; i++) {
    rows.push(
      <div key={i} className="virtual-row" style={{ top: i * rowHeight, height: rowHeight }}>
        {renderRow(i)}
      </div>,
    );
  }
  return (
    <div ref={listRef} className={`virtual-rows${className ? ` ${className}` : ""}`} style={{ height: count * rowHeight }}>
      {rows}
    </div>
  );
}

/**
 * Where the step of items starting at `from` ends: `batch` items, or with `weight`, as many as
 * make up a weight of `batch` (at least one).
 */
export function stepEnd<T>(items: readonly T[], from: number, batch: number, weight?: (item: T) => number): number {
  if (!weight) return Math.min(items.length, from + batch);
  let end = from;
  for (let total = 0; end < items.length && (end === from || total < batch); end++) total += weight(items[end]);
  return end;
}

/**
 * Renders a long run of items in steps: the first at once, the next whenever the end of what is
 * shown comes near the viewport. A step is `batch` items, or, with `weight`, items of that much
 * weight in all, so that items that draw much (a drop-down of many options) come fewer at a time.
 */
export function Progressive<T>({
  items,
  batch = 50,
  weight,
  render,
}: {
  items: T[];
  batch?: number;
  weight?: (item: T) => number;
  render: (item: T, index: number) => ReactNode;
}) {
  const scrollRef = useContext(ScrollParent);
  const [shown, setShown] = useState(() => stepEnd(items, 0, batch, weight));
  const sentinel = useRef<HTMLDivElement>(null);
  const more = shown < items.length;

  useLayoutEffect(() => {
    if (!more) return;
    const element = sentinel.current;
    if (!element) return;
    if (typeof IntersectionObserver !== "function") {
      setShown(items.length);
      return;
    }
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) setShown((n) => stepEnd(items, n, batch, weight));
      },
      { root: scrollRef?.current ?? null, rootMargin: "600px 0px" },
    );
    observer.observe(element);
    return () => observer.disconnect();
  }, [more, items, batch, weight, scrollRef, shown]);

  return (
    <>
      {items.slice(0, shown).map(render)}
      {more && <div ref={sentinel} className="progressive-sentinel" aria-hidden="true" />}
    </>
  );
}
