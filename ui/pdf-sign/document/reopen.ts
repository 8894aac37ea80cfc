// After the page's process died: which documents had unsaved work journaled by this run of
// the program (the host outlives its page), so they can be opened again.
import type { HostBridge } from '../../bridge';

/** One journal as the host lists it. */
export interface JournalEntry {
  key: string;
  name: string;
  path: string | null;
  saved: number;
  /** Written by this run of the program. */
  live: boolean;
}

/** The paths of the documents to offer again, oldest journal first, each once. */
export function reopenPaths(entries: unknown): string[] {
  if (!Array.isArray(entries)) return [];
  const live = (entries as Partial<JournalEntry>[]).filter(
    (entry): entry is JournalEntry => entry?.live === true && typeof entry.path === 'string' && entry.path !== '',
  );
  live.sort((a, b) => (typeof a.saved === 'number' ? a.saved : 0) - (typeof b.saved === 'number' ? b.saved : 0));
  return [...new Set(live.map((entry) => entry.path!))];
}

/** Asks the host; none when it can't say. */
export async function journalsToReopen(host: Pick<HostBridge, 'invokeHost' | 'hasHost'>): Promise<string[]> {
  if (!host.hasHost) return [];
  try {
    return reopenPaths(await host.invokeHost('journal_list'));
  } catch (failure) {
    console.warn('could not list crash journals', failure);
    return [];
  }
}
