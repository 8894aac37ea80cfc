// Where the reader is in the document and how to go elsewhere: the page under the view's
// centre, and the page number typed into the toolbar's field. No DOM here.

/**
 * The 0-based page under the line `y`, given each page's top in the same frame (ascending,
 * read through `top` so a long document is probed only about log2(count) times). Above
 * the first page counts as the first; below the last top, the last.
 */
export function pageAt(count: number, top: (index: number) => number, y: number): number {
  if (count <= 0) return 0;
  let low = 0;
  let high = count - 1;
  while (low < high) {
    const mid = Math.ceil((low + high) / 2);
    if (top(mid) <= y) low = mid;
    else high = mid - 1;
  }
  return low;
}

/** The 1-based page number typed, when it names a page of the document; null otherwise. */
export function typedPage(text: string, count: number): number | null {
  const trimmed = text.trim();
  if (trimmed.length === 0 || trimmed.length > 9) return null;
  for (const c of trimmed) if (c < '0' || c > '9') return null;
  const n = Number(trimmed);
  return n >= 1 && n <= count ? n : null;
}

/** Where PageUp, PageDown, Home and End go from the page shown (0-based); null for other keys. */
export function pageForKey(key: string, shown: number, count: number): number | null {
  if (count <= 0) return null;
  switch (key) {
    case 'PageDown':
      return Math.min(shown + 1, count - 1);
    case 'PageUp':
      return Math.max(shown - 1, 0);
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    default:
      return null;
  }
}
