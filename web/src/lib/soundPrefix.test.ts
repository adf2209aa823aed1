import { describe, expect, test } from "vitest";
import { oggPrefix, soundPrefix, UNCUT_WAVEFORM_BYTES, waveformRate, wavPrefix } from "./soundPrefix";

/** One Ogg page: the header (granule position, no CRC: the cutter does not check it) and a body of one packet. */
function oggPage(granule: number, body: number[]): number[] {
  const header = new Uint8Array(27 + 1);
  header.set([0x4f, 0x67, 0x67, 0x53]);
  const view = new DataView(header.buffer);
  if (granule < 0) {
    view.setUint32(6, 0xffffffff, true);
    view.setInt32(10, -1, true);
  } else {
    view.setUint32(6, granule % 2 ** 32, true);
    view.setUint32(10, Math.floor(granule / 2 ** 32), true);
  }
  header[26] = 1;
  header[27] = body.length;
  return [...header, ...body];
}

/** A Vorbis identification packet of the given rate (the fields the cutter reads). */
function vorbisId(rate: number): number[] {
  const id = new Uint8Array(30);
  id.set([1, ...[..."vorbis"].map((c) => c.charCodeAt(0))]);
  new DataView(id.buffer).setUint32(12, rate, true);
  return [...id];
}

/** An Ogg stream at 1,000 Hz: the headers, then one page per second of `seconds`. */
function oggStream(seconds: number): { bytes: Uint8Array<ArrayBuffer>; pageStarts: number[] } {
  const pages = [oggPage(0, vorbisId(1000)), oggPage(0, [3, 1, 2]), oggPage(-1, [9])];
  for (let s = 1; s <= seconds; s++) pages.push(oggPage(s * 1000, [0]));
  const pageStarts: number[] = [];
  let at = 0;
  for (const p of pages) {
    pageStarts.push(at);
    at += p.length;
  }
  return { bytes: new Uint8Array(pages.flat()), pageStarts };
}

/** A RIFF WAVE file of 8-bit mono at 1,000 Hz holding `frames` frames, then a trailing chunk. */
function wav(frames: number): Uint8Array<ArrayBuffer> {
  const bytes = new Uint8Array(12 + 24 + 8 + frames + (frames & 1) + 12);
  const view = new DataView(bytes.buffer);
  const put = (at: number, text: string) => [...text].forEach((c, i) => (bytes[at + i] = c.charCodeAt(0)));
  put(0, "RIFF");
  view.setUint32(4, bytes.length - 8, true);
  put(8, "WAVE");
  put(12, "fmt ");
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, 1000, true);
  view.setUint32(28, 1000, true);
  view.setUint16(32, 1, true);
  view.setUint16(34, 8, true);
  put(36, "data");
  view.setUint32(40, frames, true);
  bytes.fill(128, 44, 44 + frames);
  put(bytes.length - 12, "LIST");
  view.setUint32(bytes.length - 8, 4, true);
  return bytes;
}

describe("the start of a sound the waveform decodes", () => {
  test("an Ogg stream keeps its headers and the pages that end within the duration", () => {
    const { bytes, pageStarts } = oggStream(100);
    // Pages 0-2 are headers (the third ends no packet); page 2 + s ends second s.
    const cut = oggPrefix(bytes, 10);
    expect(cut).toEqual({ bytes: bytes.slice(0, pageStarts[3 + 10]), cut: true, seconds: 10 });
    expect(oggPrefix(bytes, 100)).toEqual({ bytes, cut: false, seconds: 100 });
    expect(oggPrefix(bytes, 10.5)?.bytes.length).toBe(pageStarts[13]);
    expect(soundPrefix(bytes, 0)?.bytes.length).toBe(pageStarts[3]);
  });

  test.each([
    [0, 44100],
    [45, 44100],
    [120, 22050],
    [600, 4410],
    [3600, 3000],
  ])("a start of %s seconds decodes at %s Hz", (seconds, rate) => expect(waveformRate(seconds)).toBe(rate));

  test("a WAVE file's data is cut at whole frames and its sizes follow", () => {
    const bytes = wav(90_001);
    const cut = wavPrefix(bytes, 60)!;
    expect(cut.cut).toBe(true);
    expect(cut.seconds).toBe(60);
    expect(cut.bytes.length).toBe(44 + 60_000);
    const view = new DataView(cut.bytes.buffer);
    expect(view.getUint32(4, true)).toBe(cut.bytes.length - 8);
    expect(view.getUint32(40, true)).toBe(60_000);
    expect(wavPrefix(bytes, 600)).toEqual({ bytes: bytes.slice(0, 44 + 90_001), cut: false, seconds: 90.001 });
  });

  test("a chunk of an odd size before the data is passed with its pad byte", () => {
    // "LIST" of 3 bytes and its pad byte between the format and the data: read without the pad
    // byte, the next chunk's name would start one byte early and the data would not be found.
    const plain = wav(2_000);
    const list = [..."LIST"].map((c) => c.charCodeAt(0)).concat([3, 0, 0, 0, 1, 2, 3, 0]);
    const bytes = new Uint8Array([...plain.slice(0, 36), ...list, ...plain.slice(36)]);
    new DataView(bytes.buffer).setUint32(4, bytes.length - 8, true);
    const cut = wavPrefix(bytes, 1)!;
    expect(cut).not.toBeNull();
    expect(cut.cut).toBe(true);
    expect(cut.seconds).toBe(1);
    expect(cut.bytes.length).toBe(36 + list.length + 8 + 1000);
    expect(new DataView(cut.bytes.buffer).getUint32(36 + list.length + 4, true)).toBe(1000);
  });

  test("what the page cannot cut is drawn only when small", () => {
    const small = new Uint8Array(1000);
    expect(soundPrefix(small)).toEqual({ bytes: small, cut: false, seconds: 0 });
    expect(soundPrefix(new Uint8Array(UNCUT_WAVEFORM_BYTES + 1))).toBeNull();
    // An Ogg stream of no known codec, or a RIFF file without a data chunk, counts as uncuttable.
    const opaque = new Uint8Array(oggPage(0, [1, 2, 3]));
    expect(soundPrefix(opaque)).toEqual({ bytes: opaque, cut: false, seconds: 0 });
    expect(wavPrefix(wav(10).slice(0, 36), 1)).toBeNull();
  });
});
