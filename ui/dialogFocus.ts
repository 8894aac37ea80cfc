// Modal dialogs in the page: the focus goes in when one opens, stays inside while it is open,
// and goes back where it was when it closes.
import { useLayoutEffect } from 'preact/hooks';

const FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/**
 * Remembers what had the focus when the dialog opened and gives it back when the dialog
 * closes, if it is still there; otherwise the focus is left where closing put it.
 */
export function useFocusReturn(): void {
  useLayoutEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    return () => {
      if (before && before.isConnected) before.focus({ preventScroll: true });
    };
  }, []);
}

/** Keeps Tab and Shift+Tab inside `root`: past its last control to its first, and back. */
export function trapTab(e: KeyboardEvent, root: HTMLElement): void {
  if (e.key !== 'Tab' && e.code !== 'Tab') return;
  const list = Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((el) => el.getClientRects().length > 0);
  if (list.length === 0) {
    e.preventDefault();
    return;
  }
  const at = list.indexOf(document.activeElement as HTMLElement);
  const next = list[(at + (e.shiftKey ? -1 : 1) + list.length) % list.length];
  if (at === -1 || (!e.shiftKey && at === list.length - 1) || (e.shiftKey && at === 0)) {
    e.preventDefault();
    (at === -1 ? list[0] : next)?.focus();
  }
}
