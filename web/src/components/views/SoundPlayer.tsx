// The sound pane's player: asks the back end for a playable copy of the sound,
// plays it from an object URL in a hidden audio element and draws its waveform.
import { useEffect, useRef, useState } from "react";
import { errorText } from "../../api/bridge";
import type { PlaybackCut } from "../../api/types";
import { plural } from "../../lib/format";
import { soundPrefix, waveformRate } from "../../lib/soundPrefix";
import { useAppStore } from "../../store/context";
import { CutText } from "../CutText";

export const WAVEFORM_BARS = 220;

/**
 * The bytes of a data URL's Base64 text decoded per task: a sound may be tens of megabytes, and
 * decoded in one go (each byte copied out of `atob`'s text in a loop) it held the page for seconds.
 */
export const DATA_URL_SLICE_BYTES = 3 << 18;
const SLICE_CHARS = (DATA_URL_SLICE_BYTES / 3) * 4;

/** A pause for a macrotask, so that the page draws between two slices of work. */
const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** A decoded data URL: its media type, its bytes, and a `Blob` of them made a slice at a time. */
export interface DataUrlBytes {
  type: string;
  bytes: Uint8Array<ArrayBuffer>;
  blob: Blob;
}

/**
 * The media type and bytes of a "data:<type>[;base64],<data>" URL, its Base64 text decoded
 * `DATA_URL_SLICE_BYTES` at a time with `pause` awaited between slices; null once `current`
 * says false. No step copies the whole: each slice is written into the bytes and into a `Blob`
 * of its own, and the blob of the whole only refers to those.
 */
export async function dataUrlBytes(src: string, pause: () => Promise<void> = nextTask, current: () => boolean = () => true): Promise<DataUrlBytes | null> {
  const comma = src.indexOf(",");
  let type = src.slice(5, comma < 0 ? src.length : comma);
  if (type.endsWith(";base64")) type = type.slice(0, -";base64".length);
  const body = comma < 0 ? src.length : comma + 1;
  const chars = src.length - body;
  const padding = src.endsWith("==") ? 2 : src.endsWith("=") ? 1 : 0;
  // The exact length of padded Base64; a text without its padding is allotted what it may hold.
  const length = chars % 4 === 0 ? (chars / 4) * 3 - Math.min(padding, chars) : Math.floor((chars * 3) / 4);
  const bytes = new Uint8Array(Math.max(0, length));
  const parts: Blob[] = [];
  let written = 0;
  for (let at = body; at < src.length; at += SLICE_CHARS) {
    if (at > body) {
      await pause();
      if (!current()) return null;
    }
    const text = atob(src.slice(at, Math.min(src.length, at + SLICE_CHARS)));
    const slice = bytes.subarray(written, written + text.length);
    for (let i = 0; i < text.length; i++) slice[i] = text.charCodeAt(i);
    parts.push(new Blob([slice]));
    written += text.length;
  }
  return { type, bytes: written === bytes.length ? bytes : bytes.slice(0, written), blob: new Blob(parts, { type }) };
}

/** Frames scanned between two pauses of the peak scan, so that no frame of the page waits long for it. */
export const PEAK_FRAMES_PER_STEP = 1 << 20;

/**
 * 220 peaks of the mean of the channels, scaled so that the largest is 1, computed in steps of
 * `PEAK_FRAMES_PER_STEP` frames: the generator yields after each step and returns the peaks.
 */
export function* peakSteps(channels: Float32Array[], length: number): Generator<void, number[]> {
  const span = Math.max(1, Math.floor(length / WAVEFORM_BARS));
  const peaks: number[] = [];
  let budget = PEAK_FRAMES_PER_STEP;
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
    budget -= Math.max(0, end - start);
    if (budget <= 0) {
      budget = PEAK_FRAMES_PER_STEP;
      yield;
    }
  }
  const top = Math.max(0.0001, ...peaks);
  return peaks.map((p) => p / top);
}

/** 220 peaks of the mean of the channels, scaled so that the largest is 1. */
export function waveformPeaks(channels: Float32Array[], length: number): number[] {
  const steps = peakSteps(channels, length);
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value;
  }
}

/** The peaks of decoded audio, pausing for a macrotask between steps; null once `current` says false. */
async function peaksInSteps(channels: Float32Array[], length: number, current: () => boolean): Promise<number[] | null> {
  const steps = peakSteps(channels, length);
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value;
    await new Promise((resolve) => setTimeout(resolve, 0));
    if (!current()) return null;
  }
}

/** The waveform of a sound's start: its peaks and the seconds they span. */
interface Wave {
  peaks: number[];
  seconds: number;
}

/**
 * Decodes what `soundPrefix` keeps of the sound (at most `WAVEFORM_SECONDS`, at a rate that
 * keeps to `WAVEFORM_FRAMES`) and scans it for peaks; null when the sound does not decode or
 * the player moved on.
 */
async function decodeWave(bytes: Uint8Array<ArrayBuffer>, current: () => boolean): Promise<Wave | null> {
  try {
    const Offline = (globalThis as { OfflineAudioContext?: typeof OfflineAudioContext }).OfflineAudioContext;
    if (!Offline) return null;
    const prefix = soundPrefix(bytes);
    if (!prefix) return null;
    const context = new Offline(1, 1, waveformRate(prefix.seconds));
    // The bytes are handed over, not copied: the player keeps its blob, not them.
    const whole = prefix.bytes.byteOffset === 0 && prefix.bytes.byteLength === prefix.bytes.buffer.byteLength;
    const audio = await context.decodeAudioData(whole ? prefix.bytes.buffer : prefix.bytes.slice().buffer);
    if (!current()) return null;
    const channels: Float32Array[] = [];
    for (let c = 0; c < audio.numberOfChannels; c++) channels.push(audio.getChannelData(c));
    const peaks = await peaksInSteps(channels, audio.length, current);
    return peaks && { peaks, seconds: audio.duration };
  } catch {
    return null;
  }
}

/** "10 minutes", "1 minute", "45 seconds": a length in whole minutes, or in seconds below one. */
function lengthText(seconds: number): string {
  if (seconds >= 59.5) return plural(Math.round(seconds / 60), "minute");
  return plural(Math.max(1, Math.round(seconds)), "second");
}

/** The note under a sound the back end cut: how much of it plays, and of how long a sound when its header says. */
export function playedNote(played: number, full: number | null = null): string {
  if (played <= 0) return "Only the start of this sound is played.";
  const length = lengthText(played);
  const whole = full !== null && full > played ? ` of ${lengthText(full)}` : "";
  return `Only the first ${length}${whole} ${length.startsWith("1 ") ? "is" : "are"} played.`;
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
  const [wave, setWave] = useState<Wave | null>(null);
  const [cut, setCut] = useState<PlaybackCut | null>(null);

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
    setWave(null);
    setCut(null);
    store.deps.api
      .playSound(index)
      .then(async (source) => {
        const decoded = await dataUrlBytes(source.src, undefined, () => current);
        if (!decoded) return;
        const { bytes, blob } = decoded;
        const objectUrl = URL.createObjectURL(blob);
        if (!current) {
          URL.revokeObjectURL(objectUrl);
          return;
        }
        made = objectUrl;
        setUrl(objectUrl);
        setVia(source.via);
        setCut(source.cut ?? null);
        setLoading(false);
        void decodeWave(bytes, () => current).then((w) => {
          if (current) setWave(w);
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

  // The waveform spans the whole sound, or the start of it that was decoded when that is shorter.
  const span = wave && wave.seconds > 0 && wave.seconds < duration - 0.5 ? wave.seconds : duration;
  const seek = (fraction: number) => {
    const element = audio.current;
    if (element && Number.isFinite(span) && span > 0) element.currentTime = fraction * span;
  };

  const status = duration > 0 ? `${clock(time)} / ${clock(duration)}` : loading ? "loading…" : url ? "ready" : "—";
  return (
    <div className="sound-player">
      {error && (
        <div className="text-red">
          This sound could not be played: <CutText text={error} />
        </div>
      )}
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
        <Waveform peaks={wave?.peaks ?? null} played={span > 0 ? Math.min(1, time / span) : 0} onSeek={seek} />
      </div>
      <div className="sound-player-status mono small text-dim">
        <span data-testid="sound-time">{status}</span>
        {via && <span className="sound-player-via">rebuilt via {via}</span>}
      </div>
      {cut && <div className="text-gold small">{playedNote(cut.played_secs, cut.full_secs)}</div>}
      {span < duration && <div className="text-dim small">The waveform shows the first {lengthText(span)}.</div>}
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
