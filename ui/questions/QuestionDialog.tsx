// The app's own modal question: a name, a sentence, and buttons. The focus goes in on
// opening (to the question's chosen button) and back where it was on closing; Tab stays
// inside, Escape answers with the question's cancel.
import type { JSX } from 'preact';
import { useEffect, useId, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { Question, QuestionQueue } from './questions';
import './questions.css';

export interface QuestionDialogProps {
  question: Question;
  onAnswer: (id: string) => void;
}

export function QuestionDialog({ question, onAnswer }: QuestionDialogProps) {
  const id = useId();
  const root = useRef<HTMLDivElement>(null);

  useLayoutEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const buttons = [...(root.current?.querySelectorAll<HTMLButtonElement>('button') ?? [])];
    buttons.find((b) => b.dataset.answer === question.focus)?.focus();
    return () => {
      // Back where it was, unless that went away meanwhile.
      if (before?.isConnected) before.focus();
    };
  }, [question]);

  const onKeyDown = (event: JSX.TargetedKeyboardEvent<HTMLDivElement>) => {
    // Keys typed here answer the question; none reaches the tabs or tools behind it.
    event.stopPropagation();
    if (event.key === 'Escape') {
      event.preventDefault();
      onAnswer(question.cancel);
    } else if (event.key === 'Tab' || event.code === 'Tab') {
      const list = [...event.currentTarget.querySelectorAll<HTMLElement>('button')];
      const at = list.indexOf(event.target as HTMLElement);
      const back = event.shiftKey || event.key === 'Unidentified';
      const next = list[(at + (back ? -1 : 1) + list.length) % list.length];
      event.preventDefault();
      next?.focus();
    }
  };

  return (
    <div class="questionback">
      <div
        ref={root}
        class={`question ${question.class}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={`${id}-title`}
        aria-describedby={question.detail ? `${id}-detail` : undefined}
        onKeyDown={onKeyDown}
      >
        <h2 id={`${id}-title`}>{question.title}</h2>
        {question.detail && <p id={`${id}-detail`}>{question.detail}</p>}
        <div class="buttons">
          {question.buttons.map((b) => (
            <button
              key={b.id}
              type="button"
              data-answer={b.id}
              class={[b.primary ? 'primary' : 'ghost', b.class].filter(Boolean).join(' ')}
              onClick={() => onAnswer(b.id)}
            >
              {b.label}
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}

/** Shows the queue's current question, if any; mounted once, by the tab shell. */
export function QuestionHost({ queue }: { queue: QuestionQueue }) {
  const [, redraw] = useState(0);
  useEffect(() => queue.subscribe(() => redraw((n) => n + 1)), [queue]);
  const question = queue.current;
  // Keyed by the question, so the next one in line gets its own focus and return.
  return question ? <QuestionDialog key={question} question={question} onAnswer={(id) => queue.answer(id)} /> : null;
}
