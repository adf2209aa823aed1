import { CutText } from "../CutText";

export function SearchBox(props: { placeholder: string; value: string; onChange(text: string): void }) {
  return (
    <input
      type="search"
      className="input search-box"
      placeholder={props.placeholder}
      aria-label={props.placeholder}
      value={props.value}
      spellCheck={false}
      autoComplete="off"
      onChange={(e) => props.onChange(e.target.value)}
    />
  );
}

/** A dim path cut from its start when it does not fit, so its end stays in view; at most its last `TEXT_CUT` characters are drawn. */
export function CutStart({ text, className = "" }: { text: string; className?: string }) {
  return (
    <span className={`cut-start ${className}`}>
      <span className="cut-start-inner">
        <CutText text={text} end />
      </span>
    </span>
  );
}
