import { useApp } from "../store/context";
import { CutText } from "./CutText";

/** A failure of browsing or reading while the main layout shows; dismissed by the user. */
export function ErrorBanner() {
  const error = useApp((s) => s.error);
  const dismiss = useApp((s) => s.dismissError);
  if (!error) return null;
  return (
    <div className="error-banner" role="alert">
      <span className="error-banner-text">
        <CutText text={error} />
      </span>
      <button type="button" className="error-banner-close" title="Dismiss" aria-label="Dismiss" onClick={dismiss}>
        ×
      </button>
    </div>
  );
}
