// Publishing to the hub, at the foot of the project panel: the device's
// signing key, linking an account (by a short code or a pasted key), the
// release's changelog and the hub's verdict. Everything the hub sends is shown
// as plain text.
import { useEffect, useRef, useState } from "react";
import { HUB_SITE, HUB_TOKEN_PREFIX } from "../../config";
import { useApp, useAppStore } from "../../store/context";
import { Capped } from "../Capped";
import { SigningLine } from "./BuildSections";
import { cutTitle } from "../../lib/cut";
import { CutText } from "../CutText";

/** The host name of the hub's site, for the link texts. */
export function hubHost(base: string | null | undefined): string {
  for (const candidate of [base, HUB_SITE]) {
    if (!candidate) continue;
    try {
      return new URL(candidate).host;
    } catch {
      // Not an address: try the built-in site.
    }
  }
  return "the hub";
}

export function HubLinkPanel() {
  const store = useAppStore();
  const hub = useApp((s) => s.hub);
  const link = useApp((s) => s.link);
  const [pasting, setPasting] = useState(false);
  const [key, setKey] = useState("");
  const host = hubHost(hub?.base);
  const open = (url: string) => store.deps.shell.openUrl(url).catch(() => {});

  if (link?.status === "pending") {
    return (
      <div className="hub-link">
        <p className="small text-secondary">
          Approve this code on {host}, signed in. Waiting…
        </p>
        <div className="hub-user-code mono text-gold">
          <CutText text={link.user_code} />
        </div>
        <div className="hub-link-actions">
          <button type="button" className="link-button" onClick={() => open(link.verification_url)}>
            Open the page again
          </button>{" "}
          <button type="button" className="link-button" onClick={() => store.getState().cancelHubLink()}>
            cancel
          </button>
        </div>
      </div>
    );
  }

  return (
    <div className="hub-link">
      {link ? (
        <p className="small text-red">
          {link.status === "denied" ? "That link was denied." : "That code expired before it was approved."}
        </p>
      ) : (
        <p className="small text-secondary">
          Publishing needs a hub account. Linking opens {host}, where you approve a short code — the editor never sees
          your password, and the key it gets can publish and nothing else. It is stored on this machine only.
        </p>
      )}
      <div className="hub-link-actions">
        <button
          type="button"
          className="button button-primary button-small"
          onClick={async () => {
            const started = await store.getState().startHubLink();
            if (started) open(started.verification_url);
          }}
        >
          {link ? "Try again" : "Link hub account"}
        </button>{" "}
        <button type="button" className="link-button hub-key-toggle" onClick={() => setPasting(!pasting)}>
          {pasting ? "never mind" : "paste a key instead"}
        </button>
      </div>
      {pasting && (
        <div className="hub-key-entry">
          <p className="small text-secondary">
            Needs the <code>mods:write</code> scope.{" "}
            <button
              type="button"
              className="link-button"
              onClick={() => open(`${hub?.base ?? HUB_SITE}/account/keys`)}
            >
              Create one on your hub account page
            </button>
            .
          </p>
          <form
            className="hub-key-row"
            onSubmit={async (e) => {
              // Save, or Enter in the key field.
              e.preventDefault();
              if (key.trim() !== "" && (await store.getState().setHubKey(key))) setKey("");
            }}
          >
            <input
              type="password"
              className="input"
              aria-label="Hub key"
              placeholder={`${HUB_TOKEN_PREFIX}…`}
              value={key}
              onChange={(e) => setKey(e.target.value)}
            />
            <button type="submit" className="button button-small" disabled={key.trim() === ""}>
              Save
            </button>
          </form>
        </div>
      )}
    </div>
  );
}

/**
 * What the last hub action came to, right below the buttons that started it:
 * its error, or the publish's result. A new outcome is scrolled into view, so
 * that a short window shows it where the user looks.
 */
function HubOutcome() {
  const store = useAppStore();
  const error = useApp((s) => s.hubError);
  const result = useApp((s) => s.publishResult);
  const box = useRef<HTMLDivElement>(null);
  const shown = useRef({ error, result });
  useEffect(() => {
    const fresh = (error !== null && error !== shown.current.error) || (result !== null && result !== shown.current.result);
    shown.current = { error, result };
    if (fresh) box.current?.scrollIntoView?.({ block: "nearest" });
  }, [error, result]);
  if (!error && !result) return null;
  return (
    <div className="publish-result small" ref={box}>
      {error && (
        <p className="text-red" role="alert">
          <CutText text={error} />
        </p>
      )}
      {result && (
        <>
          {result.status === "published" ? (
            <div className="text-green">
              Published <CutText text={result.version} />.
            </div>
          ) : (
            <div className="text-red">
              The hub <CutText text={result.status} /> this release.
            </div>
          )}
          <Capped
            items={result.findings}
            render={(f, i) => (
              <div key={i} className={f.level === "error" ? "text-red" : "text-dim"}>
                <CutText text={`${f.level} · ${f.code}: ${f.message}`} />
              </div>
            )}
          />
          <button
            type="button"
            className="link-button"
            onClick={() => store.deps.shell.openUrl(result.url).catch(() => {})}
          >
            View on the hub →
          </button>
        </>
      )}
    </div>
  );
}

export function PublishPanel() {
  const store = useAppStore();
  const project = useApp((s) => s.project);
  const hub = useApp((s) => s.hub);
  const busy = useApp((s) => s.projectBusy);
  const [changelog, setChangelog] = useState("");
  if (!project) return null;
  const hasChanges = project.tag_count > 0;

  return (
    <section className="form-section build-section publish-panel" aria-label="Publish to the hub">
      <h3 className="section-heading">Publish to the hub</h3>
      <SigningLine />
      {hub && !hub.has_key ? (
        <HubLinkPanel />
      ) : (
        <div className="publish-form">
          {hub?.username && (
            <div className="small text-secondary">
              linked as{" "}
              <span className="text-primary">
                <CutText text={hub.username} />
              </span>
            </div>
          )}
          <textarea
            className="input publish-changelog"
            aria-label="Changelog"
            placeholder="Changelog for this version (optional, Markdown)"
            value={changelog}
            onChange={(e) => setChangelog(e.target.value)}
          />
          <div className="hub-link-actions">
            <button
              type="button"
              className="button button-primary button-small"
              disabled={busy !== null || !hasChanges}
              onClick={() => store.getState().publishMod(changelog)}
            >
              {busy === "publish" ? "Publishing…" : `Publish ${cutTitle(project.meta.version)}`}
            </button>{" "}
            {hub && (
              <button
                type="button"
                className="link-button small"
                title="Forget the key stored here. It stays valid until you revoke it on the hub."
                onClick={() => store.getState().unlinkHub()}
              >
                unlink
              </button>
            )}
          </div>
        </div>
      )}
      <HubOutcome />
    </section>
  );
}
