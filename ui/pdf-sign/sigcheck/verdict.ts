// The verdicts of signature checking as the user reads them: integrity from the host's
// cryptographic answer and the file's own later updates, identity from the host's chain
// check. Pure rules and texts, no DOM, so every case sits in one table of tests.

import type { ChangeKind, RevisionChange } from '../engine/signedRevisions';

export type Integrity = 'intact' | 'changed-allowed' | 'changed' | 'broken';
export type Identity = 'trusted' | 'unknown' | 'expired' | 'revoked';
export type Certification = 1 | 2 | 3 | null;

/** What the host said of the signed bytes. */
export type CryptoResult = 'valid' | 'mismatch' | 'unreadable';

export interface IntegrityFacts {
  crypto: CryptoResult;
  /** The range starts the file, leaves out only the signature's own /Contents, and ends a revision. */
  coversItsRevision: boolean;
  /** What changed after the revision it signed; null when that couldn't be read. */
  changes: readonly RevisionChange[] | null;
  /** DocMDP /P when this signature certifies the document. */
  certification: Certification;
}

export interface IntegrityVerdict {
  integrity: Integrity;
  text: string;
}

export const UNREADABLE_TEXT = "This signature can't be read.";
export const MISMATCH_TEXT = "The signed bytes don't match the signature.";
export const INTACT_TEXT = "The document hasn't changed since this signature.";

/** Kinds of change that never alter what was signed: validation data and metadata. */
const NEUTRAL: ReadonlySet<ChangeKind> = new Set(['validation', 'metadata']);

/** What a signature allows after it: an approval signature, or a certification by its /P. */
function allowed(certification: Certification): ReadonlySet<ChangeKind> {
  // Document timestamps may follow even a certification that allows nothing else.
  if (certification === 1) return new Set<ChangeKind>(['timestamp']);
  if (certification === 2) return new Set<ChangeKind>(['form', 'signature', 'timestamp']);
  return new Set<ChangeKind>(['form', 'signature', 'timestamp', 'annotation']);
}

const allowedWords: Partial<Record<ChangeKind, string>> = {
  form: 'form values',
  annotation: 'annotations',
  signature: 'further signatures',
  timestamp: 'further signatures',
};

function changeWords(change: RevisionChange): string {
  const on = change.page !== undefined ? ` on page ${change.page}` : '';
  switch (change.kind) {
    case 'page-content':
      return `page content${on}`;
    case 'page-resources':
      return `page resources${on}`;
    case 'page-box':
      return `page size${on}`;
    case 'page':
      return `page${change.page !== undefined ? ` ${change.page}` : 's'}`;
    case 'pages':
      return 'pages added or removed';
    case 'form':
      return 'form values';
    case 'annotation':
      return 'annotations';
    case 'signature':
    case 'timestamp':
      return 'further signatures';
    default:
      return "the document's structure";
  }
}

function joinList(words: string[]): string {
  const unique = [...new Set(words)];
  const shown = unique.length > 4 ? [...unique.slice(0, 4), 'more'] : unique;
  if (shown.length <= 1) return shown.join('');
  return `${shown.slice(0, -1).join(', ')} and ${shown[shown.length - 1]}`;
}

/**
 * A signature's integrity: broken when its bytes don't hold or it doesn't cover its own
 * revision whole; intact when nothing came after; else the later updates decide, against
 * what this signature allows (a certification's /P, or an approval signature's usual room).
 */
export function classifyIntegrity(facts: IntegrityFacts): IntegrityVerdict {
  if (facts.crypto === 'unreadable') return { integrity: 'broken', text: UNREADABLE_TEXT };
  if (facts.crypto === 'mismatch' || !facts.coversItsRevision) return { integrity: 'broken', text: MISMATCH_TEXT };
  if (facts.changes === null) return { integrity: 'changed', text: "Changed since this signature: the later updates can't be read." };
  const relevant = facts.changes.filter((c) => !NEUTRAL.has(c.kind));
  if (relevant.length === 0) return { integrity: 'intact', text: INTACT_TEXT };
  const room = allowed(facts.certification);
  const forbidden = relevant.filter((c) => !room.has(c.kind));
  if (forbidden.length > 0) return { integrity: 'changed', text: `Changed since this signature: ${joinList(forbidden.map(changeWords))}.` };
  const kinds = (['form', 'annotation', 'signature', 'timestamp'] as ChangeKind[]).filter((k) => relevant.some((c) => c.kind === k));
  return {
    integrity: 'changed-allowed',
    text: `Changed since this signature, in ways the signature allows: ${joinList(kinds.map((k) => allowedWords[k]!))}.`,
  };
}

/** What certifying with /P allows, stated on the certifying signature's entry. */
export function certificationText(p: Certification): string | null {
  if (p === 1) return 'Certifies the document: no changes are allowed.';
  if (p === 2) return 'Certifies the document: filling in forms and signing are allowed.';
  if (p === 3) return 'Certifies the document: filling in forms, signing and annotations are allowed.';
  return null;
}

/** The host's answer for one signature, as the verify command sends it. */
export interface HostVerdict {
  integrity: CryptoResult;
  problem: string;
  signer: CertificateInfo | null;
  chain: string[];
  claimed: string | null;
  timestamp: string | null;
  timestampAuthority: string;
  checkedAt: string | null;
  basis: 'timestamp' | 'claimed' | 'now';
  trust: 'trusted' | 'unknown' | 'expired';
  revocation: 'not-checked' | 'good' | 'revoked';
  revokedOn: string | null;
  documentTimestamp: boolean;
}

export interface CertificateInfo {
  name: string;
  organisation: string;
  issuerName: string;
  subject: string;
  issuer: string;
  notBefore: string;
  notAfter: string;
  fingerprint: string;
  /** Base64 DER. */
  certificate: string;
}

export interface IdentityVerdict {
  identity: Identity;
  text: string;
  /** The revocation line: "Revocation wasn't checked." and the like; empty when revoked. */
  revocationText: string;
}

/** "2026-12-13T20:00:00Z" as "2026-12-13 20:00 UTC". */
export function shownTime(iso: string | null): string {
  if (!iso) return '';
  return `${iso.slice(0, 10)} ${iso.slice(11, 16)} UTC`;
}

export function classifyIdentity(host: HostVerdict): IdentityVerdict {
  const revocationText =
    host.revocation === 'good' ? 'Not revoked at signing time (from the document\'s own validation data).' : host.revocation === 'not-checked' ? "Revocation wasn't checked." : '';
  if (host.revocation === 'revoked') {
    return { identity: 'revoked', text: `The certificate was revoked on ${host.revokedOn ? host.revokedOn.slice(0, 10) : 'an unknown date'}.`, revocationText };
  }
  if (host.trust === 'expired') return { identity: 'expired', text: "The certificate had expired (or wasn't valid yet) when this was signed.", revocationText };
  if (host.trust === 'trusted') {
    const chain = host.chain.length > 0 ? host.chain.join(' → ') : (host.signer?.name ?? '');
    return { identity: 'trusted', text: `Issued by ${chain}, which this computer trusts.`, revocationText };
  }
  return {
    identity: 'unknown',
    text: `The signer's certificate isn't from anyone this computer trusts (issued by ${host.signer?.issuerName || 'an unknown issuer'}).`,
    revocationText,
  };
}

/** One checked signature: what the bar and the panel show. */
export interface CheckedSignature {
  fieldName: string;
  page: number | null;
  signer: string;
  organisation: string;
  claimed: string | null;
  timestamp: string | null;
  timestampAuthority: string;
  reason: string | null;
  location: string | null;
  certification: Certification;
  documentTimestamp: boolean;
  integrity: IntegrityVerdict;
  identity: IdentityVerdict;
  certificate: CertificateInfo | null;
  /** Where the revision it signed ends: its bytes are the file's up to here. */
  signedEnd: number | null;
}

/** The bar's sentence, and whether it warns. */
export function barText(checked: readonly CheckedSignature[]): { text: string; warning: boolean } {
  const good = (c: CheckedSignature) => c.integrity.integrity !== 'broken' && c.integrity.integrity !== 'changed' && c.identity.identity === 'trusted';
  if (checked.length === 0 || !checked.every(good)) return { text: 'At least one signature has a problem.', warning: true };
  if (checked.length === 1) return { text: `Signed by ${checked[0]!.signer}. The signature is valid.`, warning: false };
  return { text: `${checked.length} signatures, all valid.`, warning: false };
}
