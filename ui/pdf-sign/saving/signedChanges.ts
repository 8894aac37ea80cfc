// What a save would break on a file that is already signed, in the words the question uses. A
// certification allows some changes (DocMDP /P: 1 none, 2 form filling and signing, 3 those and
// comments) and a signed field may lock others (FieldMDP /Lock); a rewrite of the whole file
// ends every signature on it. Nothing here touches a document: the facts come from the engine.
import type { SignedFacts } from '../engine/engine';
import { locks } from '../forms/fieldLocks';

/** What a save is about to do to the file. */
export interface PlannedSave {
  /** Items are drawn into page content. */
  pageContent: boolean;
  /** The form fields whose values change. */
  fields: readonly string[];
  /** A certificate signature is added. */
  signing: boolean;
  /** The file is written anew rather than appended to. */
  rewrite: boolean;
}

function joined(parts: readonly string[]): string {
  if (parts.length <= 1) return parts[0] ?? '';
  return `${parts.slice(0, -1).join(', ')} and ${parts[parts.length - 1]}`;
}

const ALLOWS: Record<1 | 2 | 3, string> = {
  1: 'allows no changes',
  2: 'allows only form filling and signing',
  3: 'allows only form filling, signing and comments',
};

/** The question to ask before `save`, or null when it breaks nothing already signed. */
export function signedSaveQuestion(facts: SignedFacts, save: PlannedSave): string | null {
  if (save.rewrite) {
    const signers = [...new Set(facts.signatures.map((s) => s.signer))];
    if (signers.length === 0 && !facts.sigFlags) return null;
    const whose = signers.length === 0 ? 'its signatures' : signers.length === 1 ? `the signature by ${signers[0]}` : `the signatures by ${joined(signers)}`;
    return `Saving will rewrite this file and ${whose} will no longer be valid. Save anyway?`;
  }
  const broken: string[] = [];
  const certification = facts.certification;
  if (certification) {
    const changes = save.pageContent || (certification.p === 1 && (save.fields.length > 0 || save.signing));
    if (changes) broken.push(`the certification by ${certification.signer}, which ${ALLOWS[certification.p]}`);
  }
  for (const signature of facts.signatures) {
    if (!signature.lock) continue;
    const filled = save.fields.filter((f) => f !== signature.field && locks(signature.lock!, f));
    if (filled.length === 0) continue;
    const names = filled.slice(0, 3).map((f) => `"${f}"`);
    if (filled.length > 3) names.push(`${filled.length - 3} more`);
    broken.push(`the signature by ${signature.signer}, which locks ${filled.length === 1 ? 'the field' : 'the fields'} ${joined(names)}`);
  }
  if (broken.length === 0) return null;
  return `Saving will show ${joined(broken)} as broken. Save anyway?`;
}

/**
 * A cheap look for a signature in a file the writer can't read (an encrypted one): a signature
 * dictionary's /ByteRange key is never encrypted. Bounded by the file's length, no pattern.
 */
export function mentionsSignature(bytes: Uint8Array): boolean {
  const key = [0x2f, 0x42, 0x79, 0x74, 0x65, 0x52, 0x61, 0x6e, 0x67, 0x65]; // "/ByteRange"
  outer: for (let i = 0; i + key.length <= bytes.length; i++) {
    if (bytes[i] !== 0x2f) continue;
    for (let k = 1; k < key.length; k++) if (bytes[i + k] !== key[k]) continue outer;
    return true;
  }
  return false;
}
