import { lastPart } from "../../lib/format";
import { useApp } from "../../store/context";
import { ErrorBox, PaneMessage } from "./common";

export function SoundPane() {
  const sound = useApp((s) => s.sound);
  const loading = useApp((s) => s.soundLoading);
  const error = useApp((s) => s.soundError);
  const selected = useApp((s) => s.selectedSound);
  if (loading) return <PaneMessage>Reading sound header…</PaneMessage>;
  if (error)
    return (
      <div className="pane-body">
        <ErrorBox title="This sound could not be read." error={error} />
      </div>
    );
  if (!sound) return <PaneMessage>{selected === null ? "Select a sound to view." : "Nothing to show."}</PaneMessage>;
  const title = sound.events[0]?.name ?? (lastPart(sound.path) || "sound");
  return (
    <div className="pane-scroll">
      <header className="tag-header">
        <div className="tag-header-line">
          <span className="tag-group-title">{title}</span>
        </div>
        {sound.info && (
          <div className="mono text-dim small">
            {sound.info.codec} · {sound.info.channels === 1 ? "mono" : `${sound.info.channels} ch`} ·{" "}
            {(sound.info.sample_rate / 1000).toFixed(1)} kHz
          </div>
        )}
        <div className="mono text-secondary small">{sound.path}</div>
      </header>
      <div className="pane-body">
        {!sound.info && (
          <div className="note">
            <div>Nothing to play</div>
            <div className="text-dim">{sound.error ?? "This file carries no readable audio header."}</div>
          </div>
        )}
        {sound.events.length > 0 && (
          <section>
            <h3 className="section-heading">{sound.events.length === 1 ? "Played by" : `Played by ${sound.events.length} events`}</h3>
            {sound.events.map((e) => (
              <div key={`${e.package}:${e.name}`} className="event-row">
                <div className="text-gold">{e.name}</div>
                <div className="mono text-dim small">{e.package}</div>
              </div>
            ))}
          </section>
        )}
      </div>
    </div>
  );
}
