// Fields a signature already on the file keeps as they are (its FieldMDP /Lock): they show
// read-only, and a save that fills one asks first.
import type { FieldLock, SignedFacts } from '../engine/engine';

/** True when `lock` covers the field named `name` (or a field below it). */
export function locks(lock: FieldLock, name: string): boolean {
  const named = lock.fields.some((f) => f === name || name.startsWith(`${f}.`));
  return lock.action === 'All' || (lock.action === 'Include' ? named : !named);
}

/** True when a signed field on the file locks the field named `name`. */
export function isLockedField(signatures: SignedFacts['signatures'], name: string): boolean {
  return signatures.some((s) => s.lock !== undefined && s.field !== name && locks(s.lock, name));
}
