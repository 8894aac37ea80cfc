// Words for a screen reader to speak without moving the focus: two regions that are always
// there (a region that appears with its text already in it is often not spoken), one polite
// and one assertive, for errors.
import { useCallback, useState } from 'preact/hooks';

export interface Announcement {
  text: string;
  /** Counts announcements, so the same words said again are spoken again. */
  n: number;
}

export interface LiveRegionProps {
  polite: Announcement | null;
  assertive?: Announcement | null;
}

export function LiveRegion({ polite, assertive }: LiveRegionProps) {
  return (
    <div class="sr-only">
      <div role="status" aria-live="polite" aria-atomic="true">
        {polite && <span key={polite.n}>{polite.text}</span>}
      </div>
      <div role="alert" aria-live="assertive" aria-atomic="true">
        {assertive && <span key={assertive.n}>{assertive.text}</span>}
      </div>
    </div>
  );
}

/** The latest polite and assertive announcements, and the function that makes one. */
export function useAnnouncer(): { polite: Announcement | null; assertive: Announcement | null; announce: (text: string, assertive?: boolean) => void } {
  const [said, setSaid] = useState<{ polite: Announcement | null; assertive: Announcement | null }>({ polite: null, assertive: null });
  const announce = useCallback((text: string, urgent = false) => {
    setSaid((s) => {
      const n = (s.polite?.n ?? 0) + (s.assertive?.n ?? 0) + 1;
      return urgent ? { ...s, assertive: { text, n } } : { ...s, polite: { text, n } };
    });
  }, []);
  return { ...said, announce };
}
