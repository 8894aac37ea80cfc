// The updates that keep a signature verifiable after its certificates expire or their servers
// go: the validation data as a /DSS (the certificates, OCSP responses and CRLs, and a /VRI
// entry for the signature they serve), and a document timestamp over the whole file as its
// last update. Each is appended as an update of its own, so the signatures before stay intact.

import type { PDFRef } from '@cantoo/pdf-lib';
import { addSignatureWidget, freeFieldName, openToAppend, signatureValue } from './signature';
import { openForEditing, signedFacts } from './write';

/** What the host gathered for a signature: DER each. */
export interface ValidationData {
  certs: readonly Uint8Array[];
  ocsps: readonly Uint8Array[];
  crls: readonly Uint8Array[];
  /** The /VRI key: upper-case hexadecimal SHA-1 of the signature's /Contents (its CMS). */
  vri: string;
}

/** Room for a document timestamp's token: the token and its authority's chain. */
export const DOCUMENT_TIMESTAMP_ROOM_BYTES = 16384;

/** A /VRI key is 40 hexadecimal digits, upper case. */
export function isVriKey(key: string): boolean {
  return key.length === 40 && /^[0-9A-F]{40}$/.test(key);
}

/** `bytes` (a signed file) with its validation data appended as a /DSS in an update of its own. */
export async function appendValidationData(bytes: Uint8Array, data: ValidationData): Promise<Uint8Array> {
  if (!isVriKey(data.vri)) throw new Error('The signature to add validation data for is not named right.');
  const { lib, doc } = await openToAppend(bytes, "The signed file can't take its validation data");
  const { PDFName, PDFArray, PDFDict } = lib;
  const context = doc.context;
  const streams = (items: readonly Uint8Array[]): PDFRef[] => items.map((der) => context.register(context.flateStream(der)));
  const certs = streams(data.certs);
  const ocsps = streams(data.ocsps);
  const crls = streams(data.crls);

  // Data already there (an earlier signature's) is kept: the new joins it.
  const existing = context.lookup(doc.catalog.get(PDFName.of('DSS')));
  const dss = existing instanceof PDFDict ? existing : PDFDict.withContext(context);
  const join = (key: string, refs: PDFRef[]) => {
    const before = context.lookup(dss.get(PDFName.of(key)));
    const all = context.obj([...(before instanceof PDFArray ? before.asArray() : []), ...refs]);
    dss.set(PDFName.of(key), all);
  };
  join('Certs', certs);
  join('OCSPs', ocsps);
  join('CRLs', crls);
  const vriBefore = context.lookup(dss.get(PDFName.of('VRI')));
  const vri = vriBefore instanceof PDFDict ? vriBefore : PDFDict.withContext(context);
  const entry = PDFDict.withContext(context);
  if (certs.length > 0) entry.set(PDFName.of('Cert'), context.obj(certs));
  if (ocsps.length > 0) entry.set(PDFName.of('OCSP'), context.obj(ocsps));
  if (crls.length > 0) entry.set(PDFName.of('CRL'), context.obj(crls));
  vri.set(PDFName.of(data.vri), entry);
  dss.set(PDFName.of('VRI'), vri);
  if (existing instanceof PDFDict) {
    // An indirect /DSS is an object of its own: it carries the change.
    dss.registerChange?.();
  } else {
    doc.catalog.set(PDFName.of('DSS'), context.register(dss));
  }
  return doc.save({ useObjectStreams: false });
}

/**
 * `bytes` with a document timestamp's field appended as its last update: an invisible
 * signature field whose value is a /DocTimeStamp with the /ByteRange and /Contents
 * placeholders the host fills with the timestamp server's token.
 */
export async function appendDocumentTimestamp(bytes: Uint8Array, room = DOCUMENT_TIMESTAMP_ROOM_BYTES): Promise<Uint8Array> {
  const opened = await openToAppend(bytes, "The signed file can't take a document timestamp");
  const { lib, doc } = opened;
  const { PDFName, PDFHexString } = lib;
  const context = doc.context;
  const stampRef = context.register(signatureValue(opened, 'DocTimeStamp', 'ETSI.RFC3161', room));
  const name = freeFieldName(opened, 'Timestamp');
  const page = doc.getPageCount() > 0 ? doc.getPage(0) : null;
  const widget = context.obj({ Type: 'Annot', Subtype: 'Widget', FT: 'Sig', F: 132, Rect: [0, 0, 0, 0] });
  widget.set(PDFName.of('T'), PDFHexString.fromText(name));
  widget.set(PDFName.of('V'), stampRef);
  if (page) widget.set(PDFName.of('P'), page.ref);
  addSignatureWidget(opened, widget, page);
  return doc.save({ useObjectStreams: false });
}

/** True when a certification on the file allows no changes at all (/P 1): nothing may be added. */
export async function certifiedWithNoChanges(bytes: Uint8Array): Promise<boolean> {
  try {
    return signedFacts(await openForEditing(bytes)).certification?.p === 1;
  } catch {
    // A file that can't be read so fails at the update itself, with its reason.
    return false;
  }
}
