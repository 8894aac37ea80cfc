// What the signatures already on a file allow: the certification's DocMDP permission (the /P of
// the certifying signature's /Reference transform), each signed field's FieldMDP /Lock, and who
// signed. Read from the writer's document, bounded against hostile forms.

import type * as PdfLibNs from '@cantoo/pdf-lib';
import type { FieldLock, SignedFacts } from './types';

type PdfLib = typeof PdfLibNs;
type PdfDict = PdfLibNs.PDFDict;

/** Bounds against hostile forms: fields visited, and how deep their /Kids go. */
const MAX_FIELDS = 100_000;
const MAX_DEPTH = 32;

function text(lib: PdfLib, value: PdfLibNs.PDFObject | undefined): string | undefined {
  if (value instanceof lib.PDFString || value instanceof lib.PDFHexString) return value.decodeText();
  return undefined;
}

function signerOf(lib: PdfLib, context: PdfLibNs.PDFContext, signature: PdfDict | undefined): string {
  const name = signature ? text(lib, context.lookup(signature.get(lib.PDFName.of('Name')))) : undefined;
  return name?.trim() || 'an unnamed signer';
}

/** The DocMDP permission a signature dictionary's /Reference gives, if it certifies. */
function docMdpOf(lib: PdfLib, context: PdfLibNs.PDFContext, signature: PdfDict): 1 | 2 | 3 | undefined {
  const { PDFArray, PDFDict, PDFName, PDFNumber } = lib;
  const references = context.lookup(signature.get(PDFName.of('Reference')));
  if (!(references instanceof PDFArray)) return undefined;
  for (let i = 0; i < Math.min(references.size(), 64); i++) {
    const reference = context.lookup(references.get(i));
    if (!(reference instanceof PDFDict)) continue;
    if (context.lookup(reference.get(PDFName.of('TransformMethod'))) !== PDFName.of('DocMDP')) continue;
    const params = context.lookup(reference.get(PDFName.of('TransformParams')));
    const p = params instanceof PDFDict ? context.lookup(params.get(PDFName.of('P'))) : undefined;
    // /P defaults to 2 (form filling and signing allowed); other values are read as the nearest.
    const value = p instanceof PDFNumber ? p.asNumber() : 2;
    return value <= 1 ? 1 : value >= 3 ? 3 : 2;
  }
  return undefined;
}

function lockOf(lib: PdfLib, context: PdfLibNs.PDFContext, field: PdfDict): FieldLock | undefined {
  const { PDFArray, PDFDict, PDFName } = lib;
  const lock = context.lookup(field.get(PDFName.of('Lock')));
  if (!(lock instanceof PDFDict)) return undefined;
  const action = context.lookup(lock.get(PDFName.of('Action')));
  const kind = action === PDFName.of('Include') ? 'Include' : action === PDFName.of('Exclude') ? 'Exclude' : 'All';
  const fields: string[] = [];
  const list = context.lookup(lock.get(PDFName.of('Fields')));
  if (list instanceof PDFArray) {
    for (let i = 0; i < Math.min(list.size(), MAX_FIELDS); i++) {
      const name = text(lib, context.lookup(list.get(i)));
      if (name !== undefined) fields.push(name);
    }
  }
  return { action: kind, fields };
}

/**
 * The signatures on the writer's document and what they allow. A malformed entry is read as
 * what a reader would honour: nothing it can't read.
 */
export function signedFactsOf(lib: PdfLib, doc: PdfLibNs.PDFDocument): SignedFacts {
  const { PDFArray, PDFDict, PDFName, PDFNumber } = lib;
  const context = doc.context;
  const facts: SignedFacts = { signatures: [], sigFlags: false };
  try {
    const form = context.lookup(doc.catalog.get(PDFName.of('AcroForm')));
    if (form instanceof PDFDict) {
      const flags = context.lookup(form.get(PDFName.of('SigFlags')));
      facts.sigFlags = flags instanceof PDFNumber && (flags.asNumber() & 1) === 1;
      const roots = context.lookup(form.get(PDFName.of('Fields')));
      const seen = new Set<PdfDict>();
      const stack: Array<{ field: PdfLibNs.PDFObject | undefined; parent: string; depth: number; type?: PdfLibNs.PDFObject }> = [];
      if (roots instanceof PDFArray) for (let i = Math.min(roots.size(), MAX_FIELDS) - 1; i >= 0; i--) stack.push({ field: roots.get(i), parent: '', depth: 0 });
      while (stack.length > 0 && seen.size < MAX_FIELDS) {
        const { field: raw, parent, depth, type: inherited } = stack.pop()!;
        const field = context.lookup(raw);
        if (!(field instanceof PDFDict) || seen.has(field) || depth > MAX_DEPTH) continue;
        seen.add(field);
        const partial = text(lib, context.lookup(field.get(PDFName.of('T'))));
        const name = partial === undefined ? parent : parent === '' ? partial : `${parent}.${partial}`;
        const type = context.lookup(field.get(PDFName.of('FT'))) ?? inherited;
        const value = context.lookup(field.get(PDFName.of('V')));
        if (type === PDFName.of('Sig') && value instanceof PDFDict) {
          facts.signatures.push({ field: name, signer: signerOf(lib, context, value), lock: lockOf(lib, context, field) });
        }
        const kids = context.lookup(field.get(PDFName.of('Kids')));
        if (kids instanceof PDFArray) {
          for (let i = Math.min(kids.size(), MAX_FIELDS) - 1; i >= 0; i--) stack.push({ field: kids.get(i), parent: name, depth: depth + 1, type });
        }
      }
    }
    const perms = context.lookup(doc.catalog.get(PDFName.of('Perms')));
    const certifying = perms instanceof PDFDict ? context.lookup(perms.get(PDFName.of('DocMDP'))) : undefined;
    if (certifying instanceof PDFDict) {
      const p = docMdpOf(lib, context, certifying);
      if (p !== undefined) facts.certification = { p, signer: signerOf(lib, context, certifying) };
    }
  } catch {
    // What was read so far stands; the rest certifies nothing a reader could honour.
  }
  return facts;
}
