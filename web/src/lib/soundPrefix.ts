// The start of a playable sound, cut at a whole unit of its container, so that the page decodes
// for its waveform no more than a bounded duration whatever the length of the sound: a sound's
// stored bytes say little about its length (silent Vorbis packets of one byte each make over an
// hour out of a few hundred kilobytes), while the decoded samples cost 4 bytes a frame and channel.

/** The seconds of a sound the page decodes and draws as its waveform. */
export const WAVEFORM_SECONDS = 600;
/**
 * A sound in a container the page cannot cut is drawn only when it is at most this large: for
 * the formats the back end plays this never applies.
 */
export const UNCUT_WAVEFORM_BYTES = 4 << 20;

export interface SoundPrefix {
  bytes: Uint8Array<ArrayBuffer>;
  /** Whether the sound goes on beyond `bytes`. */
  cut: boolean;
  /** The seconds `bytes` hold, as the container tells them; 0 when it does not. */
  seconds: number;
}

/**
 * The frames the waveform's decoder makes at most: a minute at 44,100 Hz (10 MiB a channel, which
 * the page takes in without a long frame). A longer start is decoded at the lower rate that keeps
 * to this (at least 3,000 Hz); its 220 bars, each seconds wide, hardly differ.
 */
export const WAVEFORM_FRAMES = 60 * 44100;

/** The rate to decode a sound's start of `seconds` at for its waveform. */
export function waveformRate(seconds: number): number {
  if (!(seconds > 0)) return 44100;
  return Math.min(44100, Math.max(3000, Math.floor(WAVEFORM_FRAMES / seconds)));
}

const ascii = (bytes: Uint8Array, at: number, text: string) => {
  if (at + text.length > bytes.length) return false;
  for (let i = 0; i < text.length; i++) if (bytes[at + i] !== text.charCodeAt(i)) return false;
  return true;
};

/**
 * An Ogg stream's pages up to the last one whose granule position (the frames decoded when its
 * last packet ends) stays within `seconds`. The rate comes from the first page's identification
 * header (Vorbis; Opus counts granules at 48 kHz). Null when the stream does not start with one.
 */
export function oggPrefix(bytes: Uint8Array<ArrayBuffer>, seconds: number): SoundPrefix | null {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let rate = 0;
  let limit = 0;
  let at = 0;
  let kept = 0;
  while (at + 27 <= bytes.length && ascii(bytes, at, "OggS")) {
    const segments = bytes[at + 26];
    const bodyAt = at + 27 + segments;
    if (bodyAt > bytes.length) break;
    let body = 0;
    for (let i = 0; i < segments; i++) body += bytes[at + 27 + i];
    const end = bodyAt + body;
    if (end > bytes.length) break;
    if (at === 0) {
      if (body >= 16 && bytes[bodyAt] === 1 && ascii(bytes, bodyAt + 1, "vorbis")) rate = view.getUint32(bodyAt + 12, true);
      else if (ascii(bytes, bodyAt, "OpusHead")) rate = 48000;
      if (rate === 0) return null;
      limit = Math.floor(seconds * rate);
    }
    // A page on which no packet ends carries -1; it belongs with the page after it.
    const low = view.getUint32(at + 6, true);
    const high = view.getInt32(at + 10, true);
    const ended = !(low === 0xffffffff && high === -1);
    const granule = high * 2 ** 32 + low;
    if (ended && granule > limit) return { bytes: bytes.slice(0, at), cut: true, seconds: kept / rate };
    if (ended) kept = Math.max(kept, granule);
    at = end;
  }
  if (rate === 0) return null;
  return { bytes: at === bytes.length ? bytes : bytes.slice(0, at), cut: false, seconds: kept / rate };
}

/**
 * A RIFF WAVE file with its data chunk cut to `seconds` of whole frames (the sizes in its header
 * rewritten to match) and the chunks after the data left out. Null when it is not one.
 */
export function wavPrefix(bytes: Uint8Array<ArrayBuffer>, seconds: number): SoundPrefix | null {
  if (!ascii(bytes, 0, "RIFF") || !ascii(bytes, 8, "WAVE")) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let byteRate = 0;
  let blockAlign = 0;
  let at = 12;
  while (at + 8 <= bytes.length) {
    const size = view.getUint32(at + 4, true);
    const bodyAt = at + 8;
    if (ascii(bytes, at, "fmt ") && size >= 14 && bodyAt + 14 <= bytes.length) {
      byteRate = view.getUint32(bodyAt + 8, true);
      blockAlign = view.getUint16(bodyAt + 12, true);
    } else if (ascii(bytes, at, "data")) {
      if (byteRate === 0 || blockAlign === 0) return null;
      const held = Math.min(size, bytes.length - bodyAt);
      const wanted = Math.floor((seconds * byteRate) / blockAlign) * blockAlign;
      // Kept whole, a file that ends with its data is the bytes themselves: a copy of a long one costs a frame.
      if (wanted >= held) return { bytes: bodyAt + held === bytes.length ? bytes : bytes.slice(0, bodyAt + held), cut: false, seconds: held / byteRate };
      const out = bytes.slice(0, bodyAt + wanted);
      const outView = new DataView(out.buffer);
      outView.setUint32(4, out.length - 8, true);
      outView.setUint32(at + 4, wanted, true);
      return { bytes: out, cut: true, seconds: wanted / byteRate };
    }
    at = bodyAt + size + (size & 1);
  }
  return null;
}

/**
 * What of a playable sound the page decodes for its waveform: at most `seconds` of it, cut at a
 * page (Ogg) or frame (WAVE); a sound of another container whole when it is small, else nothing.
 */
export function soundPrefix(bytes: Uint8Array<ArrayBuffer>, seconds = WAVEFORM_SECONDS): SoundPrefix | null {
  const cut = ascii(bytes, 0, "OggS") ? oggPrefix(bytes, seconds) : ascii(bytes, 0, "RIFF") ? wavPrefix(bytes, seconds) : null;
  if (cut) return cut;
  return bytes.length <= UNCUT_WAVEFORM_BYTES ? { bytes, cut: false, seconds: 0 } : null;
}
