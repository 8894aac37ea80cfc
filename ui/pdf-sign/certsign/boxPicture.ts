// The visible signature as the page view shows it: a PNG of the box, drawn three times finer
// than a point so it stays sharp when zoomed. The saved file draws the box itself, as text.
import { BOX_HEIGHT, BOX_WIDTH } from './values';

const SCALE = 3;

function loadPicture(src: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error("The signature's picture couldn't be shown."));
    image.src = src;
  });
}

export async function boxPicture(lines: readonly string[], picture?: string): Promise<string> {
  const canvas = document.createElement('canvas');
  canvas.width = BOX_WIDTH * SCALE;
  canvas.height = BOX_HEIGHT * SCALE;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error("The signature's box couldn't be drawn.");
  ctx.scale(SCALE, SCALE);
  // Opaque, as the saved file draws it.
  ctx.fillStyle = '#ffffff';
  ctx.fillRect(0, 0, BOX_WIDTH, BOX_HEIGHT);
  ctx.strokeStyle = 'rgb(51, 77, 140)';
  ctx.lineWidth = 0.75;
  ctx.strokeRect(0.5, 0.5, BOX_WIDTH - 1, BOX_HEIGHT - 1);
  const pad = 4;
  let left = pad;
  if (picture) {
    const image = await loadPicture(picture);
    const room = { w: BOX_WIDTH * 0.4 - pad, h: BOX_HEIGHT - 2 * pad };
    const scale = Math.min(room.w / image.naturalWidth, room.h / image.naturalHeight);
    const w = image.naturalWidth * scale;
    const h = image.naturalHeight * scale;
    ctx.drawImage(image, pad + (room.w - w) / 2, (BOX_HEIGHT - h) / 2, w, h);
    left = BOX_WIDTH * 0.4 + pad;
  }
  ctx.fillStyle = 'rgb(26, 26, 38)';
  ctx.font = '10px Helvetica, Arial, sans-serif';
  const widest = Math.max(1, ...lines.map((line) => ctx.measureText(line).width / 10));
  const size = Math.max(1, Math.min((BOX_HEIGHT - 2 * pad) / (lines.length * 1.25), (BOX_WIDTH - left - pad) / widest));
  ctx.font = `${size}px Helvetica, Arial, sans-serif`;
  ctx.textBaseline = 'alphabetic';
  const lineHeight = size * 1.25;
  const top = (BOX_HEIGHT - lines.length * lineHeight) / 2 + size;
  lines.forEach((line, i) => ctx.fillText(line, left, top + i * lineHeight));
  return canvas.toDataURL('image/png');
}
