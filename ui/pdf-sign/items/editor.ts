// The text editor's rules: which keys end an edit, what text a commit gets, where the caret
// goes. The editor is a text item's own content element made editable as plain text.

/** The facts about a key press in the editor that decide what it does. */
export interface EditorKey {
  key: string;
  shiftKey: boolean;
  /** Keys that pick characters in an input method belong to it. */
  isComposing?: boolean;
}

/** True for the keys that end an edit: Escape (which keeps what was typed) and Enter without Shift. */
export function endsEdit(press: EditorKey): boolean {
  if (press.isComposing) return false;
  return press.key === 'Escape' || (press.key === 'Enter' && !press.shiftKey);
}

/**
 * The text a commit gets from what the editor shows: line feeds only, and one trailing line
 * feed removed, as the editor keeps a last line break for the caret to stand on.
 */
export function committedText(shown: string): string {
  const text = shown.replace(/\r\n?/g, '\n');
  return text.endsWith('\n') ? text.slice(0, -1) : text;
}

/** The editor's text as the user sees it; `innerText` turns its line breaks into line feeds. */
export function shownText(element: HTMLElement): string {
  // Without layout (test DOMs) there is no innerText; the raw text is all there is.
  return typeof element.innerText === 'string' ? element.innerText : (element.textContent ?? '');
}

/** Puts the caret after the last character of the element. */
export function caretToEnd(element: HTMLElement): void {
  const selection = element.ownerDocument.defaultView?.getSelection();
  if (!selection) return;
  const range = element.ownerDocument.createRange();
  range.selectNodeContents(element);
  range.collapse(false);
  selection.removeAllRanges();
  selection.addRange(range);
}

/** Inserts pasted data as plain text at the caret: the formatting of the source is dropped. */
export function pastePlainText(event: ClipboardEvent): void {
  event.preventDefault();
  const text = event.clipboardData?.getData('text/plain') ?? '';
  if (text === '') return;
  // The editing command keeps the editor's own undo history, which a direct DOM change would break.
  document.execCommand('insertText', false, text);
}

/**
 * Marks a part of the page that styles the item being typed (the text panel): the focus
 * moving there from the editor doesn't end the edit.
 */
export const KEEPS_EDIT_ATTRIBUTE = 'data-keeps-edit';

/** True when the focus going to this target leaves the edit under way open. */
export function keepsEdit(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).closest !== 'function') return false;
  return (target as Element).closest(`[${KEEPS_EDIT_ATTRIBUTE}]`) !== null;
}

/**
 * True while an editor holds work that is not in the item list yet: text that differs from
 * the item's. A new item (empty until its first commit) counts only once it holds more than
 * white space, as committing blank text leaves nothing behind.
 */
export function holdsUnsavedText(committed: string, typed: string): boolean {
  if (committed === '') return typed.trim() !== '';
  return typed !== committed;
}

/** Gives the focus back to the editor under `root`, if an edit is under way, with the caret at the end. */
export function refocusEditor(root: ParentNode | null): void {
  const editor = root?.querySelector<HTMLElement>('.item.editing .content');
  if (!editor) return;
  editor.focus();
  caretToEnd(editor);
}
