// Yes-or-no questions in the app's own dialog, with buttons that say what they do ("Save
// anyway", "Remove") beside Cancel. The web view's confirm box is never used: it is titled with
// the page's address, light in a dark app, and says only OK.
import { questions, type QuestionQueue } from './questions';

export interface Confirmation {
  /** The dialog's class, so each kind of question can be told apart. */
  class: string;
  /** What is asked, in sentences; the last one (the question) is the dialog's title. */
  message: string;
  /** The word of the button that goes ahead. */
  yes: string;
  /** The word of the button that doesn't; Escape answers with it too. */
  no?: string;
  /** The button focused on opening (Enter chooses it): the safe one unless said otherwise. */
  focus?: 'yes' | 'no';
}

/**
 * A message's question and what leads to it: "Saving will rewrite this file. Save anyway?"
 * is titled "Save anyway?" with the sentence before it as the detail. A message of one
 * sentence is all title.
 */
export function splitQuestion(message: string): { title: string; detail?: string } {
  const text = message.trim();
  const cut = text.lastIndexOf('. ');
  if (cut < 0 || !text.endsWith('?')) return { title: text };
  return { title: text.slice(cut + 2), detail: text.slice(0, cut + 1) };
}

/** Asks; true when the user chose to go ahead. */
export async function confirmAsk(confirmation: Confirmation, queue: Pick<QuestionQueue, 'ask'> = questions): Promise<boolean> {
  const { title, detail } = splitQuestion(confirmation.message);
  const answer = await queue.ask({
    class: confirmation.class,
    title,
    ...(detail ? { detail } : {}),
    buttons: [
      { id: 'no', label: confirmation.no ?? 'Cancel', class: 'cancel' },
      { id: 'yes', label: confirmation.yes, class: 'yes', primary: true },
    ],
    focus: confirmation.focus ?? 'no',
    cancel: 'no',
  });
  return answer === 'yes';
}

/** A save that would break or rewrite a signature: "Save anyway" or "Cancel". */
export function askSaveAnyway(message: string, queue?: Pick<QuestionQueue, 'ask'>): Promise<boolean> {
  return confirmAsk({ class: 'saveask', message, yes: 'Save anyway' }, queue);
}

/** Removing a signature from the library: "Remove" or "Cancel". */
export function askRemove(message: string, queue?: Pick<QuestionQueue, 'ask'>): Promise<boolean> {
  return confirmAsk({ class: 'removeask', message, yes: 'Remove' }, queue);
}

/** Restarting into an update while tabs have unsaved changes: "Restart anyway" or "Cancel". */
export function askRestart(message: string, queue?: Pick<QuestionQueue, 'ask'>): Promise<boolean> {
  return confirmAsk({ class: 'restartask', message, yes: 'Restart anyway' }, queue);
}
