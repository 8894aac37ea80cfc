// The tool's keyboard table: which key does what, decided without touching the DOM.
import type { MarkShape } from './types';

/** The facts about a key press that the table looks at. */
export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

/** The state the table depends on. */
export interface KeyContext {
  /** The key was typed in an input, select, text area or editable content. */
  inField: boolean;
  /**
   * The key was typed on a control that Enter and Space activate (a button, a library
   * tile): those two keys are the control's. Absent means no.
   */
  onControl?: boolean;
  /** Kind of the selected item, or null when nothing (existing) is selected. */
  selected: 'text' | 'image' | null;
}

export type KeyAction =
  | { kind: 'save' }
  | { kind: 'open' }
  | { kind: 'undo' }
  | { kind: 'redo' }
  | { kind: 'escape' }
  | { kind: 'mode'; mode: 'text' | 'select' | 'date' }
  | { kind: 'mark'; mark: MarkShape }
  | { kind: 'delete' }
  | { kind: 'edit' }
  | { kind: 'move'; dx: number; dy: number };

/** What a key does, and whether its default is suppressed; null for keys the tool ignores. */
export interface KeyResult {
  action: KeyAction;
  preventDefault: boolean;
}

const arrows: Record<string, [number, number]> = {
  ArrowLeft: [-1, 0],
  ArrowRight: [1, 0],
  ArrowUp: [0, -1],
  ArrowDown: [0, 1],
};

const markKeys: Record<string, MarkShape> = { k: 'check', x: 'cross', o: 'dot' };

export function keyAction(press: KeyPress, context: KeyContext): KeyResult | null {
  const ctrl = press.ctrlKey || press.metaKey;
  const letter = press.key.length === 1 ? press.key.toLowerCase() : '';
  if (ctrl && letter === 's') return { action: { kind: 'save' }, preventDefault: true };
  if (ctrl && letter === 'o') return { action: { kind: 'open' }, preventDefault: true };
  if (context.inField) return null;
  if (ctrl && letter === 'z') return { action: { kind: press.shiftKey ? 'redo' : 'undo' }, preventDefault: true };
  if (ctrl && letter === 'y') return { action: { kind: 'redo' }, preventDefault: true };
  if (ctrl || press.altKey) return null;
  if (context.onControl && (press.key === 'Enter' || press.key === ' ')) return null;

  if (press.key === 'Escape') return { action: { kind: 'escape' }, preventDefault: false };
  if (letter === 't') return { action: { kind: 'mode', mode: 'text' }, preventDefault: false };
  if (letter === 'v') return { action: { kind: 'mode', mode: 'select' }, preventDefault: false };
  if (letter === 'd') return { action: { kind: 'mode', mode: 'date' }, preventDefault: false };
  const mark = markKeys[letter];
  if (mark) return { action: { kind: 'mark', mark }, preventDefault: false };
  if (context.selected === null) return null;
  if (press.key === 'Delete' || press.key === 'Backspace') return { action: { kind: 'delete' }, preventDefault: false };
  if (press.key === 'Enter') {
    return context.selected === 'text' ? { action: { kind: 'edit' }, preventDefault: true } : null;
  }
  const arrow = arrows[press.key];
  if (arrow) {
    const n = press.shiftKey ? 10 : 1;
    return { action: { kind: 'move', dx: arrow[0] * n, dy: arrow[1] * n }, preventDefault: true };
  }
  return null;
}

/**
 * True when Enter and Space typed at this target activate it: buttons, and elements that
 * say they are buttons (the library's tiles).
 */
export function isControlTarget(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).closest !== 'function') return false;
  return (target as Element).closest('button, a[href], summary, [role="button"], [role="checkbox"], [role="tab"]') !== null;
}

/** True when a key typed at this target belongs to a field rather than to the tool. */
export function isFieldTarget(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).tagName !== 'string') return false;
  const element = target as HTMLElement;
  if (element.isContentEditable) return true;
  // Engines without isContentEditable (test DOMs) still carry the attribute.
  if (element.isContentEditable === undefined) {
    const host = element.closest('[contenteditable]');
    if (host && host.getAttribute('contenteditable') !== 'false') return true;
  }
  const tag = element.tagName.toLowerCase();
  return tag === 'input' || tag === 'select' || tag === 'textarea';
}
