// Questions the app asks in its own style, one at a time, in a modal dialog over the whole
// window (QuestionDialog). Anyone may ask; the answer is the id of the button chosen. A
// question asked while another is open waits for its turn.

export interface QuestionButton {
  /** What `ask` resolves with when this button is chosen. */
  id: string;
  label: string;
  /** Classes of the button beside its look ('primary' or 'ghost'). */
  class?: string;
  /** Drawn as the main action. */
  primary?: boolean;
}

export interface Question {
  /** The dialog's own class, so each kind of question can be told apart (`closeask`). */
  class: string;
  /** The question itself: the dialog's name. */
  title: string;
  /** A sentence under the question. */
  detail?: string;
  /** In the order shown, left to right. */
  buttons: readonly QuestionButton[];
  /** The button that has the focus on opening (Enter chooses it). */
  focus: string;
  /** The answer Escape gives. */
  cancel: string;
}

interface Pending {
  question: Question;
  answer: (id: string) => void;
}

/** The questions waiting to be asked, the first shown. */
export class QuestionQueue {
  private waiting: Pending[] = [];
  private readonly listeners = new Set<() => void>();

  /** The question on screen, if any. */
  get current(): Question | null {
    return this.waiting[0]?.question ?? null;
  }

  ask(question: Question): Promise<string> {
    return new Promise((resolve) => {
      this.waiting = [...this.waiting, { question, answer: resolve }];
      this.changed();
    });
  }

  /** The shown question's answer; an id that isn't one of its buttons counts as its cancel. */
  answer(id: string): void {
    const [first, ...rest] = this.waiting;
    if (!first) return;
    this.waiting = rest;
    const known = first.question.buttons.some((b) => b.id === id);
    first.answer(known ? id : first.question.cancel);
    this.changed();
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private changed(): void {
    for (const listener of [...this.listeners]) listener();
  }
}

/** The page's one queue, shown by the tab shell. */
export const questions = new QuestionQueue();

/** Asks a question in the app's own dialog; resolves with the id of the button chosen. */
export function ask(question: Question): Promise<string> {
  return questions.ask(question);
}
