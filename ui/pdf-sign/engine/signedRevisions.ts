// The reading side of signature checking: the signatures a file carries (field, page, byte
// range, claimed time, certification), the validation data it keeps (/DSS), and what changed
// in the file after the revision a signature covers. The cryptography is the host's; this
// reads the file's own structure through the raw reader, bounded like the rest of it.

import { asOfRevision, readCrossReferences, type ObjectLocation } from './crossReferences';
import { Name, PdfString, RawPdf, Ref, isDict, isStream, type PdfDict, type PdfValue } from './rawPdf';

/** At most this many signatures are read (the host checks as many). */
export const MAX_SIGNATURES = 64;
/** Fields visited while looking for signatures. */
const MAX_FIELDS = 10_000;
/** Pages looked through for the pages signature widgets sit on, and for what each page uses. */
const MAX_PAGES_SCANNED = 5_000;
/** Validation data items read from /DSS, and the size of each. */
const MAX_VALIDATION_ITEMS = 256;
const MAX_VALIDATION_ITEM_BYTES = 1024 * 1024;
/** Changed objects classified per comparison; past this, what is left counts as structure. */
const MAX_CHANGED_OBJECTS = 20_000;

export interface SignatureFacts {
  /** The field's full name ("Signature1", "Parent.Child"). */
  fieldName: string;
  /** 1-based; null when its widget is on no page. */
  page: number | null;
  /** [start1, length1, start2, length2]; null when the signature has no usable one. */
  byteRange: [number, number, number, number] | null;
  subFilter: string;
  /** /M in Unix seconds. */
  claimed: number | null;
  /** /Name, /Reason, /Location, /ContactInfo as given. */
  name: string | null;
  reason: string | null;
  location: string | null;
  /** DocMDP's /P when this signature certifies the document. */
  certification: 1 | 2 | 3 | null;
  /** A document timestamp (/Type /DocTimeStamp) rather than a signature. */
  documentTimestamp: boolean;
  /** True when the bytes just before the hole are the signature dictionary's own /Contents key. */
  holeIsContents: boolean;
  /** True when the range ends where a revision of the file ends (after its %%EOF). */
  endsARevision: boolean;
}

export interface ValidationData {
  certificates: Uint8Array[];
  crls: Uint8Array[];
  ocsps: Uint8Array[];
}

export interface SignedDocument {
  signatures: SignatureFacts[];
  validation: ValidationData;
}

function num(v: PdfValue | undefined): number | undefined {
  return typeof v === 'number' && Number.isFinite(v) ? v : undefined;
}

function nameOf(v: PdfValue | undefined): string | undefined {
  return v instanceof Name ? v.name : undefined;
}

/** A PDF text string: UTF-16BE with its mark, else PDFDocEncoding (read as Latin-1). */
export function textOf(v: PdfValue | undefined): string | null {
  if (!(v instanceof PdfString)) return null;
  const b = v.bytes;
  if (b.length >= 2 && b[0] === 0xfe && b[1] === 0xff) {
    let out = '';
    for (let i = 2; i + 1 < b.length; i += 2) out += String.fromCharCode((b[i]! << 8) | b[i + 1]!);
    return out;
  }
  if (b.length >= 3 && b[0] === 0xef && b[1] === 0xbb && b[2] === 0xbf) return new TextDecoder().decode(b.subarray(3));
  let out = '';
  for (const c of b) out += String.fromCharCode(c);
  return out;
}

/** A PDF date, "D:YYYYMMDDHHmmSSOHH'mm'", as Unix seconds; null when it isn't one. */
export function pdfDateSeconds(text: string | null): number | null {
  if (!text) return null;
  let t = text.startsWith('D:') ? text.slice(2) : text;
  t = t.replace(/'/g, '');
  const part = (from: number, len: number, dflt: number): number => {
    const s = t.slice(from, from + len);
    if (s.length < len) return dflt;
    if (!/^\d+$/.test(s)) return NaN;
    return Number(s);
  };
  const year = part(0, 4, NaN);
  const month = part(4, 2, 1);
  const day = part(6, 2, 1);
  const hour = part(8, 2, 0);
  const minute = part(10, 2, 0);
  const second = part(12, 2, 0);
  if ([year, month, day, hour, minute, second].some((v) => Number.isNaN(v))) return null;
  let offset = 0;
  const sign = t[14];
  if (sign === '+' || sign === '-') {
    const oh = part(15, 2, 0);
    const om = part(17, 2, 0);
    if (Number.isNaN(oh) || Number.isNaN(om)) return null;
    offset = (sign === '+' ? 1 : -1) * (oh * 60 + om) * 60;
  }
  return Date.UTC(year, month - 1, day, hour, minute, second) / 1000 - offset;
}

const WHITE = new Set([0x00, 0x09, 0x0a, 0x0c, 0x0d, 0x20]);

function latin1(b: Uint8Array, from: number, to: number): string {
  let s = '';
  for (let i = Math.max(0, from); i < Math.min(to, b.length); i++) s += String.fromCharCode(b[i]!);
  return s;
}

/** True when `end` is just past a %%EOF marker and the end-of-line after it. */
export function endsAtEof(b: Uint8Array, end: number): boolean {
  if (end > b.length || end < 5) return false;
  let p = end;
  // At most an end of line (and some padding) after the marker.
  for (let n = 0; n < 4 && p > 0 && WHITE.has(b[p - 1]!); n++) p--;
  return latin1(b, p - 5, p) === '%%EOF';
}

function holeIsContentsKey(b: Uint8Array, hole: number): boolean {
  let p = hole;
  for (let n = 0; n < 16 && p > 0 && WHITE.has(b[p - 1]!); n++) p--;
  return latin1(b, p - 9, p) === '/Contents' && b[hole] === 0x3c;
}

async function fieldValue(raw: RawPdf, field: PdfDict, key: string): Promise<PdfValue | undefined> {
  // Field values inherit down the tree.
  let d: PdfDict | undefined = field;
  for (let depth = 0; d && depth < 32; depth++) {
    const v = d.get(key);
    if (v !== undefined) return v;
    d = await raw.dict(d.get('Parent'));
  }
  return undefined;
}

interface FoundField {
  name: string;
  field: PdfDict;
  /** The object numbers of its widgets. */
  widgets: number[];
}

async function signatureFields(raw: RawPdf, root: PdfDict): Promise<FoundField[]> {
  const acro = await raw.dict(root.get('AcroForm'));
  const fields = await raw.resolve(acro?.get('Fields'));
  const out: FoundField[] = [];
  if (!Array.isArray(fields)) return out;
  const seen = new Set<number>();
  let visited = 0;
  const walk = async (ref: PdfValue, parentName: string, depth: number): Promise<void> => {
    if (depth > 32 || visited++ > MAX_FIELDS || out.length >= MAX_SIGNATURES) return;
    if (ref instanceof Ref) {
      if (seen.has(ref.num)) return;
      seen.add(ref.num);
    }
    const d = await raw.dict(ref);
    if (!d) return;
    const partial = textOf(d.get('T'));
    const name = partial === null ? parentName : parentName ? `${parentName}.${partial}` : partial;
    const kids = await raw.resolve(d.get('Kids'));
    // Kids that are fields (they have a name) are walked; kids that are widgets belong to this field.
    const widgets: number[] = [];
    if (Array.isArray(kids)) {
      for (const kid of kids) {
        const kd = await raw.dict(kid);
        if (kd && kd.has('T')) await walk(kid, name, depth + 1);
        else if (kid instanceof Ref) widgets.push(kid.num);
      }
    }
    if (nameOf(await fieldValue(raw, d, 'FT')) !== 'Sig' || !d.has('V')) return;
    if (ref instanceof Ref && d.has('Subtype')) widgets.push(ref.num);
    out.push({ name, field: d, widgets });
  };
  for (const f of fields) await walk(f, '', 0);
  return out;
}

async function certificationOf(raw: RawPdf, sig: PdfDict, sigNum: number | undefined, root: PdfDict): Promise<1 | 2 | 3 | null> {
  const refs = await raw.resolve(sig.get('Reference'));
  const references = Array.isArray(refs) ? refs.slice(0, 16) : [];
  for (const r of references) {
    const ref = await raw.dict(r);
    if (!ref || nameOf(ref.get('TransformMethod')) !== 'DocMDP') continue;
    const params = await raw.dict(ref.get('TransformParams'));
    const p = num(params?.get('P')) ?? 2;
    return p === 1 || p === 3 ? p : 2;
  }
  // Certified through the catalog's /Perms /DocMDP pointing at this signature.
  const perms = await raw.dict(root.get('Perms'));
  const docMdp = perms?.get('DocMDP');
  if (docMdp instanceof Ref && sigNum !== undefined && docMdp.num === sigNum) return 2;
  return null;
}

async function streamItems(raw: RawPdf, v: PdfValue | undefined): Promise<Uint8Array[]> {
  const list = await raw.resolve(v);
  if (!Array.isArray(list)) return [];
  const out: Uint8Array[] = [];
  for (const item of list.slice(0, MAX_VALIDATION_ITEMS)) {
    const s = await raw.resolve(item);
    if (!isStream(s)) continue;
    const data = await raw.decode(s, MAX_VALIDATION_ITEM_BYTES);
    if (data) out.push(data.slice());
  }
  return out;
}

async function validationData(raw: RawPdf, root: PdfDict): Promise<ValidationData> {
  const dss = await raw.dict(root.get('DSS'));
  if (!dss) return { certificates: [], crls: [], ocsps: [] };
  return {
    certificates: await streamItems(raw, dss.get('Certs')),
    crls: await streamItems(raw, dss.get('CRLs')),
    ocsps: await streamItems(raw, dss.get('OCSPs')),
  };
}

/** Page numbers (1-based) of the given widget objects, looking through the page tree once. */
async function pagesOf(raw: RawPdf, widgets: Set<number>): Promise<Map<number, number>> {
  const found = new Map<number, number>();
  for (let i = 0; i < MAX_PAGES_SCANNED && found.size < widgets.size; i++) {
    const page = await raw.page(i);
    if (!page) break;
    const annots = await raw.resolve(page.page.get('Annots'));
    if (!Array.isArray(annots)) continue;
    for (const a of annots) if (a instanceof Ref && widgets.has(a.num) && !found.has(a.num)) found.set(a.num, i + 1);
  }
  return found;
}

/** The file as it is now, read once for its signatures and for every comparison with it. */
const openedWhole = new WeakMap<Uint8Array, Promise<RawPdf | undefined>>();

/** A reading of a whole file made elsewhere in the engine, to be used rather than made again. */
export function rememberWholeFile(raw: RawPdf): void {
  if (!openedWhole.has(raw.bytes)) openedWhole.set(raw.bytes, Promise.resolve(raw));
}

function openWhole(bytes: Uint8Array): Promise<RawPdf | undefined> {
  let opening = openedWhole.get(bytes);
  if (!opening) {
    opening = RawPdf.open(bytes);
    openedWhole.set(bytes, opening);
  }
  return opening;
}

function isPrefix(part: Uint8Array, whole: Uint8Array): boolean {
  if (part.length > whole.length) return false;
  if (part.buffer === whole.buffer && part.byteOffset === whole.byteOffset) return true;
  for (let i = 0; i < part.length; i++) if (part[i] !== whole[i]) return false;
  return true;
}

/**
 * An earlier revision of the file as it is now, from the chain the whole file's reading walked
 * (a signed prefix isn't walked again), else read from its own bytes.
 */
function openedAsOf(whole: RawPdf, prefix: Uint8Array): RawPdf | undefined {
  const xref = asOfRevision(whole.crossReferences, prefix, prefix.length);
  return xref ? RawPdf.over(prefix, xref) : RawPdf.over(prefix, readCrossReferences(prefix));
}

/** The signed signature fields of a file, in the order they were applied, and its /DSS. */
export async function readSignatures(bytes: Uint8Array): Promise<SignedDocument | null> {
  const raw = await openWhole(bytes);
  if (!raw || raw.encrypted) return null;
  const root = await raw.dict(raw.trailer.get('Root'));
  if (!root) return null;
  const fields = await signatureFields(raw, root);
  if (fields.length === 0) return null;
  const widgetPages = await pagesOf(raw, new Set(fields.flatMap((f) => f.widgets)));
  const signatures: SignatureFacts[] = [];
  for (const f of fields) {
    const v = f.field.get('V');
    const sig = await raw.dict(v);
    if (!sig) continue;
    const range = await raw.resolve(sig.get('ByteRange'));
    let byteRange: SignatureFacts['byteRange'] = null;
    if (Array.isArray(range) && range.length === 4) {
      const r = range.map((x) => num(x));
      if (r.every((x) => x !== undefined && Number.isSafeInteger(x) && x >= 0)) byteRange = r as [number, number, number, number];
    }
    const end = byteRange ? byteRange[2] + byteRange[3] : -1;
    signatures.push({
      fieldName: f.name,
      page: f.widgets.map((w) => widgetPages.get(w)).find((p) => p !== undefined) ?? null,
      byteRange,
      subFilter: nameOf(sig.get('SubFilter')) ?? '',
      claimed: pdfDateSeconds(textOf(sig.get('M'))),
      name: textOf(sig.get('Name')),
      reason: textOf(sig.get('Reason')),
      location: textOf(sig.get('Location')),
      certification: await certificationOf(raw, sig, v instanceof Ref ? v.num : undefined, root),
      documentTimestamp: nameOf(sig.get('Type')) === 'DocTimeStamp' || nameOf(sig.get('SubFilter')) === 'ETSI.RFC3161',
      holeIsContents: byteRange !== null && holeIsContentsKey(bytes, byteRange[1]),
      endsARevision: byteRange !== null && endsAtEof(bytes, end),
    });
  }
  // In the order applied: a signature covering less came first.
  signatures.sort((a, b) => (a.byteRange ? a.byteRange[2] + a.byteRange[3] : Infinity) - (b.byteRange ? b.byteRange[2] + b.byteRange[3] : Infinity));
  return { signatures, validation: await validationData(raw, root) };
}

/** One thing that differs between a signed revision and the file as it is now. */
export type ChangeKind =
  | 'form'
  | 'annotation'
  | 'signature'
  | 'timestamp'
  | 'validation'
  | 'metadata'
  | 'page-content'
  | 'page-resources'
  | 'page-box'
  | 'page'
  | 'pages'
  | 'structure';

export interface RevisionChange {
  kind: ChangeKind;
  /** 1-based, for the page kinds. */
  page?: number;
}

function sameEntry(a: Readonly<ObjectLocation> | undefined, b: Readonly<ObjectLocation> | undefined): boolean {
  if (!a || !b) return false;
  if ('offset' in a && 'offset' in b) return a.offset === b.offset && a.gen === b.gen;
  if ('stream' in a && 'stream' in b) return a.stream === b.stream && a.index === b.index;
  return false;
}

function refNums(v: PdfValue | undefined, into: Set<number>, depth = 0): void {
  if (depth > 3 || v === undefined) return;
  if (v instanceof Ref) into.add(v.num);
  else if (Array.isArray(v)) for (const x of v.slice(0, 1000)) refNums(x, into, depth + 1);
  else if (isDict(v)) for (const x of v.values()) refNums(x, into, depth + 1);
}

/** What each page of a revision draws with: its content streams and its resources' objects. */
async function pageUses(raw: RawPdf): Promise<{ pageOf: Map<number, number>; contentOf: Map<number, number>; resourceOf: Map<number, number> }> {
  const pageOf = new Map<number, number>();
  const contentOf = new Map<number, number>();
  const resourceOf = new Map<number, number>();
  const root = await raw.dict(raw.trailer.get('Root'));
  // Page dictionaries by number: the page tree's kids, walked once.
  const walk = async (v: PdfValue | undefined, depth: number): Promise<void> => {
    if (depth > 64 || pageOf.size >= MAX_PAGES_SCANNED || !(v instanceof Ref)) return;
    const d = await raw.dict(v);
    if (!d) return;
    const kids = await raw.resolve(d.get('Kids'));
    if (Array.isArray(kids) && nameOf(d.get('Type')) !== 'Page') {
      for (const k of kids.slice(0, MAX_PAGES_SCANNED)) await walk(k, depth + 1);
      return;
    }
    if (pageOf.has(v.num)) return;
    const n = pageOf.size + 1;
    pageOf.set(v.num, n);
    const contents = new Set<number>();
    refNums(d.get('Contents'), contents);
    const list = await raw.resolve(d.get('Contents'));
    if (Array.isArray(list)) refNums(list, contents);
    for (const c of contents) if (!contentOf.has(c)) contentOf.set(c, n);
    const resources = new Set<number>();
    refNums(d.get('Resources'), resources);
    const res = await raw.dict(d.get('Resources'));
    if (res) refNums(res, resources);
    for (const r of resources) if (!resourceOf.has(r)) resourceOf.set(r, n);
  };
  await walk(root?.get('Pages'), 0);
  return { pageOf, contentOf, resourceOf };
}

const PAGE_BOX_KEYS = new Set(['MediaBox', 'CropBox', 'BleedBox', 'TrimBox', 'ArtBox', 'Rotate', 'UserUnit']);
/** Catalog entries a form fill, a signature or validation data may add or change. */
const CATALOG_ALLOWED = new Map<string, ChangeKind>([
  ['AcroForm', 'form'],
  ['DSS', 'validation'],
  ['Perms', 'signature'],
  ['Metadata', 'metadata'],
]);

function sameValue(a: PdfValue | undefined, b: PdfValue | undefined, depth = 0): boolean {
  if (depth > 16) return false;
  if (a === b) return true;
  if (a === undefined || b === undefined || a === null || b === null) return false;
  if (a instanceof Ref) return b instanceof Ref && a.num === b.num && a.gen === b.gen;
  if (a instanceof Name) return b instanceof Name && a.name === b.name;
  if (a instanceof PdfString) return b instanceof PdfString && a.bytes.length === b.bytes.length && a.bytes.every((x, i) => x === b.bytes[i]);
  if (Array.isArray(a)) return Array.isArray(b) && a.length === b.length && a.every((x, i) => sameValue(x, b[i], depth + 1));
  if (isStream(a)) return isStream(b) && sameValue(a.dict, b.dict, depth + 1) && a.data.length === b.data.length && a.data.every((x, i) => x === b.data[i]);
  if (isDict(a)) {
    if (!isDict(b) || a.size !== b.size) return false;
    for (const [k, v] of a) if (!sameValue(v, b.get(k), depth + 1)) return false;
    return true;
  }
  return false;
}

function changedKeys(before: PdfDict, after: PdfDict): string[] {
  const keys = new Set([...before.keys(), ...after.keys()]);
  return [...keys].filter((k) => !sameValue(before.get(k), after.get(k)));
}

/** What kind of thing a dictionary is, by its own keys. */
function kindOfDict(d: PdfDict): 'page' | 'pages' | 'catalog' | 'widget' | 'annotation' | 'field' | 'acroform' | 'sig' | 'dss' | 'other' {
  const type = nameOf(d.get('Type'));
  if (type === 'Page') return 'page';
  if (type === 'Pages') return 'pages';
  if (type === 'Catalog') return 'catalog';
  if (type === 'Sig' || type === 'DocTimeStamp' || (d.has('ByteRange') && d.has('Contents'))) return 'sig';
  if (type === 'DSS' || d.has('VRI') || d.has('OCSPs') || d.has('CRLs')) return 'dss';
  const subtype = nameOf(d.get('Subtype'));
  if (subtype === 'Widget') return 'widget';
  if (type === 'Annot' || (subtype !== undefined && d.has('Rect'))) return 'annotation';
  if (d.has('Fields')) return 'acroform';
  if (d.has('FT') || (d.has('T') && (d.has('Kids') || d.has('Parent')))) return 'field';
  return 'other';
}

/** A new signature field: a further signature, or a document timestamp. */
async function signatureKind(raw: RawPdf, field: PdfDict | undefined): Promise<ChangeKind> {
  const v = await raw.dict(field?.get('V'));
  return v && (nameOf(v.get('Type')) === 'DocTimeStamp' || nameOf(v.get('SubFilter')) === 'ETSI.RFC3161') ? 'timestamp' : 'signature';
}

/** An interactive form's dictionary changed: new signature fields, or anything else a fill does. */
async function formChanges(before: RawPdf, after: RawPdf, was: PdfValue | undefined, now: PdfValue | undefined): Promise<ChangeKind[]> {
  const wasForm = await before.dict(was);
  const nowForm = await after.dict(now);
  if (!wasForm || !nowForm) return ['form'];
  const keys = changedKeys(wasForm, nowForm);
  if (keys.some((k) => k !== 'Fields' && k !== 'SigFlags')) return ['form'];
  const oldFields = await before.resolve(wasForm.get('Fields'));
  const newFields = await after.resolve(nowForm.get('Fields'));
  const oldNums = new Set<number>();
  if (Array.isArray(oldFields)) for (const f of oldFields.slice(0, MAX_FIELDS)) if (f instanceof Ref) oldNums.add(f.num);
  const kinds = new Set<ChangeKind>();
  for (const f of Array.isArray(newFields) ? newFields.slice(0, MAX_FIELDS) : []) {
    if (f instanceof Ref && oldNums.has(f.num)) continue;
    const d = await after.dict(f);
    kinds.add(nameOf(d?.get('FT')) === 'Sig' ? await signatureKind(after, d) : 'form');
  }
  return [...kinds];
}

/** What a page's annotation list gained or lost: signature fields, form widgets, annotations. */
async function annotationChanges(before: RawPdf, after: RawPdf, was: PdfValue | undefined, now: PdfValue | undefined): Promise<ChangeKind[]> {
  const list = async (raw: RawPdf, v: PdfValue | undefined) => {
    const r = await raw.resolve(v);
    return Array.isArray(r) ? r.slice(0, 10_000) : [];
  };
  const oldNums = new Set<number>();
  for (const a of await list(before, was)) if (a instanceof Ref) oldNums.add(a.num);
  const newList = await list(after, now);
  const kinds = new Set<ChangeKind>();
  let kept = 0;
  for (const a of newList) {
    if (!(a instanceof Ref)) {
      kinds.add('annotation');
      continue;
    }
    if (oldNums.has(a.num)) {
      kept++;
      continue;
    }
    const d = await after.dict(a);
    const kind = d ? kindOfDict(d) : 'other';
    if (kind === 'widget') kinds.add(nameOf(d?.get('FT')) === 'Sig' ? await signatureKind(after, d) : 'form');
    else kinds.add('annotation');
  }
  // Something was taken away.
  if (kept < oldNums.size) kinds.add('annotation');
  return [...kinds];
}


/**
 * What changed in `whole` since the revision `signed` (a prefix of it, opened as a document of
 * its own): each object whose location differs, described by what it is.
 */
export async function changesSince(signed: Uint8Array, whole: Uint8Array): Promise<RevisionChange[] | null> {
  const after = await openWhole(whole);
  const before = after && isPrefix(signed, whole) ? openedAsOf(after, signed) : await RawPdf.open(signed);
  if (!before || !after) return null;
  const changes: RevisionChange[] = [];
  const add = (kind: ChangeKind, page?: number) => {
    if (!changes.some((c) => c.kind === kind && c.page === page)) changes.push(page === undefined ? { kind } : { kind, page });
  };
  const oldLocations = before.crossReferences.located;
  const newLocations = after.crossReferences.located;
  const changedNums: number[] = [];
  for (const [n, entry] of newLocations) {
    const old = oldLocations.get(n);
    if (!old) continue;
    // An object in an object stream moved when its stream did, even at the same index.
    const moved =
      !sameEntry(old, entry) || ('stream' in entry && 'stream' in old && !sameEntry(oldLocations.get(entry.stream), newLocations.get(entry.stream)));
    if (moved) changedNums.push(n);
  }
  if (changedNums.length === 0) return changes;
  // What each page draws with is read (a walk of every page) only when a changed object
  // doesn't tell by itself what it is.
  let usesRead: ReturnType<typeof pageUses> | undefined;
  const pageUsesOf = () => (usesRead ??= pageUses(before));
  const oldRoot = before.trailer.get('Root');
  const newRoot = after.trailer.get('Root');
  if (!(oldRoot instanceof Ref) || !(newRoot instanceof Ref) || oldRoot.num !== newRoot.num) add('structure');
  for (const n of changedNums.slice(0, MAX_CHANGED_OBJECTS)) {
    const oldAt = oldLocations.get(n);
    const newAt = newLocations.get(n);
    const was = await before.resolve(new Ref(n, oldAt && 'gen' in oldAt ? oldAt.gen : 0));
    const now = await after.resolve(new Ref(n, newAt && 'gen' in newAt ? newAt.gen : 0));
    if (sameValue(was, now)) continue;
    const wasDict = isDict(was) ? was : isStream(was) ? was.dict : undefined;
    const nowDict = isDict(now) ? now : isStream(now) ? now.dict : undefined;
    // Fields, widgets, signatures and validation data say what they are; so do pages whose
    // annotations alone changed.
    const selfDescribing = wasDict && nowDict && !isStream(was) ? kindOfDict(wasDict) : 'other';
    if (selfDescribing === 'page' && changedKeys(wasDict!, nowDict!).every((k) => k === 'Annots')) {
      for (const kind of await annotationChanges(before, after, wasDict!.get('Annots'), nowDict!.get('Annots'))) add(kind);
      continue;
    }
    if (selfDescribing === 'widget' || selfDescribing === 'field' || selfDescribing === 'sig' || selfDescribing === 'dss' || selfDescribing === 'acroform') {
      if (selfDescribing === 'sig') add('signature');
      else if (selfDescribing === 'dss') add('validation');
      else if (selfDescribing === 'acroform') for (const kind of await formChanges(before, after, wasDict, nowDict)) add(kind);
      else add(nameOf(nowDict!.get('FT')) === 'Sig' || nameOf(wasDict!.get('FT')) === 'Sig' ? 'signature' : 'form');
      continue;
    }
    if (oldRoot instanceof Ref && n === oldRoot.num && wasDict && nowDict) {
      for (const key of changedKeys(wasDict, nowDict)) {
        if (key === 'AcroForm') for (const kind of await formChanges(before, after, wasDict.get(key), nowDict.get(key))) add(kind);
        else add(CATALOG_ALLOWED.get(key) ?? (key === 'Pages' ? 'pages' : 'structure'));
      }
      continue;
    }
    const uses = await pageUsesOf();
    const contentPage = uses.contentOf.get(n);
    if (contentPage !== undefined) {
      add('page-content', contentPage);
      continue;
    }
    const page = uses.pageOf.get(n);
    if (page !== undefined && wasDict && nowDict) {
      for (const key of changedKeys(wasDict, nowDict)) {
        if (key === 'Annots') {
          for (const kind of await annotationChanges(before, after, wasDict.get('Annots'), nowDict.get('Annots'))) add(kind);
        }
        else if (key === 'Contents') add('page-content', page);
        else if (key === 'Resources') add('page-resources', page);
        else if (PAGE_BOX_KEYS.has(key)) add('page-box', page);
        else add('page', page);
      }
      continue;
    }
    const resourcePage = uses.resourceOf.get(n);
    if (resourcePage !== undefined) {
      add('page-resources', resourcePage);
      continue;
    }
    if (!wasDict || !nowDict) {
      // An array that is a page's annotation list, or some other plain value.
      if (Array.isArray(was) && Array.isArray(now)) {
        for (const kind of await annotationChanges(before, after, was, now)) add(kind);
        continue;
      }
      add('structure');
      continue;
    }
    if (oldRoot instanceof Ref && n === oldRoot.num) {
      for (const key of changedKeys(wasDict, nowDict)) {
        if (key === 'AcroForm') for (const kind of await formChanges(before, after, wasDict.get(key), nowDict.get(key))) add(kind);
        else add(CATALOG_ALLOWED.get(key) ?? (key === 'Pages' ? 'pages' : 'structure'));
      }
      continue;
    }
    const infoRef = after.trailer.get('Info');
    if (infoRef instanceof Ref && infoRef.num === n) {
      add('metadata');
      continue;
    }
    switch (kindOfDict(wasDict)) {
      case 'pages':
        add('pages');
        break;
      case 'sig':
        add('signature');
        break;
      case 'dss':
        add('validation');
        break;
      case 'acroform':
        for (const kind of await formChanges(before, after, wasDict, nowDict)) add(kind);
        break;
      case 'field':
        add(nameOf(nowDict.get('FT')) === 'Sig' ? 'signature' : 'form');
        break;
      case 'widget':
        add(nameOf(nowDict.get('FT')) === 'Sig' || nameOf(wasDict.get('FT')) === 'Sig' ? 'signature' : 'form');
        break;
      case 'annotation':
        add('annotation');
        break;
      case 'catalog':
      case 'page':
        add('structure');
        break;
      default:
        // A form XObject used by no page: a widget's or an annotation's appearance.
        if (isStream(was) && nameOf(wasDict.get('Subtype')) === 'Form') add('form');
        else if (nameOf(wasDict.get('Type')) === 'Metadata') add('metadata');
        else add('structure');
    }
  }
  if (changedNums.length > MAX_CHANGED_OBJECTS) add('structure');
  return changes;
}
