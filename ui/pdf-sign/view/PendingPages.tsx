import { useEffect, useMemo, useRef } from 'preact/hooks';
import { viewport, type PdfPage } from '../engine/engine';
import { observerMargin, RENDER_MARGIN_PX } from './pageGeometry';

/** The gap between pages in the column, in pixels (the column's CSS gap). */
const PAGE_GAP_PX = 20;

/**
 * The height of `count` pages not laid out yet, each taken at the size of the last page
 * known, with the column's gaps between them: the scroll range is about right from the
 * start, and exact once every page's own size has arrived.
 */
export function pendingHeight(count: number, lastHeightPt: number, scale: number): number {
  if (count <= 0) return 0;
  return count * lastHeightPt * scale + (count - 1) * PAGE_GAP_PX;
}

export interface PendingPagesProps {
  /** Pages whose handles haven't arrived. */
  count: number;
  /** The last page whose handle has. */
  last: PdfPage;
  scale: number;
  /** Whether this stand-in is within the render margin of the visible area. */
  onNear: (near: boolean) => void;
}

/** The room of the pages still to come, which asks for them as it comes near the view. */
export function PendingPages(props: PendingPagesProps) {
  const ref = useRef<HTMLDivElement>(null);
  const onNear = useRef(props.onNear);
  onNear.current = props.onNear;
  const frame = useMemo(() => {
    try {
      return viewport(props.last, 1);
    } catch {
      // A page the engine can't frame takes no room; the column corrects itself as pages arrive.
      return { width: 0, height: 0 };
    }
  }, [props.last]);

  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    if (typeof IntersectionObserver === 'undefined') {
      onNear.current(true);
      return;
    }
    const root = el.closest('.pages');
    const observer = new IntersectionObserver(
      (entries) => {
        const last = entries[entries.length - 1];
        if (last) onNear.current(last.isIntersecting);
      },
      { root, rootMargin: observerMargin(RENDER_MARGIN_PX) },
    );
    observer.observe(el);
    return () => {
      observer.disconnect();
      onNear.current(false);
    };
  }, []);

  return (
    <div
      class="pending"
      ref={ref}
      style={{ width: `${frame.width * props.scale}px`, height: `${pendingHeight(props.count, frame.height, props.scale)}px` }}
    />
  );
}
