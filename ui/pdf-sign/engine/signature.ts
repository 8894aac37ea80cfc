// The writing side of certificate signing: a signature field appended to a finished file as
// its own last update, with a signature dictionary whose /ByteRange and /Contents are fixed-size
// placeholders. The host fills both in place, so nothing this writes ever moves.

import type { PDFDict, PDFFont, PDFPage, PDFRef } from '@cantoo/pdf-lib';
import { pageAt, UnsoundPageTreeError } from './pageTree';
import { errorMessage } from './types';
import { openForAppending } from './write';

/** What the host looks for (and overwrites with the real ranges, padded to this width). */
export const BYTE_RANGE_PLACEHOLDER = '[0 0000000000 0000000000 0000000000]';

/** Room for the CMS signature when its size isn't measured: a certificate and a short chain. */
export const SIGNATURE_HOLE_BYTES = 16384;

/** Room kept beside a measured signature for a timestamp token added to it later. */
export const TIMESTAMP_ROOM_BYTES = 12288;

/** The largest room a signature is given: beyond it, the certificate's chain is not one to sign with. */
export const MAX_SIGNATURE_ROOM_BYTES = 1 << 20;

/**
 * The room for a signature measured at `measured` bytes: itself, a timestamp token to come and
 * a little slack (a signature's length varies by a few bytes), in whole kilobytes, never less
 * than the usual room. Fails with a sentence when that is more than a PDF should carry.
 */
export function signatureRoom(measured: number): number {
  const room = Math.max(SIGNATURE_HOLE_BYTES, Math.ceil((measured + TIMESTAMP_ROOM_BYTES + 256) / 1024) * 1024);
  if (!Number.isFinite(room) || room > MAX_SIGNATURE_ROOM_BYTES) {
    throw new Error(`This certificate's signature is too large to place in a PDF (${Math.round(measured / 1024)} KB with its chain).`);
  }
  return room;
}

/** A page's displayed frame: its box in user space [x0, y0, x1, y1] and its rotation. */
export interface SignaturePageFrame {
  box: readonly [number, number, number, number];
  rotation: number;
}

export interface SignatureFieldSpec {
  /** 0-based. */
  page: number;
  /** The field's rectangle in user space, [x0, y0, x1, y1], for the page's frame. */
  rectFor(frame: SignaturePageFrame): readonly [number, number, number, number];
  /** The box's size as shown (points), which the appearance is drawn at. */
  width: number;
  height: number;
  /** The lines shown in the box, top to bottom. */
  lines: readonly string[];
  /** A PNG shown to the left of the lines (the signature's picture), if any. */
  picture?: Uint8Array;
  /** The signer's name, for /Name. */
  signer: string;
  /** The signing time, for /M. */
  date: Date;
  /** Bytes of room for the signature (see signatureRoom); SIGNATURE_HOLE_BYTES when not given. */
  room?: number;
}

/**
 * True when the file's last trailer (or cross-reference stream) names an encryption dictionary.
 * Such a file can't take an update in its own terms here; it is saved through the editing path
 * (which makes it a new file) before it is signed. A cheap look at the file's tail: a wrong
 * "true" only costs that detour.
 */
export function looksEncrypted(bytes: Uint8Array): boolean {
  const tail = bytes.subarray(Math.max(0, bytes.length - 65536));
  return new TextDecoder('latin1').decode(tail).includes('/Encrypt');
}

/** D:YYYYMMDDHHmmSS+HH'mm' in local time, as /M is read. */
export function pdfDate(date: Date): string {
  const pad = (n: number) => String(Math.trunc(Math.abs(n))).padStart(2, '0');
  const offset = -date.getTimezoneOffset();
  const sign = offset >= 0 ? '+' : '-';
  return (
    `D:${date.getFullYear()}${pad(date.getMonth() + 1)}${pad(date.getDate())}` +
    `${pad(date.getHours())}${pad(date.getMinutes())}${pad(date.getSeconds())}` +
    `${sign}${pad(offset / 60)}'${pad(offset % 60)}'`
  );
}

/** A line as the standard font can show it: characters outside WinAnsi become "?". */
function showable(font: PDFFont, line: string): string {
  const set = new Set(font.getCharacterSet());
  return Array.from(line, (ch) => (set.has(ch.codePointAt(0) ?? 0) ? ch : '?')).join('');
}

type Appending = Awaited<ReturnType<typeof openForAppending>>;

/** `bytes` opened for an update appended to it; a file that can't take one fails with `failure` and why. */
export async function openToAppend(bytes: Uint8Array, failure: string): Promise<Appending> {
  try {
    return await openForAppending(bytes);
  } catch (e) {
    throw new Error(`${failure}: ${errorMessage(e)}`);
  }
}

/**
 * A signature dictionary of `type` whose /ByteRange and /Contents (`room` bytes) are the
 * placeholders the host fills. /ByteRange comes before /Contents, as the host looks for them.
 */
export function signatureValue({ lib, doc }: Appending, type: 'Sig' | 'DocTimeStamp', subFilter: string, room: number): PDFDict {
  const { PDFName, PDFHexString, PDFInvalidObject, PDFDict } = lib;
  const value = PDFDict.withContext(doc.context);
  value.set(PDFName.of('Type'), PDFName.of(type));
  value.set(PDFName.of('Filter'), PDFName.of('Adobe.PPKLite'));
  value.set(PDFName.of('SubFilter'), PDFName.of(subFilter));
  value.set(PDFName.of('ByteRange'), PDFInvalidObject.of(new TextEncoder().encode(BYTE_RANGE_PLACEHOLDER)));
  value.set(PDFName.of('Contents'), PDFHexString.of('0'.repeat(room * 2)));
  return value;
}

/** A name not yet used by a field at the form's top level: "<prefix>1", "<prefix>2", … */
export function freeFieldName({ doc }: Appending, prefix: string): string {
  const names = new Set<string>();
  for (const [field] of doc.catalog.getOrCreateAcroForm().getAllFields()) {
    const name = field.getPartialName();
    if (name) names.add(name);
  }
  for (let n = 1; ; n++) if (!names.has(`${prefix}${n}`)) return `${prefix}${n}`;
}

/**
 * Joins a signature field's widget to the form, which /SigFlags then says is signed and to be
 * appended to, and to its page's annotations. Nothing else of the page changes: the writer's
 * own way in would first wrap the page's content in a save/restore pair and add empty
 * resources, a change to page content that a certification allowing signing shows as broken,
 * and that a checker rightly reports against every earlier signature.
 */
export function addSignatureWidget({ lib, doc }: Appending, widget: PDFDict, page: PDFPage | null): void {
  const { PDFName, PDFNumber, PDFArray } = lib;
  const context = doc.context;
  const widgetRef: PDFRef = context.register(widget);
  const form = doc.catalog.getOrCreateAcroForm();
  form.addField(widgetRef);
  form.dict.set(PDFName.of('SigFlags'), PDFNumber.of(3));
  if (!page) return;
  const annots = context.lookup(page.node.get(PDFName.of('Annots')));
  if (annots instanceof PDFArray) {
    annots.push(widgetRef);
    // An indirect array is an object of its own: mark it changed as well.
    annots.registerChange?.();
  } else {
    page.node.set(PDFName.of('Annots'), context.obj([widgetRef]));
  }
}

const n = (v: number) => (Math.round(v * 1000) / 1000).toString();

/**
 * Appends the signature field to `bytes` (a finished PDF) as an incremental update and returns
 * the whole file, ready for the host to sign. Fails with a readable message when the file
 * can't take it (an encrypted file, a page that isn't there).
 */
export async function prepareSignature(bytes: Uint8Array, spec: SignatureFieldSpec): Promise<Uint8Array> {
  // Opened on the cross-reference reader's facts, as the editing update is: only the objects
  // the field touches are parsed, and each object number is written once, at its newest
  // generation.
  const opened = await openToAppend(bytes, "The saved file can't take a signature");
  const { lib, doc } = opened;
  const { PDFName, PDFHexString, PDFString, StandardFonts } = lib;
  let page: PDFPage;
  try {
    page = pageAt(lib, doc, spec.page);
  } catch (e) {
    throw new Error(e instanceof UnsoundPageTreeError ? `Page ${spec.page + 1} can't be signed on: ${e.message}.` : `There is no page ${spec.page + 1} to sign on.`);
  }
  const context = doc.context;

  // The page's displayed frame, as the reading side shows it (crop box within the media box).
  const media = page.getMediaBox();
  const crop = page.getCropBox();
  const x0 = Math.max(crop.x, media.x);
  const y0 = Math.max(crop.y, media.y);
  const x1 = Math.min(crop.x + crop.width, media.x + media.width);
  const y1 = Math.min(crop.y + crop.height, media.y + media.height);
  const box: [number, number, number, number] = x1 > x0 && y1 > y0 ? [x0, y0, x1, y1] : [media.x, media.y, media.x + media.width, media.y + media.height];
  const rotation = ((page.getRotation().angle % 360) + 360) % 360;
  const rect = spec.rectFor({ box, rotation });

  // The appearance, drawn upright in the box as shown: on a turned page its matrix turns it
  // back, and readers fit the turned box into the field's rectangle.
  const { width: w, height: h } = spec;
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const resources: { [key: string]: { [key: string]: PDFRef } } = { Font: { F1: font.ref } };
  // Opaque white under a thin frame, as the box shows on screen: the page's own lines (a
  // signature line, say) don't run through the text.
  let content = `q 1 g 0 0 ${n(w)} ${n(h)} re f Q\nq 0.2 0.3 0.55 RG 0.75 w ${n(0.5)} ${n(0.5)} ${n(w - 1)} ${n(h - 1)} re S Q\n`;
  const pad = Math.min(4, h / 10);
  let textLeft = pad;
  if (spec.picture) {
    const image = await doc.embedPng(spec.picture);
    const room = { w: w * 0.4 - pad, h: h - 2 * pad };
    const scale = Math.min(room.w / image.width, room.h / image.height);
    const iw = image.width * scale;
    const ih = image.height * scale;
    content += `q ${n(iw)} 0 0 ${n(ih)} ${n(pad + (room.w - iw) / 2)} ${n((h - ih) / 2)} cm /Im1 Do Q\n`;
    resources.XObject = { Im1: image.ref };
    textLeft = w * 0.4 + pad;
  }
  const lines = spec.lines.map((line) => showable(font, line));
  const widest = Math.max(1, ...lines.map((line) => font.widthOfTextAtSize(line, 1)));
  const size = Math.max(1, Math.min((h - 2 * pad) / (lines.length * 1.25), (w - textLeft - pad) / widest));
  const lineHeight = size * 1.25;
  const top = (h + lines.length * lineHeight) / 2 - size;
  content += `BT /F1 ${n(size)} Tf 0.1 0.1 0.15 rg\n`;
  lines.forEach((line, i) => {
    content += `1 0 0 1 ${n(textLeft)} ${n(top - i * lineHeight)} Tm ${font.encodeText(line).toString()} Tj\n`;
  });
  content += 'ET\n';
  const turn: Record<number, number[]> = { 0: [1, 0, 0, 1, 0, 0], 90: [0, 1, -1, 0, 0, 0], 180: [-1, 0, 0, -1, 0, 0], 270: [0, -1, 1, 0, 0, 0] };
  const appearance = context.stream(content, {
    Type: 'XObject',
    Subtype: 'Form',
    BBox: [0, 0, w, h],
    Matrix: turn[rotation] ?? turn[0],
    Resources: resources,
  });
  const appearanceRef = context.register(appearance);

  const signature = signatureValue(opened, 'Sig', 'ETSI.CAdES.detached', spec.room ?? SIGNATURE_HOLE_BYTES);
  signature.set(PDFName.of('M'), PDFString.of(pdfDate(spec.date)));
  signature.set(PDFName.of('Name'), PDFHexString.fromText(spec.signer));
  const signatureRef = context.register(signature);

  // The form: the field joins it, and its page.
  const widget = context.obj({
    Type: 'Annot',
    Subtype: 'Widget',
    FT: 'Sig',
    F: 4,
    Rect: [rect[0], rect[1], rect[2], rect[3]],
    P: page.ref,
    AP: { N: appearanceRef },
  });
  widget.set(PDFName.of('T'), PDFHexString.fromText(freeFieldName(opened, 'Signature')));
  widget.set(PDFName.of('V'), signatureRef);
  addSignatureWidget(opened, widget, page);

  // Plain objects and a classic cross-reference section: the placeholders must stay bytes the
  // host can find, never compressed into an object stream.
  return doc.save({ useObjectStreams: false });
}
