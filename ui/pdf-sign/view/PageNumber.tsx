// The toolbar's page number: the page under the view's centre, editable (Enter goes to the
// page typed), with " / <count>" after it; and the page area's own moves by page.
import type { JSX, RefObject } from 'preact';
import { useCallback, useEffect, useState } from 'preact/hooks';
import { pageAt, pageForKey, typedPage } from './pageNav';

/** Room kept above a page the view goes to, so its top edge shows. */
const TOP_MARGIN_PX = 12;

/**
 * The top of page `index` (0-based) in the page area's scrolled content, in pixels. A page
 * not laid out yet is placed within the stand-in for the pages still to come, which takes
 * each at the size of the last one known.
 */
function pageTop(area: HTMLElement, index: number): number {
  const frame = area.getBoundingClientRect().top - area.scrollTop;
  const pages = area.querySelectorAll<HTMLElement>(':scope > .column > .page');
  const page = pages[index];
  if (page) return page.getBoundingClientRect().top - frame;
  const pending = area.querySelector<HTMLElement>(':scope > .column > .pending');
  const last = pages[pages.length - 1];
  if (!pending || !last) return last ? last.getBoundingClientRect().top - frame : 0;
  const step = last.getBoundingClientRect().height + 20;
  return pending.getBoundingClientRect().top - frame + (index - pages.length) * step;
}

/**
 * Follows the page under the page area's centre and offers going to a page. `count` is the
 * document's page count (pages still to come included).
 */
export function usePageNavigation(areaRef: RefObject<HTMLElement>, count: number) {
  const [shown, setShown] = useState(0);

  useEffect(() => {
    const area = areaRef.current;
    if (!area || count <= 0) return;
    let frame = 0;
    const measure = () => {
      frame = 0;
      const centre = area.scrollTop + area.clientHeight / 2;
      setShown(pageAt(count, (i) => pageTop(area, i), centre));
    };
    const onScroll = () => {
      if (frame === 0) frame = requestAnimationFrame(measure);
    };
    measure();
    area.addEventListener('scroll', onScroll, { passive: true });
    return () => {
      area.removeEventListener('scroll', onScroll);
      if (frame !== 0) cancelAnimationFrame(frame);
    };
  }, [areaRef, count]);

  const goTo = useCallback(
    (index: number) => {
      const area = areaRef.current;
      if (!area || index < 0 || index >= count) return;
      area.scrollTop = Math.max(0, pageTop(area, index) - TOP_MARGIN_PX);
      setShown(index);
    },
    [areaRef, count],
  );

  /** PageUp, PageDown, Home and End on the page area itself; true when the key was used. */
  const onAreaKey = useCallback(
    (event: KeyboardEvent): boolean => {
      if (event.ctrlKey || event.metaKey || event.altKey) return false;
      const to = pageForKey(event.key, shown, count);
      if (to === null) return false;
      goTo(to);
      return true;
    },
    [shown, count, goTo],
  );

  return { shown, goTo, onAreaKey };
}

export interface PageNumberProps {
  /** 0-based. */
  shown: number;
  count: number;
  onGo: (index: number) => void;
}

export function PageNumber({ shown, count, onGo }: PageNumberProps) {
  // What is typed stays until Enter or the focus leaves; otherwise the field follows the view.
  const [typed, setTyped] = useState<string | null>(null);

  const onKeyDown = (event: JSX.TargetedKeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      const page = typedPage(event.currentTarget.value, count);
      setTyped(null);
      if (page !== null) onGo(page - 1);
    } else if (event.key === 'Escape') {
      event.preventDefault();
      setTyped(null);
      event.currentTarget.blur();
    }
  };

  return (
    <label class="pagenumber" title="Page (type a number and press Enter)">
      <input
        class="pagenum"
        type="text"
        inputMode="numeric"
        aria-label="Page number"
        size={Math.max(2, String(count).length)}
        value={typed ?? String(shown + 1)}
        onInput={(event) => setTyped(event.currentTarget.value)}
        onKeyDown={onKeyDown}
        onFocus={(event) => event.currentTarget.select()}
        onBlur={() => setTyped(null)}
      />
      <span class="pagecount"> / {count}</span>
    </label>
  );
}
