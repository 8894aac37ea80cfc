// The questions asked before unsaved work is closed, and what each answer does. Plain logic
// over the tab shell's operations, so every answer's path can be followed without a page.
import type { Question } from './questions/questions';
import type { TabRecord } from './tabs';

/** What closing needs from the tab shell. */
export interface ClosingShell {
  /** The open tabs as they are now. */
  tabs(): readonly TabRecord[];
  activate(id: string): void;
  /** Removes the tab without asking. */
  remove(id: string): void;
  /** Saves the tab as Ctrl+S would; true once it holds nothing unsaved. */
  save(id: string): Promise<boolean>;
  ask(question: Question): Promise<string>;
}

/** Save changes to one document: Save (focused), Don't Save, Cancel. */
export function closeTabQuestion(name: string): Question {
  return {
    class: 'closeask',
    title: `Save changes to ${name} before closing?`,
    detail: "Your changes will be lost if you don't save them.",
    buttons: [
      { id: 'discard', label: "Don't Save", class: 'discard' },
      { id: 'cancel', label: 'Cancel', class: 'cancel' },
      { id: 'save', label: 'Save', class: 'save', primary: true },
    ],
    focus: 'save',
    cancel: 'cancel',
  };
}

/** The window's question when several documents hold unsaved changes, naming them. */
export function closeWindowQuestion(names: readonly string[]): Question {
  return {
    class: 'closeask',
    title: `${names.length} documents have unsaved changes: ${names.join(', ')}`,
    detail: 'Review them one by one to choose which to save, or close and lose every change.',
    buttons: [
      { id: 'discard', label: 'Close Without Saving', class: 'discard' },
      { id: 'cancel', label: 'Cancel', class: 'cancel' },
      { id: 'review', label: 'Review…', class: 'review', primary: true },
    ],
    focus: 'review',
    cancel: 'cancel',
  };
}

/**
 * Asks about one unsaved tab (shown first, so the user sees what is asked about) and acts on
 * the answer: 'closed' when it may go (saved, or its changes given up), 'kept' otherwise.
 * The tab itself is not removed here.
 */
async function decideTab(shell: ClosingShell, tab: TabRecord): Promise<'closed' | 'kept'> {
  shell.activate(tab.id);
  const answer = await shell.ask(closeTabQuestion(tab.title));
  if (answer === 'discard') return 'closed';
  if (answer !== 'save') return 'kept';
  // A failed or cancelled save keeps the tab: its message is the tool's to show.
  return (await shell.save(tab.id)) ? 'closed' : 'kept';
}

/** Closes a tab, asking first when it holds unsaved changes. True when it closed. */
export async function closeTab(shell: ClosingShell, id: string): Promise<boolean> {
  const tab = shell.tabs().find((t) => t.id === id);
  if (!tab) return false;
  if (tab.dirty && (await decideTab(shell, tab)) === 'kept') return false;
  shell.remove(id);
  return true;
}

/**
 * The window's close request: true lets it close. One unsaved document gets its own
 * question; several are named, then reviewed one by one or all given up at once. A tab
 * reviewed and closed stays closed even when a later one cancels.
 */
export async function closeWindow(shell: ClosingShell): Promise<boolean> {
  const unsaved = shell.tabs().filter((t) => t.dirty);
  if (unsaved.length === 0) return true;
  if (unsaved.length > 1) {
    const answer = await shell.ask(closeWindowQuestion(unsaved.map((t) => t.title)));
    if (answer === 'discard') return true;
    if (answer !== 'review') return false;
  }
  for (const tab of unsaved) {
    // It may have been saved or closed while an earlier question was open.
    const now = shell.tabs().find((t) => t.id === tab.id);
    if (!now?.dirty) continue;
    if ((await decideTab(shell, now)) === 'kept') return false;
    shell.remove(now.id);
  }
  return true;
}
