// The host's answer to `validation_data`, checked and turned into what the engine appends.
import type { ValidationData } from '../engine/validationData';

/** As the host sends it: DER in hexadecimal. */
export interface HostValidationData {
  certs: unknown;
  ocsps: unknown;
  crls: unknown;
  vri: unknown;
  failures: unknown;
}

/** The largest number of items of one kind taken from the host (a signature has a few). */
const MAX_ITEMS = 64;

function fromHex(text: string): Uint8Array {
  if (text.length % 2 !== 0) throw new Error('The validation data is damaged.');
  const out = new Uint8Array(text.length / 2);
  for (let i = 0; i < out.length; i++) {
    const byte = Number.parseInt(text.slice(2 * i, 2 * i + 2), 16);
    if (Number.isNaN(byte)) throw new Error('The validation data is damaged.');
    out[i] = byte;
  }
  return out;
}

function items(value: unknown): Uint8Array[] {
  if (!Array.isArray(value)) return [];
  return value.slice(0, MAX_ITEMS).filter((v): v is string => typeof v === 'string' && v !== '').map(fromHex);
}

export function validationDataOf(answer: HostValidationData): ValidationData & { failures: { name: string; reason: string }[] } {
  const failures = Array.isArray(answer.failures)
    ? answer.failures
        .filter((f): f is { name: string; reason: string } => typeof f?.name === 'string' && typeof f?.reason === 'string')
        .map((f) => ({ name: f.name, reason: f.reason }))
    : [];
  return {
    certs: items(answer.certs),
    ocsps: items(answer.ocsps),
    crls: items(answer.crls),
    vri: typeof answer.vri === 'string' ? answer.vri : '',
    failures,
  };
}
