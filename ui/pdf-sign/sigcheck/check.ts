// Checking the signatures of an opened document: the engine reads the signature fields and
// the file's later updates, the host checks the cryptography and the signer's certificate,
// and the verdict rules join the two. One check per opened file; it never holds up the pages.

import { changesSince, readSignatures, type SignatureFacts, type ValidationData } from '../engine/engine';
import type { HostFile } from '../toolProps';
import { documentBytes } from '../saving/documentBytes';
import { classifyIdentity, classifyIntegrity, type CertificateInfo, type CheckedSignature, type HostVerdict } from './verdict';

export interface VerifyRequest {
  path: string;
  opened: number;
  signatures: Array<{ byteRange: number[] | null; claimed?: number }>;
  validation: { certificates: string[]; crls: string[]; ocsps: string[] };
}

/** What checking needs of the host. */
export interface SigCheckServices {
  verify(request: VerifyRequest): Promise<HostVerdict[]>;
  trust(certificate: string): Promise<CertificateInfo>;
  stopTrusting(fingerprint: string): Promise<void>;
  trusted(): Promise<CertificateInfo[]>;
}

export type CheckState =
  | { status: 'none' }
  | { status: 'checking' }
  | { status: 'done'; signatures: CheckedSignature[]; trusted: CertificateInfo[] }
  | { status: 'failed'; message: string };

export function base64(bytes: Uint8Array): string {
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s);
}

function encodeValidation(v: ValidationData): VerifyRequest['validation'] {
  return { certificates: v.certificates.map(base64), crls: v.crls.map(base64), ocsps: v.ocsps.map(base64) };
}

/** Marks each stage on the page's performance timeline ("sigcheck:read"…), for the benchmarks. */
function mark(stage: string): void {
  performance.mark(`sigcheck:${stage}`);
}

type Changes = Awaited<ReturnType<typeof changesSince>>;

/** Where a signature's ranges end when they cover the whole revision it belongs to, else null. */
function coveredEnd(bytes: Uint8Array, facts: SignatureFacts): number | null {
  const r = facts.byteRange;
  const end = r ? r[2] + r[3] : null;
  return r !== null && r[0] === 0 && facts.holeIsContents && facts.endsARevision && end !== null && end <= bytes.length ? end : null;
}

/**
 * What changed after a signature, compared while the host checks its bytes (the comparison
 * doesn't depend on the host's answer; it is used only when the signed bytes match).
 */
function changesAfter(bytes: Uint8Array, facts: SignatureFacts): Promise<Changes> {
  const end = coveredEnd(bytes, facts);
  if (end === null || end >= bytes.length) return Promise.resolve([]);
  return changesSince(bytes.subarray(0, end), bytes).catch(() => null);
}

/** One signature's facts and the host's verdict, joined with what changed after it. */
async function judge(bytes: Uint8Array, facts: SignatureFacts, host: HostVerdict, compared: Promise<Changes>): Promise<CheckedSignature> {
  const end = coveredEnd(bytes, facts);
  const covers = end !== null;
  const changes: Changes = covers && host.integrity === 'valid' ? await compared : [];
  return {
    fieldName: facts.fieldName,
    page: facts.page,
    signer: host.signer?.name || facts.name || 'an unknown signer',
    organisation: host.signer?.organisation ?? '',
    claimed: host.claimed,
    timestamp: host.timestamp,
    timestampAuthority: host.timestampAuthority,
    reason: facts.reason,
    location: facts.location,
    certification: facts.certification,
    documentTimestamp: facts.documentTimestamp,
    integrity: classifyIntegrity({ crypto: host.integrity, coversItsRevision: covers, changes, certification: facts.certification }),
    identity: classifyIdentity(host),
    certificate: host.signer,
    signedEnd: covers ? end : null,
  };
}

/**
 * Checks every signature of `file`. `shown` is told "checking" once the file proves to have
 * signatures, and the outcome at the end; a file without any shows nothing at all.
 * `mayHoldSignatures` answers cheaply (from what the reader has already) whether to look;
 * `wholeFile` gives the file's bytes when the engine reads them whole anyway.
 */
export async function checkSignatures(
  file: HostFile,
  services: SigCheckServices,
  shown: (state: CheckState) => void,
  mayHoldSignatures: () => Promise<boolean> = async () => true,
  wholeFile: () => Promise<Uint8Array | undefined> = async () => undefined,
): Promise<void> {
  if (file.opened === undefined) return;
  mark('start');
  let bytes: Uint8Array;
  let found: Awaited<ReturnType<typeof readSignatures>>;
  try {
    // A document with no form at all is not read whole only to find no signature in it.
    if (!(await mayHoldSignatures())) return;
    mark('looked');
    // The file as the engine already reads it whole, else read here.
    bytes = (await wholeFile().catch(() => undefined)) ?? (await documentBytes(file));
    mark('read');
    found = await readSignatures(bytes);
    mark('found');
  } catch {
    return;
  }
  if (!found || found.signatures.length === 0) return;
  shown({ status: 'checking' });
  try {
    // The host's check, the list of certificates the user trusts and the comparison of each
    // signed revision with the file all go at once: each waits on something else.
    const asked = services.verify({
      path: file.path,
      opened: file.opened,
      signatures: found.signatures.map((s) => ({ byteRange: s.byteRange, ...(s.claimed === null ? {} : { claimed: s.claimed }) })),
      validation: encodeValidation(found.validation),
    });
    const trusted = services.trusted().catch(() => []);
    asked.catch(() => undefined);
    const compared: Promise<Changes>[] = [];
    for (const facts of found.signatures) {
      compared.push(changesAfter(bytes, facts));
      // One comparison at a time on the page's thread, while the host works.
      await compared.at(-1);
    }
    mark('compared');
    const verdicts = await asked;
    mark('verified');
    const signatures: CheckedSignature[] = [];
    for (let i = 0; i < found.signatures.length && i < verdicts.length; i++) signatures.push(await judge(bytes, found.signatures[i]!, verdicts[i]!, compared[i]!));
    shown({ status: 'done', signatures, trusted: await trusted });
  } catch (e) {
    shown({ status: 'failed', message: e instanceof Error ? e.message : String(e) });
  }
}
