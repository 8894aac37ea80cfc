// The chooser's signing settings, remembered for the user: a timestamp server (empty: none)
// and whether validation data is added after signing. What the user is asked and told when
// either can't be had.
import type { Question } from '../../questions/questions';

export interface SigningSettings {
  /** The RFC 3161 timestamp server's address; empty for none. */
  tsa: string;
  /** Add the certificates' revocation data (and, with a timestamp server, a document timestamp). */
  ltv: boolean;
}

export const DEFAULT_SIGNING_SETTINGS: SigningSettings = { tsa: '', ltv: false };

const STORAGE_KEY = 'quiverly.signing.settings';

type SettingsStorage = Pick<Storage, 'getItem' | 'setItem'>;

/** The remembered settings; the defaults for anything missing or damaged. */
export function loadSigningSettings(storage: SettingsStorage | null): SigningSettings {
  let stored: unknown = null;
  try {
    stored = JSON.parse(storage?.getItem(STORAGE_KEY) ?? 'null');
  } catch {
    stored = null;
  }
  const value = typeof stored === 'object' && stored !== null ? (stored as Record<string, unknown>) : {};
  return {
    tsa: typeof value.tsa === 'string' ? value.tsa.trim().slice(0, 2048) : DEFAULT_SIGNING_SETTINGS.tsa,
    ltv: typeof value.ltv === 'boolean' ? value.ltv : DEFAULT_SIGNING_SETTINGS.ltv,
  };
}

export function saveSigningSettings(storage: SettingsStorage | null, settings: SigningSettings): void {
  try {
    storage?.setItem(STORAGE_KEY, JSON.stringify({ tsa: settings.tsa.trim(), ltv: settings.ltv }));
  } catch {
    // Storage full or refused: the setting holds for this run only.
  }
}

/** Why a timestamp server's address can't be used, or '' when it can (or is empty). */
export function timestampServerProblem(address: string): string {
  const text = address.trim();
  if (text === '') return '';
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return 'The timestamp server must be an http:// or https:// address.';
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return 'The timestamp server must be an http:// or https:// address.';
  if (url.username !== '' || url.password !== '') return "The timestamp server's address can't hold a user name or password.";
  return '';
}

/** `text` without the full stops it ends with (a loop: the text comes from outside). */
function withoutFinalStop(text: string): string {
  let end = text.length;
  while (end > 0 && text[end - 1] === '.') end--;
  return text.slice(0, end);
}

/** Asked when the timestamp server failed: the signed file is written only on "yes". */
export function withoutTimestampQuestion(server: string, reason: string): Question {
  return {
    class: 'tsaask',
    title: 'Sign without a timestamp?',
    detail: `The timestamp server ${server} couldn't timestamp the signature: ${withoutFinalStop(reason)}.`,
    buttons: [
      { id: 'no', label: "Don't Sign", class: 'ghost' },
      { id: 'yes', label: 'Sign Without Timestamp', primary: true },
    ],
    focus: 'no',
    cancel: 'no',
  };
}

/** The toast after a save whose validation data couldn't all be gathered. */
export function withoutValidationDataText(failures: readonly { name: string; reason: string }[]): string {
  return failures.map((f) => `Saved without validation data for ${f.name}: ${withoutFinalStop(f.reason)}.`).join(' ');
}

export const CERTIFIED_NO_CHANGES_TEXT =
  'Saved without validation data: the document is certified with no changes allowed, so nothing more can be added to it.';
