import { useState } from "react";
import { errorText } from "../../api/bridge";
import { formatBytes, formatDuration, grouped, lastPart } from "../../lib/format";
import { useApp, useAppStore } from "../../store/context";
import { Capped } from "../Capped";
import { ErrorBox, PaneMessage } from "./common";
import { SoundPlayer } from "./SoundPlayer";
import { CutText } from "../CutText";

export function SoundPane() {
  const store = useAppStore();
  const sound = useApp((s) => s.sound);
  const loading = useApp((s) => s.soundLoading);
  const error = useApp((s) => s.soundError);
  const selected = useApp((s) => s.selectedSound);
  const exportSound = useApp((s) => s.exportSound);
  const [wrote, setWrote] = useState<{ path: string; bytes: number; dest: string } | null>(null);
  if (loading) return <PaneMessage>Reading sound header…</PaneMessage>;
  if (error)
    return (
      <div className="pane-body">
        <ErrorBox title="This sound could not be read." error={error} />
      </div>
    );
  if (!sound) return <PaneMessage>{selected === null ? "Select a sound to view." : "Nothing to show."}</PaneMessage>;
  const fileName = lastPart(sound.path);
  const title = sound.events[0]?.name ?? (fileName || "sound");
  const info = sound.info;
  const duration = info?.duration_secs ?? null;

  const exportWem = async () => {
    let dest: string | null;
    try {
      dest = await store.deps.shell.saveDialog({ defaultPath: fileName || "sound.wem" });
    } catch (e) {
      store.setState({ soundError: errorText(e) });
      return;
    }
    if (typeof dest !== "string") return;
    const bytes = await exportSound(dest);
    if (bytes !== null) setWrote({ path: sound.path, bytes, dest });
  };

  const rows: [string, string][] = [["stored size", formatBytes(sound.size)]];
  if (sound.language) rows.push(["language", sound.language]);
  if (info) {
    rows.push(["codec", `${info.codec} (tag 0x${info.format_tag.toString(16).padStart(4, "0")})`]);
    rows.push(["channels", String(info.channels)]);
    rows.push(["sample rate", `${grouped(info.sample_rate)} Hz`]);
    if (info.sample_count !== null) rows.push(["samples", grouped(info.sample_count)]);
    if (duration !== null) rows.push(["duration", formatDuration(duration)]);
    rows.push(["bit rate", `${grouped(Math.round((info.avg_bytes_per_sec * 8) / 1000))} kbps`]);
    rows.push(["audio data", formatBytes(info.data_size)]);
    rows.push(["riff chunks", info.chunks.join(", ")]);
  }

  return (
    <div className="pane-scroll">
      <header className="tag-header">
        <div className="tag-header-line">
          <span className="tag-group-title">
            <CutText text={title} />
          </span>
          <button
            type="button"
            className="button button-small"
            title="Save the raw Wwise payload, ready for a converter"
            onClick={() => void exportWem()}
          >
            Export .wem…
          </button>
        </div>
        {info && (
          <div className="mono text-dim small">
            <CutText text={info.codec} /> · {info.channels === 1 ? "mono" : `${info.channels} ch`} · {(info.sample_rate / 1000).toFixed(1)} kHz
            {duration !== null && ` · ${formatDuration(duration)}`}
          </div>
        )}
        <div className="mono text-secondary small">
          <CutText text={sound.path} />
        </div>
        {wrote && wrote.path === sound.path && (
          <div className="text-dim small">
            Wrote {wrote.bytes} bytes to <CutText text={wrote.dest} />
          </div>
        )}
      </header>
      <div className="pane-body">
        {info && selected !== null ? (
          <SoundPlayer index={selected} />
        ) : (
          <div className="note">
            <div>Nothing to play</div>
            <div className="text-dim">
              <CutText text={sound.error ?? "This file carries no readable audio header."} />
            </div>
          </div>
        )}
        <dl className="sound-facts">
          {rows.map(([label, value]) => (
            <div key={label} className="sound-fact">
              <dt className="text-dim small">{label}</dt>
              <dd className="mono small">
                <CutText text={value} />
              </dd>
            </div>
          ))}
        </dl>
        {sound.events.length > 0 && (
          <section>
            <h3 className="section-heading">{sound.events.length === 1 ? "Played by" : `Played by ${sound.events.length} events`}</h3>
            <Capped
              items={sound.events}
              render={(e, i) => (
                <div key={`${i}:${e.package}`} className="event-row">
                  <div className="text-gold">
                    <CutText text={e.name} />
                  </div>
                  <div className="mono text-dim small">
                    <CutText text={e.package} />
                  </div>
                  {e.sources.length > 0 && (
                    <details className="event-sources small">
                      <summary>
                        {e.sources.length} authored {e.sources.length === 1 ? "source" : "sources"}
                      </summary>
                      <Capped
                        items={e.sources}
                        step={50}
                        render={(s, k) => (
                          <div key={k} className="mono text-dim">
                            <CutText text={s.replace(/\\/g, "/")} />
                          </div>
                        )}
                      />
                    </details>
                  )}
                </div>
              )}
            />
          </section>
        )}
      </div>
    </div>
  );
}
