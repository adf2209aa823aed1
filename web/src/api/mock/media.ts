// Generated media for the sample mode: a chequered texture drawing and a short test tone.

function base64(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

/** A 1 by 1 grey PNG, for environments without a drawing surface. */
const FALLBACK_PNG =
  "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkaGj4DwAE/QJ/2b7VNgAAAABJRU5ErkJggg==";

/** A 512 by 256 chequered drawing with a label, as a PNG data URL. */
export function drawChequer(label: string, dark: string, light: string): string {
  let context: CanvasRenderingContext2D | null = null;
  const canvas = typeof document !== "undefined" ? document.createElement("canvas") : null;
  try {
    if (canvas && !/jsdom/i.test(navigator.userAgent)) context = canvas.getContext("2d");
  } catch {
    context = null;
  }
  if (!canvas || !context) return FALLBACK_PNG;
  canvas.width = 512;
  canvas.height = 256;
  for (let y = 0; y < 256; y += 32) {
    for (let x = 0; x < 512; x += 32) {
      context.fillStyle = ((x + y) / 32) % 2 === 0 ? dark : light;
      context.fillRect(x, y, 32, 32);
    }
  }
  context.fillStyle = "rgba(10, 14, 23, 0.75)";
  context.fillRect(128, 104, 256, 48);
  context.fillStyle = "#d4a843";
  context.font = "600 24px sans-serif";
  context.textAlign = "center";
  context.textBaseline = "middle";
  context.fillText(label, 256, 128);
  return canvas.toDataURL("image/png");
}

/** One second of a 440 Hz tone at 44,100 Hz, 16-bit mono, fading out: a WAVE data URL. */
export function toneWav(): { src: string; bytes: number } {
  const rate = 44_100;
  const samples = rate;
  const dataSize = samples * 2;
  const buffer = new ArrayBuffer(44 + dataSize);
  const view = new DataView(buffer);
  const ascii = (offset: number, text: string) => {
    for (let i = 0; i < text.length; i++) view.setUint8(offset + i, text.charCodeAt(i));
  };
  ascii(0, "RIFF");
  view.setUint32(4, 36 + dataSize, true);
  ascii(8, "WAVE");
  ascii(12, "fmt ");
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true); // PCM
  view.setUint16(22, 1, true); // mono
  view.setUint32(24, rate, true);
  view.setUint32(28, rate * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  ascii(36, "data");
  view.setUint32(40, dataSize, true);
  for (let i = 0; i < samples; i++) {
    const fade = 1 - i / samples;
    const value = Math.sin((2 * Math.PI * 440 * i) / rate) * fade * 0.6;
    view.setInt16(44 + i * 2, Math.round(value * 32_767), true);
  }
  const bytes = new Uint8Array(buffer);
  return { src: `data:audio/wav;base64,${base64(bytes)}`, bytes: bytes.length };
}
