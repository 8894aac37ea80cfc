// The order Tab walks a page's fields in. A page's /Tabs entry names it: R rows (top to
// bottom, then left to right), C columns (left to right, then top to bottom), S the
// structure order; without one, and for S (whose structure we don't read), the order of the
// page's widgets. Hidden and read-only widgets are never reached.
import type { FieldWidget } from '../engine/engine';

export type TabsOrder = 'R' | 'C' | 'S' | undefined;

// Widgets whose tops (or left edges) lie this close count as one row (or column): forms
// drawn by hand rarely line their boxes up to the point.
const SAME_LINE_PT = 3;

type Placed = Pick<FieldWidget, 'id' | 'rect' | 'hidden' | 'readOnly'>;

export function fieldOrder<T extends Placed>(widgets: readonly T[], tabs: TabsOrder = undefined): T[] {
  const reachable = widgets.filter((w) => !w.hidden && !w.readOnly);
  if (tabs !== 'R' && tabs !== 'C') return reachable;
  const top = (w: Placed) => w.rect[3];
  const left = (w: Placed) => w.rect[0];
  // A stable sort keeps the widgets' own order between equals.
  return [...reachable].sort((a, b) => {
    if (tabs === 'R') {
      const dy = top(b) - top(a);
      return Math.abs(dy) > SAME_LINE_PT ? dy : left(a) - left(b);
    }
    const dx = left(a) - left(b);
    return Math.abs(dx) > SAME_LINE_PT ? dx : top(b) - top(a);
  });
}

/** The index Tab (+1) or Shift+Tab (−1) moves to from `index`, or null past either end. */
export function stepField(count: number, index: number, direction: 1 | -1): number | null {
  const next = index + direction;
  return next >= 0 && next < count ? next : null;
}
