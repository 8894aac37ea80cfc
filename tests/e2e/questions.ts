// The app's own yes-or-no questions (save anyway, remove, restart) as the end-to-end tests
// meet them: a modal dialog in the page, never the web view's confirm box.
import { waitFor, type AppSession } from './app';

/** The whole message of the question of this kind once it shows: the sentence leading to it, then the question. */
export function askedQuestion(app: AppSession, kind: string, timeoutMs = 20_000): Promise<string> {
  return waitFor(
    () =>
      app.execute<string | null>(`const q = document.querySelector('.question.${kind}[role="dialog"]');
        if (!q || q.dataset.answered) return null;
        const detail = q.querySelector('p');
        return (detail ? detail.textContent + ' ' : '') + q.querySelector('h2').textContent;`),
    `the ${kind} question`,
    timeoutMs,
  );
}

/**
 * Chooses the question's go-ahead button or its Cancel, and waits for the question to go
 * (unless the answer ends the program).
 */
export async function answerQuestion(app: AppSession, kind: string, yes: boolean, wait = true): Promise<void> {
  await askedQuestion(app, kind);
  const choose = app.execute(`const q = document.querySelector('.question.${kind}'); q.dataset.answered = '1';
    setTimeout(() => q.querySelector('button[data-answer="${yes ? 'yes' : 'no'}"]').click(), 0);`);
  // An answer that ends the program can take the reply to the click with it.
  if (!wait) {
    await choose.catch(() => undefined);
    return;
  }
  await choose;
  await waitFor(async () => !(await app.execute<boolean>(`return !!document.querySelector('.question.${kind}[data-answered]')`)), `the ${kind} answer to be taken`);
}
