// The pages from the keyboard: the placement caret on the focused page (arrows move it, Enter
// places what the mode says, as a click would), Tab through the fields and placed items, and
// the keys of a focused item. The caret's geometry is in caret.ts; this wires it to the DOM.
import type { JSX } from 'preact';
import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { viewport, type PdfPage } from '../engine/engine';
import type { KeyPress } from '../keys';
import { itemName, type ItemKey } from '../items/itemKeys';
import type { OverlayItem, TextRun } from '../types';
import { caretStart, describeCaret, isCaretKey, moveCaret, type Caret, type PageFrame } from './caret';
import { stepFocus } from './focusWalk';

/** What the keyboard needs of the tool. */
export interface PageKeyboardTool {
  readonly placesOnPage: boolean;
  placeAt(page: number, x: number, y: number): void;
  keyOnItem(item: OverlayItem, press: KeyPress): ItemKey | null;
  readonly state: {
    readonly items: readonly OverlayItem[];
    readonly selection: string | null;
    readonly editing: string | null;
    readonly runsByPage: ReadonlyMap<number, readonly TextRun[]>;
  };
  select(id: string | null): void;
}

/** What each page view gets from the keyboard. */
export interface PageKeyProps {
  /** The page is the pages' stop in the Tab order (it holds the caret). */
  tabbable: boolean;
  /** The caret in page points, while this page has the focus. */
  caret: { x: number; y: number } | null;
  onKeyDown: (e: JSX.TargetedKeyboardEvent<HTMLDivElement>) => void;
  onFocus: (e: JSX.TargetedFocusEvent<HTMLDivElement>) => void;
  onBlur: (e: JSX.TargetedFocusEvent<HTMLDivElement>) => void;
}

/** The item's anchor for the caret: a text's start on its baseline, another item's middle. */
function anchorOf(item: OverlayItem): Caret {
  if (item.kind === 'text') return { page: item.page, x: item.x, y: item.y };
  return { page: item.page, x: item.x + item.w / 2, y: item.y + item.h / 2 };
}

const isTab = (e: KeyboardEvent) => e.key === 'Tab' || e.code === 'Tab';

export function usePageKeyboard(
  tool: PageKeyboardTool,
  pages: readonly PdfPage[],
  root: { current: HTMLElement | null },
  announce: (text: string) => void,
) {
  const frames = useMemo<PageFrame[]>(
    () =>
      pages.map((page) => {
        try {
          const vp = viewport(page, 1);
          return { width: vp.width, height: vp.height };
        } catch {
          return { width: 0, height: 0 };
        }
      }),
    [pages],
  );
  // The caret lives in a ref as well as in state: a move that focuses another page reads it
  // in that page's focus handler, before the next draw.
  const caretRef = useRef<Caret | null>(null);
  const [, setCaretState] = useState<Caret | null>(null);
  const setCaret = (c: Caret) => {
    caretRef.current = c;
    setCaretState(c);
  };
  const [focused, setFocused] = useState<number | null>(null);
  const fallback = frames[0] ? caretStart(0, frames[0]) : { page: 0, x: 0, y: 0 };
  const current = caretRef.current && caretRef.current.page < frames.length ? caretRef.current : fallback;
  const latest = useRef({ current, tool, frames, announce });
  latest.current = { current, tool, frames, announce };
  /** Set while a caret move focuses its page, which then need not say where it is. */
  const moving = useRef(false);
  /** An item placed from the keyboard takes the focus once it is drawn. */
  const focusItem = useRef<string | null>(null);

  const pageElement = (index: number) => root.current?.querySelector<HTMLElement>(`.page[data-page="${index}"]`) ?? null;
  const say = (c: Caret) => latest.current.announce(describeCaret(c, latest.current.tool.state.runsByPage.get(c.page)));

  const goTo = useCallback((c: Caret, speak = true) => {
    setCaret(c);
    latest.current.current = c;
    const page = pageElement(c.page);
    if (page && page.ownerDocument.activeElement !== page) {
      moving.current = true;
      try {
        page.focus({ preventScroll: true });
      } finally {
        moving.current = false;
      }
    }
    if (speak) say(c);
  }, []);

  useEffect(() => {
    const id = focusItem.current;
    if (id === null) return;
    const el = root.current?.querySelector<HTMLElement>(`[data-id="${CSS.escape(id)}"][data-item-stop]`);
    if (!el) return;
    focusItem.current = null;
    el.focus();
  });

  const pageProps = (index: number): PageKeyProps => ({
    tabbable: index === current.page,
    caret: focused === index && current.page === index ? { x: current.x, y: current.y } : null,
    onFocus: (e) => {
      if (e.target !== e.currentTarget) return;
      setFocused(index);
      if (moving.current) return;
      const c = latest.current.current;
      // A page reached by a click or by Tab from elsewhere takes the caret.
      const at = c.page === index ? c : caretStart(index, latest.current.frames[index] ?? { width: 0, height: 0 });
      setCaret(at);
      latest.current.current = at;
      say(at);
    },
    onBlur: (e) => {
      if (e.target === e.currentTarget) setFocused(null);
    },
    onKeyDown: (e) => {
      if (e.target !== e.currentTarget || e.ctrlKey || e.metaKey || e.altKey) return;
      const { tool: t, frames: f, current: c } = latest.current;
      if (isTab(e)) {
        if (stepFocus(e.currentTarget, e.shiftKey ? -1 : 1)) e.preventDefault();
        return;
      }
      if (isCaretKey(e.key)) {
        e.preventDefault();
        e.stopPropagation();
        const next = moveCaret(c, e.key, e.shiftKey, f);
        goTo(next);
        return;
      }
      if (e.key === 'Enter') {
        e.preventDefault();
        e.stopPropagation();
        if (!t.placesOnPage) {
          latest.current.announce('Choose Text, Date, a mark or a signature to place it here.');
          return;
        }
        const before = new Set(t.state.items.map((item) => item.id));
        t.placeAt(c.page, c.x, c.y);
        const placed = t.state.items.find((item) => !before.has(item.id));
        // New text is typed into at once (its editor takes the focus); anything else is
        // focused for its keys: arrows move it, Alt+arrows resize it.
        if (placed && t.state.editing !== placed.id) {
          focusItem.current = placed.id;
          latest.current.announce(`${itemName(placed)} placed`);
        }
      }
    },
  });

  /** A key on a focused item: its own keys, then Tab along the walk. */
  // Stable, so the item views (memoised) aren't all redrawn at every change.
  const onItemKey = useCallback((item: OverlayItem, e: JSX.TargetedKeyboardEvent<HTMLElement>) => {
    if (e.target !== e.currentTarget) return;
    if (isTab(e)) {
      if (stepFocus(e.currentTarget, e.shiftKey ? -1 : 1)) e.preventDefault();
      return;
    }
    const key = latest.current.tool.keyOnItem(item, e);
    if (!key) return;
    e.preventDefault();
    if (key.kind === 'leave' || key.kind === 'delete') {
      if (key.kind === 'delete') {
        e.stopPropagation();
        latest.current.announce(`${itemName(item)} deleted`);
      }
      // Escape goes on to the tool too, which leaves any armed mode.
      goTo(anchorOf(item), key.kind !== 'delete');
      return;
    }
    e.stopPropagation();
  }, []);

  /** A focused item is the selected one, so the panel shows its properties. */
  const onItemFocus = useCallback((item: OverlayItem) => {
    const t = latest.current.tool;
    if (t.state.selection !== item.id && t.state.editing === null) t.select(item.id);
  }, []);

  return { pageProps, onItemKey, onItemFocus };
}
