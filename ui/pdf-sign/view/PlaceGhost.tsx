// While a signature, mark, date or the certificate box is armed, a translucent copy of what a
// press would place follows the pointer over the pages, at the size and place it would take.
// It keeps its own state, so following the pointer redraws the copy alone, never the pages.
import type { RefObject } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import type { ToolController } from '../controller';
import { ItemView } from '../items/ItemView';
import type { OverlayItem } from '../types';
import { toPagePoint } from './pageGeometry';

interface Ghost {
  item: OverlayItem;
  /** The page's box on screen, which the item is drawn in. */
  left: number;
  top: number;
}

const nothing = () => {};

export interface PlaceGhostProps {
  tool: ToolController;
  /** The page area the pointer is followed over. */
  areaRef: RefObject<HTMLElement>;
  /** Pixels per point. */
  scale: number;
}

export function PlaceGhost({ tool, areaRef, scale }: PlaceGhostProps) {
  const [ghost, setGhost] = useState<Ghost | null>(null);

  useEffect(() => {
    const area = areaRef.current;
    if (!area) return;
    let last: { x: number; y: number } | null = null;
    const show = () => {
      const page = last && tool.placing ? document.elementFromPoint?.(last.x, last.y)?.closest<HTMLElement>('.page') : null;
      if (!last || !page || !area.contains(page)) {
        setGhost(null);
        return;
      }
      const box = page.getBoundingClientRect();
      const p = toPagePoint(last.x, last.y, box, scale);
      const item = tool.previewAt(Number(page.dataset.page), p.x, p.y);
      setGhost(item ? { item, left: box.left, top: box.top } : null);
    };
    const onMove = (event: PointerEvent) => {
      last = { x: event.clientX, y: event.clientY };
      show();
    };
    const onLeave = () => {
      last = null;
      setGhost(null);
    };
    area.addEventListener('pointermove', onMove, { passive: true });
    area.addEventListener('pointerleave', onLeave);
    area.addEventListener('scroll', show, { passive: true });
    // Armed or disarmed (a press placed it, Escape): the copy shows or goes at once.
    const stop = tool.subscribe(show);
    return () => {
      area.removeEventListener('pointermove', onMove);
      area.removeEventListener('pointerleave', onLeave);
      area.removeEventListener('scroll', show);
      stop();
    };
  }, [tool, areaRef, scale]);

  if (!ghost) return null;
  return (
    <div class="placeghost" aria-hidden="true" style={{ left: `${ghost.left}px`, top: `${ghost.top}px` }}>
      <ItemView item={ghost.item} scale={scale} selected={false} editing={false} onPointerDown={nothing} onDoubleClick={nothing} onTextCommit={nothing} onDelete={nothing} />
    </div>
  );
}
