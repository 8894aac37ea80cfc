// The certificate signature's plain rules: where its box goes, what it says, which host
// answers mean a wrong password or PIN.
import { clamp, newId } from '../num';
import type { PageSize } from '../items/operations';
import type { ImageItem } from '../types';

/** The visible signature's box, in points. */
export const BOX_WIDTH = 180;
export const BOX_HEIGHT = 54;

/** The host's answer to a password that doesn't open the file starts so. */
export const WRONG_PASSWORD = "That password doesn't open ";

export function isWrongPassword(text: string): boolean {
  return text.startsWith(WRONG_PASSWORD);
}

/** The host's answer to a PIN the card refused starts so (a warning may follow). */
export const WRONG_PIN = "That PIN wasn't accepted.";

export function isWrongPin(text: string): boolean {
  return text.startsWith(WRONG_PIN);
}

/** "2026-12-13" of the host's "2026-12-13T20:00:00Z". */
export function dayOf(isoTime: string): string {
  return isoTime.slice(0, 10);
}

/** The open dialog's filter for certificate files. */
export const CERTIFICATE_FILTER = { name: 'Certificates', extensions: ['p12', 'pfx'] } as const;

/** The box centred on (x, y), moved to lie on the page (its top-left at the page's when larger). */
export function certBoxItem(page: number, x: number, y: number, size: PageSize, src: string, random: () => number = Math.random): ImageItem {
  return {
    id: newId(random),
    page,
    kind: 'image',
    src,
    w: BOX_WIDTH,
    h: BOX_HEIGHT,
    x: clamp(x - BOX_WIDTH / 2, 0, size.width - BOX_WIDTH),
    y: clamp(y - BOX_HEIGHT / 2, 0, size.height - BOX_HEIGHT),
  };
}

/** "2026-12-13 21:05:07 +01:00": the local date and time with the offset from UTC. */
export function localDateTime(date: Date): string {
  const pad = (n: number) => String(Math.trunc(Math.abs(n))).padStart(2, '0');
  const offset = -date.getTimezoneOffset();
  return (
    `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())} ` +
    `${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())} ` +
    `${offset >= 0 ? '+' : '-'}${pad(offset / 60)}:${pad(offset % 60)}`
  );
}

/** The lines the box shows. */
export function signatureLines(signer: string, date: Date): [string, string] {
  return [`Digitally signed by ${signer}`, `Date: ${localDateTime(date)}`];
}

/** The user-space rectangle of a box shown at (x, y, w, h) on a page of the given frame. */
export function userSpaceRect(
  toPdf: (x: number, y: number) => [number, number],
  item: Pick<ImageItem, 'x' | 'y' | 'w' | 'h'>,
): [number, number, number, number] {
  const [ax, ay] = toPdf(item.x, item.y);
  const [bx, by] = toPdf(item.x + item.w, item.y + item.h);
  return [Math.min(ax, bx), Math.min(ay, by), Math.max(ax, bx), Math.max(ay, by)];
}
