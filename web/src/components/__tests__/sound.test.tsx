import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, test, vi } from "vitest";
import type { PlaybackSource, SoundView } from "../../api/types";
import { formatBytes, formatDuration } from "../../lib/format";
import { soundPrefix } from "../../lib/soundPrefix";
import { StoreProvider } from "../../store/context";
import { deferred, testStore } from "../../test/util";
import { SoundPane } from "../views/SoundPane";
import { PEAK_FRAMES_PER_STEP, peakSteps, playedNote, SoundPlayer, DATA_URL_SLICE_BYTES, dataUrlBytes, waveformPeaks } from "../views/SoundPlayer";

const view = (over: Partial<SoundView> = {}): SoundView => ({
  path: "Media/English(US)/42.wem",
  language: "English(US)",
  size: 2048,
  info: {
    codec: "Wwise Vorbis",
    format_tag: 0xffff,
    channels: 2,
    sample_rate: 48000,
    avg_bytes_per_sec: 16000,
    sample_count: 3134400,
    duration_secs: 65.3,
    data_size: 1536,
    chunks: ["fmt ", "data"],
  },
  error: null,
  events: [{ name: "Play_Beach", package: "/Game/Audio/Play_Beach.uasset", sources: ["VO\\b30\\beach.wav"] }],
  ...over,
});

describe("sound formats", () => {
  test.each([
    [65.3, "1:05.3"],
    [3.25, "3.25s"],
    [0, "0.00s"],
    [600, "10:00.0"],
    [119.96, "2:00.0"],
    [59.999, "1:00.0"],
    [59.99, "59.99s"],
  ])("formatDuration(%s) is %s", (s, text) => expect(formatDuration(s)).toBe(text));
  test.each([
    [1048576, "1.0 MB"],
    [1536, "1.5 KB"],
    [1023, "1023 B"],
  ])("formatBytes(%s) is %s", (n, text) => expect(formatBytes(n)).toBe(text));

  test("a data URL splits into its media type and bytes", async () => {
    const { type, bytes } = (await dataUrlBytes("data:audio/ogg;base64,AAEC"))!;
    expect({ type, bytes }).toEqual({ type: "audio/ogg", bytes: new Uint8Array([0, 1, 2]) });
  });

  // Sizes around whole slices, with each of Base64's three paddings.
  test.each([0, 1, 2, DATA_URL_SLICE_BYTES - 1, DATA_URL_SLICE_BYTES, DATA_URL_SLICE_BYTES + 1, 3 * DATA_URL_SLICE_BYTES + 2])(
    "a data URL of %i bytes is decoded a slice per task",
    async (size) => {
      const payload = new Uint8Array(size).map((_, i) => (i * 7919) & 0xff);
      const src = `data:audio/wav;base64,${Buffer.from(payload).toString("base64")}`;
      const perTask: number[] = [0];
      const atob = globalThis.atob;
      const spy = vi.spyOn(globalThis, "atob").mockImplementation((text: string) => {
        const out = atob(text);
        perTask[perTask.length - 1] += out.length;
        return out;
      });
      try {
        const decoded = await dataUrlBytes(src, async () => void perTask.push(0));
        expect(decoded!.type).toBe("audio/wav");
        expect(Buffer.from(decoded!.bytes).equals(Buffer.from(payload))).toBe(true);
        expect(decoded!.blob.size).toBe(size);
      } finally {
        spy.mockRestore();
      }
      expect(perTask).toHaveLength(Math.max(1, Math.ceil(size / DATA_URL_SLICE_BYTES)));
      expect(Math.max(...perTask)).toBeLessThanOrEqual(DATA_URL_SLICE_BYTES);
    },
  );

  test("a decode the player no longer wants stops at the next slice", async () => {
    const src = `data:audio/wav;base64,${Buffer.alloc(3 * DATA_URL_SLICE_BYTES).toString("base64")}`;
    let slices = 0;
    expect(await dataUrlBytes(src, async () => void slices++, () => slices < 1)).toBeNull();
    expect(slices).toBe(1);
  });

  test("peaks are the mean of the channels per bucket, scaled to the largest", () => {
    const left = new Float32Array(440).fill(0.5);
    const right = new Float32Array(440).fill(-0.5);
    right[0] = 0.5;
    const peaks = waveformPeaks([left, right], 440);
    expect(peaks).toHaveLength(220);
    expect(peaks[0]).toBe(1);
    expect(peaks[1]).toBe(0);
    expect(waveformPeaks([new Float32Array(10)], 10).every((p) => p === 0)).toBe(true);
  });

  test("a long sound's peaks are scanned in steps, the page free between them", () => {
    const length = 3 * PEAK_FRAMES_PER_STEP + 1000;
    const samples = new Float32Array(length);
    samples[220 * Math.floor(length / 220) - 5] = -0.5;
    samples[7] = 0.25;
    const steps = peakSteps([samples], length);
    let pauses = 0;
    let step = steps.next();
    for (; !step.done; step = steps.next()) pauses++;
    // A pause after each step of frames (a bar is never split, so a step ends at the bar that crosses it).
    const barsPerStep = Math.ceil(PEAK_FRAMES_PER_STEP / Math.floor(length / 220));
    expect(pauses).toBe(Math.floor(220 / barsPerStep));
    expect(pauses).toBeGreaterThanOrEqual(2);
    expect(step.value).toEqual(waveformPeaks([samples], length));
    expect(step.value[0]).toBe(0.5);
    expect(step.value[219]).toBe(1);
  });

  test.each([
    [600, null, "Only the first 10 minutes are played."],
    [61, null, "Only the first 1 minute is played."],
    [599.7, null, "Only the first 10 minutes are played."],
    [45.2, null, "Only the first 45 seconds are played."],
    [300, 4260, "Only the first 5 minutes of 71 minutes are played."],
    [60, 90, "Only the first 1 minute of 2 minutes is played."],
    [0, null, "Only the start of this sound is played."],
  ])("a sound the back end cut to %s of %s seconds reads %s", (played, full, note) => expect(playedNote(played, full)).toBe(note));
});

function renderPane(store: ReturnType<typeof testStore>) {
  return render(
    <StoreProvider store={store}>
      <SoundPane />
    </StoreProvider>,
  );
}

describe("sound pane", () => {
  test("header, facts, events and sources", async () => {
    const store = testStore();
    store.setState({ selectedSound: 0, sound: view() });
    renderPane(store);
    expect(screen.getByText("Play_Beach", { selector: ".tag-group-title" })).toBeInTheDocument();
    expect(screen.getByText(/Wwise Vorbis · 2 ch · 48\.0 kHz · 1:05\.3/)).toBeInTheDocument();
    expect(screen.getByText("Wwise Vorbis (tag 0xffff)")).toBeInTheDocument();
    expect(screen.getByText("128 kbps")).toBeInTheDocument();
    expect(screen.getByText("fmt , data")).toBeInTheDocument();
    expect(screen.getByText("1 authored source")).toBeInTheDocument();
    expect(screen.getByText("VO/b30/beach.wav")).toBeInTheDocument();
    expect(screen.getByText("Played by")).toBeInTheDocument();
    await screen.findByText("rebuilt via mock tone");
  });

  test("a bank shows Nothing to play with its error and no player", () => {
    const store = testStore();
    store.setState({ selectedSound: 3, sound: view({ path: "Init.bnk", info: null, error: "sound bank, not a media file", events: [] }) });
    renderPane(store);
    expect(screen.getByText("Nothing to play")).toBeInTheDocument();
    expect(screen.getByText("sound bank, not a media file")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Play" })).toBeNull();
    expect(screen.getByText("Init.bnk", { selector: ".tag-group-title" })).toBeInTheDocument();
  });

  test("Export .wem… saves under the file name and reports the bytes written", async () => {
    const saveDialog = vi.fn(async () => "/out/42.wem" as string | null);
    const exportSound = vi.fn(async () => 2048);
    const store = testStore({ exportSound }, { openDialog: vi.fn(), saveDialog, openUrl: vi.fn(), appVersion: vi.fn() });
    store.setState({ selectedSound: 0, sound: view() });
    renderPane(store);
    fireEvent.click(screen.getByRole("button", { name: "Export .wem…" }));
    await screen.findByText("Wrote 2048 bytes to /out/42.wem");
    expect(saveDialog).toHaveBeenCalledWith({ defaultPath: "42.wem" });
    expect(exportSound).toHaveBeenCalledWith(0, "/out/42.wem");
  });
});

describe("sound player", () => {
  test("switching sounds while a conversion runs never shows the earlier one", async () => {
    const first = deferred<PlaybackSource>();
    const calls: number[] = [];
    const playSound = vi.fn(async (index: number) => {
      calls.push(index);
      if (index === 1) return first.promise;
      return { src: "data:audio/wav;base64,AAEC", via: "second", bytes: 3 };
    });
    const store = testStore({ playSound });
    const created: string[] = [];
    const revoked: string[] = [];
    URL.createObjectURL = vi.fn(() => {
      created.push(`blob:${created.length}`);
      return created[created.length - 1];
    });
    URL.revokeObjectURL = vi.fn((u: string) => void revoked.push(u));
    const { rerender } = render(
      <StoreProvider store={store}>
        <SoundPlayer index={1} />
      </StoreProvider>,
    );
    expect(screen.getByRole("button", { name: "Play" })).toBeDisabled();
    rerender(
      <StoreProvider store={store}>
        <SoundPlayer index={2} />
      </StoreProvider>,
    );
    await screen.findByText(/rebuilt via second/);
    first.resolve({ src: "data:audio/ogg;base64,AAEC", via: "first", bytes: 3 });
    await waitFor(() => expect(revoked).toContain("blob:1"));
    expect(screen.queryByText(/rebuilt via first/)).toBeNull();
    expect(calls).toEqual([1, 2]);
  });

  test("the player decodes a large sound's data URL a slice at a time", async () => {
    // A WAVE file of 4 MiB, as the back end hands PCM over: the header, then silence.
    const wav = Buffer.alloc(4 << 20);
    wav.write("RIFF", 0, "latin1");
    wav.writeUInt32LE(wav.length - 8, 4);
    wav.write("WAVEfmt ", 8, "latin1");
    wav.writeUInt32LE(16, 16);
    wav.writeUInt16LE(1, 20);
    wav.writeUInt16LE(2, 22);
    wav.writeUInt32LE(48000, 24);
    wav.writeUInt32LE(192000, 28);
    wav.writeUInt16LE(4, 32);
    wav.writeUInt16LE(16, 34);
    wav.write("data", 36, "latin1");
    wav.writeUInt32LE(wav.length - 44, 40);
    const store = testStore({ playSound: async () => ({ src: `data:audio/wav;base64,${wav.toString("base64")}`, via: "PCM, played as-is", bytes: wav.length }) });
    const blobs: Blob[] = [];
    URL.createObjectURL = vi.fn((blob: Blob) => {
      blobs.push(blob);
      return "blob:large";
    });
    URL.revokeObjectURL = vi.fn();
    const atob = globalThis.atob;
    const decodedPerCall: number[] = [];
    const spy = vi.spyOn(globalThis, "atob").mockImplementation((text: string) => {
      const out = atob(text);
      decodedPerCall.push(out.length);
      return out;
    });
    try {
      render(
        <StoreProvider store={store}>
          <SoundPlayer index={0} />
        </StoreProvider>,
      );
      await screen.findByText(/rebuilt via PCM, played as-is/);
    } finally {
      spy.mockRestore();
    }
    // A WAVE file that ends with its data is drawn from the bytes themselves, never a copy of them.
    const whole = new Uint8Array(wav);
    expect(soundPrefix(whole)!.bytes).toBe(whole);
    expect(blobs[0].size).toBe(wav.length);
    expect(blobs[0].type).toBe("audio/wav");
    expect(decodedPerCall.reduce((a, b) => a + b, 0)).toBe(wav.length);
    expect(Math.max(...decodedPerCall)).toBeLessThanOrEqual(DATA_URL_SLICE_BYTES);
  });

  test("a sound the back end cut says so under the player", async () => {
    const store = testStore({ playSound: async () => ({ src: "data:audio/wav;base64,AAEC", via: "PCM, played as-is", bytes: 3, cut: { played_secs: 300, full_secs: 4260 } }) });
    URL.createObjectURL = vi.fn(() => "blob:cut");
    URL.revokeObjectURL = vi.fn();
    render(
      <StoreProvider store={store}>
        <SoundPlayer index={0} />
      </StoreProvider>,
    );
    await screen.findByText("Only the first 5 minutes of 71 minutes are played.");
  });

  test("the waveform decodes the sound's start, not the whole sound", async () => {
    // 700 seconds of 8-bit mono at 1,000 Hz: the decoder is handed the first 600 of them.
    const frames = 700_000;
    const wav = new Uint8Array(44 + frames).fill(128);
    const view = new DataView(wav.buffer);
    const put = (at: number, text: string) => [...text].forEach((c, i) => (wav[at + i] = c.charCodeAt(0)));
    put(0, "RIFF");
    view.setUint32(4, wav.length - 8, true);
    put(8, "WAVEfmt ");
    view.setUint32(16, 16, true);
    view.setUint16(20, 1, true);
    view.setUint16(22, 1, true);
    view.setUint32(24, 1000, true);
    view.setUint32(28, 1000, true);
    view.setUint16(32, 1, true);
    view.setUint16(34, 8, true);
    put(36, "data");
    view.setUint32(40, frames, true);
    let text = "";
    for (let at = 0; at < wav.length; at += 8192) text += String.fromCharCode(...wav.subarray(at, at + 8192));
    const decoded: number[] = [];
    class Offline {
      async decodeAudioData(buffer: ArrayBuffer) {
        decoded.push(buffer.byteLength);
        const samples = new Float32Array(44_000).fill(0.5);
        return { numberOfChannels: 1, length: samples.length, duration: 600, getChannelData: () => samples };
      }
    }
    vi.stubGlobal("OfflineAudioContext", Offline);
    try {
      const store = testStore({ playSound: async () => ({ src: `data:audio/wav;base64,${btoa(text)}`, via: "PCM, played as-is", bytes: wav.length }) });
      URL.createObjectURL = vi.fn(() => "blob:long");
      URL.revokeObjectURL = vi.fn();
      const { container } = render(
        <StoreProvider store={store}>
          <SoundPlayer index={0} />
        </StoreProvider>,
      );
      await waitFor(() => expect(container.querySelectorAll(".waveform-bar")).toHaveLength(220));
      expect(decoded).toEqual([44 + 600_000]);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  test("a failed conversion shows the error in red", async () => {
    const store = testStore({ playSound: async () => Promise.reject(new Error("Wwise Opus is not supported yet")) });
    render(
      <StoreProvider store={store}>
        <SoundPlayer index={0} />
      </StoreProvider>,
    );
    expect(await screen.findByText(/This sound could not be played: .*Wwise Opus is not supported yet/)).toBeInTheDocument();
  });
});
