// The sound pane's player: asks the back end for a playable copy of the sound,
// plays it from an object URL in a hidden audio element and draws its waveform.
import { useEffect, useRef, useState } from "react";
import { errorText } from "../../api/bridge";
import { useAppStore } from "../../store/context";

export const WAVEFORM_BARS = 220;

/** The media type and bytes of a "data:<type>[;base64],<data>" URL. */
export function splitDataUrl(src: string): { type: string; bytes: Uint8Array<ArrayBuffer> } {
  const comma = src.indexOf(",");
  let type = src.slice(5, comma < 0 ? src.length : comma);
  if (type.endsWith(";base64")) type = type.slice(0, -";base64".length);
  const text = atob(comma < 0 ? "" : src.slice(comma + 1));
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return { type, bytes };
}

/** 220 peaks of the mean of the channels, scaled so that the largest is 1. */
export function waveformPeaks(channels: Float32Array[], length: number): number[] {
  const span = Math.max(1, Math.floor(length / WAVEFORM_BARS));
  const peaks: number[] = [];
  for (let bar = 0; bar < WAVEFORM_BARS; bar++) {
    let peak = 0;
    const start = bar * span;
    const end = Math.min(length, start + span);
    for (let i = start; i < end; i++) {
      let sum = 0;
      for (const channel of channels) sum += channel[i];
      const value = Math.abs(sum / channels.length);
      if (value > peak) peak = value;
    }
    peaks.push(peak);
  }
  const top = Math.max(0.0001, ...peaks);
  return peaks.map((p) => p / top);
}

async function decodePeaks(bytes: ArrayBuffer): Promise<number[] | null> {
  try {
    const Offline = (globalThis as { OfflineAudioContext?: typeof OfflineAudioContext }).OfflineAudioContext;
    if (!Offline) return null;
    const context = new Offline(1, 1, 44100);
    const audio = await context.decodeAudioData(bytes);
    const channels: Float32Array[] = [];
    for (let c = 0; c < audio.numberOfChannels; c++) channels.push(audio.getChannelData(c));
    return waveformPeaks(channels, audio.length);
  } catch {
    return null;
  }
}

/** Whole minutes, ":" and two-digit seconds. */
function clock(seconds: number): string {
  const whole = Math.floor(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}

export function Waveform({
  peaks,
  played,
  onSeek,
}: {
  peaks: number[] | null;
  played: number;
  onSeek: (fraction: number) => void;
}) {
  const seek = (event: React.PointerEvent<HTMLDivElement>) => {
    const box = event.currentTarget.getBoundingClientRect();
    if (box.width <= 0) return;
    onSeek(Math.min(1, Math.max(0, (event.clientX - box.left) / box.width)));
  };
  return (
    <div
      className="waveform"
      data-testid="waveform"
      onPointerDown={seek}
      onPointerMove={(event) => {
        if (event.buttons & 1) seek(event);
      }}
    >
      {peaks ? (
        peaks.map((peak, i) => (
          <div
            key={i}
            className={`waveform-bar${(i + 0.5) / peaks.length <= played ? " waveform-bar-played" : ""}`}
            style={{ height: `${Math.max(2, peak * 100)}%` }}
          />
        ))
      ) : (
        <div className="waveform-line" />
      )}
    </div>
  );
}

export function SoundPlayer({ index }: { index: number }) {
  const store = useAppStore();
  const audio = useRef<HTMLAudioElement>(null);
  const [url, setUrl] = useState<string | null>(null);
  const [via, setVia] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const [playing, setPlaying] = useState(false);
  const [time, setTime] = useState(0);
  const [duration, setDuration] = useState(0);
  const [peaks, setPeaks] = useState<number[] | null>(null);

  useEffect(() => {
    let current = true;
    let made: string | null = null;
    setError(null);
    setPlaying(false);
    setTime(0);
    setDuration(0);
    setLoading(true);
    setUrl(null);
    setVia(null);
    setPeaks(null);
    store.deps.api
      .playSound(index)
      .then((source) => {
        const { type, bytes } = splitDataUrl(source.src);
        const objectUrl = URL.createObjectURL(new Blob([bytes], { type }));
        if (!current) {
          URL.revokeObjectURL(objectUrl);
          return;
        }
        made = objectUrl;
        setUrl(objectUrl);
        setVia(source.via);
        setLoading(false);
        void decodePeaks(bytes.slice().buffer).then((p) => {
          if (current) setPeaks(p);
        });
      })
      .catch((e: unknown) => {
        if (!current) return;
        setError(errorText(e));
        setLoading(false);
      });
    return () => {
      current = false;
      if (made) URL.revokeObjectURL(made);
    };
  }, [index, store]);

  const toggle = () => {
    const element = audio.current;
    if (!element) return;
    if (playing) {
      element.pause();
      return;
    }
    element.play().catch(() => setPlaying(false));
  };

  const seek = (fraction: number) => {
    const element = audio.current;
    if (element && Number.isFinite(duration) && duration > 0) element.currentTime = fraction * duration;
  };

  const status = duration > 0 ? `${clock(time)} / ${clock(duration)}` : loading ? "loading…" : url ? "ready" : "—";
  return (
    <div className="sound-player">
      {error && <div className="text-red">This sound could not be played: {error}</div>}
      <div className="sound-player-row">
        <button
          type="button"
          className="play-button"
          disabled={loading || !url}
          title={playing ? "Pause" : "Play"}
          aria-label={playing ? "Pause" : "Play"}
          onClick={toggle}
        >
          {loading ? "…" : playing ? "❚❚" : "▶"}
        </button>
        <Waveform peaks={peaks} played={duration > 0 ? time / duration : 0} onSeek={seek} />
      </div>
      <div className="sound-player-status mono small text-dim">
        <span data-testid="sound-time">{status}</span>
        {via && <span className="sound-player-via">rebuilt via {via}</span>}
      </div>
      {url && (
        <audio
          ref={audio}
          src={url}
          preload="auto"
          hidden
          onPlay={() => setPlaying(true)}
          onPause={() => setPlaying(false)}
          onEnded={() => setPlaying(false)}
          onTimeUpdate={(e) => setTime(e.currentTarget.currentTime)}
          onLoadedMetadata={(e) => setDuration(Number.isFinite(e.currentTarget.duration) ? e.currentTarget.duration : 0)}
          onDurationChange={(e) => setDuration(Number.isFinite(e.currentTarget.duration) ? e.currentTarget.duration : 0)}
        />
      )}
    </div>
  );
}
