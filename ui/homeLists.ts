// The home page's two lists, read from the host's answers: the documents opened lately and
// the unsaved work crash journals kept. The answers come from files on disk, so every entry is
// checked and the lists are bounded before anything is shown.

/** One of the documents opened lately, as `recent_list` answers. */
export interface RecentDocument {
  name: string;
  folder: string;
  path: string;
  /** No file is at the path any more: shown greyed, not openable. */
  missing: boolean;
}

/** One crash journal's unsaved work, as `journal_list` answers. */
export interface UnsavedWork {
  key: string;
  slot: string;
  name: string;
  /** Where its document was opened from; null for one that had no file (nothing to open). */
  path: string | null;
  /** When it was last written, in ms since 1970. */
  saved: number;
}

/** The host keeps ten; more would be a damaged answer. */
export const MAX_RECENT = 10;
/** The most journals listed: the newest. */
export const MAX_UNSAVED = 20;

const isText = (value: unknown): value is string => typeof value === 'string' && value !== '';

/** The documents to list, newest first, each path once. */
export function recentDocuments(reply: unknown): RecentDocument[] {
  if (!Array.isArray(reply)) return [];
  const out: RecentDocument[] = [];
  const seen = new Set<string>();
  for (const raw of reply as unknown[]) {
    if (out.length === MAX_RECENT) break;
    if (typeof raw !== 'object' || raw === null) continue;
    const entry = raw as Record<string, unknown>;
    if (!isText(entry.path) || !isText(entry.name) || typeof entry.folder !== 'string' || seen.has(entry.path)) continue;
    seen.add(entry.path);
    out.push({ name: entry.name, folder: entry.folder, path: entry.path, missing: entry.missing !== false });
  }
  return out;
}

/** How a journal is named when it is checked against the open tabs' own. */
export function journalId(key: string, slot: string): string {
  return `${key}/${slot}`;
}

/**
 * The unsaved work to offer, newest first: every journal but those the open tabs hold right
 * now (their own live work, or the journal a tab is offering back), given as `journalId`s.
 */
export function unsavedWork(reply: unknown, open: ReadonlySet<string>): UnsavedWork[] {
  if (!Array.isArray(reply)) return [];
  const out: UnsavedWork[] = [];
  for (const raw of reply as unknown[]) {
    if (typeof raw !== 'object' || raw === null) continue;
    const entry = raw as Record<string, unknown>;
    if (!isText(entry.key) || typeof entry.slot !== 'string' || open.has(journalId(entry.key, entry.slot))) continue;
    const path = isText(entry.path) ? entry.path : null;
    const name = isText(entry.name) ? entry.name : path ? path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1) : 'Untitled';
    const saved = typeof entry.saved === 'number' && Number.isFinite(entry.saved) ? entry.saved : 0;
    out.push({ key: entry.key, slot: entry.slot, name, path, saved });
  }
  out.sort((a, b) => b.saved - a.saved);
  return out.slice(0, MAX_UNSAVED);
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

/** When a journal was written, in the local time: "today at 14:05", "yesterday at 09:30", "3 Dec 2026 at 18:00". */
export function savedWhen(saved: number, now: number): string {
  if (saved <= 0) return 'at an unknown time';
  const at = new Date(saved);
  const time = `${String(at.getHours()).padStart(2, '0')}:${String(at.getMinutes()).padStart(2, '0')}`;
  const day = (d: Date) => `${d.getFullYear()}-${d.getMonth()}-${d.getDate()}`;
  const today = new Date(now);
  const yesterday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1);
  if (day(at) === day(today)) return `today at ${time}`;
  if (day(at) === day(yesterday)) return `yesterday at ${time}`;
  return `${at.getDate()} ${MONTHS[at.getMonth()]} ${at.getFullYear()} at ${time}`;
}

/** A missing document's tooltip. */
export function goneText(path: string): string {
  return `This file is gone: ${path}`;
}
