// A library entry as stored. Entries made before signatures could be drawn or typed have no
// kind and are pictures; an entry whose drawing or typed name can't be read (a damaged value,
// or one from a later version) is still its picture, which every entry carries.
import type { Ink, SignatureEntry, TypedName } from '../types';
import { faceById } from './faces';
import { MAX_SAMPLES } from './ink';

/** At most this many samples are read from one drawn entry: what the pad takes. */
export const MAX_STORED_SAMPLES = MAX_SAMPLES;
const MAX_TEXT = 200;

/**
 * The picture of a drawn entry whose PNG is still being made: one transparent pixel. The entry
 * is stored and its tile shown meanwhile; the page draws and saves it from its strokes, and a
 * restart in between keeps it.
 */
export const PENDING_PICTURE =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAAC0lEQVR42mNgAAIAAAUAAen63NgAAAAASUVORK5CYII=';

type Fields = Record<string, unknown>;

const isObject = (v: unknown): v is Fields => typeof v === 'object' && v !== null && !Array.isArray(v);
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const positive = (v: unknown): v is number => finite(v) && v > 0;
const isColor = (v: unknown): v is string => typeof v === 'string' && /^#[0-9a-fA-F]{6}$/.test(v);

export function readInk(v: unknown): Ink | null {
  if (!isObject(v) || !positive(v.w) || !positive(v.h) || !isColor(v.color) || !Array.isArray(v.strokes)) return null;
  let samples = 0;
  const strokes: number[][] = [];
  for (const stroke of v.strokes) {
    if (!Array.isArray(stroke) || stroke.length === 0 || stroke.length % 3 !== 0) return null;
    samples += stroke.length / 3;
    if (samples > MAX_STORED_SAMPLES) return null;
    if (!stroke.every(finite)) return null;
    strokes.push(stroke.slice() as number[]);
  }
  if (strokes.length === 0) return null;
  return { w: v.w, h: v.h, color: v.color, strokes };
}

export function readTyped(v: unknown): TypedName | null {
  if (!isObject(v) || !positive(v.w) || !positive(v.h) || !isColor(v.color)) return null;
  if (typeof v.text !== 'string' || v.text.trim() === '' || v.text.length > MAX_TEXT) return null;
  if (typeof v.face !== 'string' || !faceById(v.face)) return null;
  if (!positive(v.size) || !finite(v.x) || !finite(v.baseline)) return null;
  return { w: v.w, h: v.h, text: v.text, face: v.face, size: v.size, x: v.x, baseline: v.baseline, color: v.color };
}

/** A stored value as an entry, or null when it is none (no id, no PNG picture, no size). */
export function readEntry(value: unknown): SignatureEntry | null {
  if (!isObject(value)) return null;
  const { id, src, w, h } = value;
  if (typeof id !== 'string' || id === '' || typeof src !== 'string' || !src.startsWith('data:image/png') || !positive(w) || !positive(h)) return null;
  const picture: SignatureEntry = { id, src, w, h };
  if (value.kind === 'drawn') {
    const ink = readInk(value.ink);
    return ink ? { ...picture, kind: 'drawn', ink } : picture;
  }
  if (value.kind === 'typed') {
    const typed = readTyped(value.typed);
    return typed ? { ...picture, kind: 'typed', typed } : picture;
  }
  return picture;
}

/** An entry as stored: pictures keep the fields they always had, so older versions read them. */
export function storedEntry(entry: SignatureEntry): Fields {
  const base = { id: entry.id, src: entry.src, w: entry.w, h: entry.h };
  if (entry.kind === 'drawn' && entry.ink) return { ...base, kind: 'drawn', ink: entry.ink };
  if (entry.kind === 'typed' && entry.typed) return { ...base, kind: 'typed', typed: entry.typed };
  return base;
}
