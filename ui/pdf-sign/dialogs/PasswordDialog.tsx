// A question for a password, in the page: a masked field, OK and Cancel. It is modal over
// the tool it belongs to (its tab), and keeps what is typed out of any state: the field's
// value goes to `onSubmit` and is cleared at once.
import type { JSX } from 'preact';
import { useEffect, useId, useRef } from 'preact/hooks';
import { useFocusReturn } from '../../dialogFocus';
import './dialogs.css';

export interface PasswordDialogProps {
  /** The question, shown as the field's label. */
  label: string;
  onSubmit: (password: string) => void;
  onCancel: () => void;
  /** A class of its own beside `pwdialog`, for a dialog that asks something else (`certpw`). */
  class?: string;
}

/** The elements Tab moves between inside the dialog. */
function focusables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>('input, button:not([disabled])')];
}

export function PasswordDialog({ label, onSubmit, onCancel, class: extra }: PasswordDialogProps) {
  const id = useId();
  const field = useRef<HTMLInputElement>(null);
  useFocusReturn();

  // Asked again (a wrong password): the field is empty and takes the focus.
  useEffect(() => {
    field.current?.focus();
  }, [label]);

  const submit = (event: JSX.TargetedEvent<HTMLFormElement>) => {
    event.preventDefault();
    const input = field.current;
    const password = input?.value ?? '';
    if (input) input.value = '';
    onSubmit(password);
  };

  const onKeyDown = (event: JSX.TargetedKeyboardEvent<HTMLFormElement>) => {
    // Keys typed here answer the question; none reaches the tool behind it.
    event.stopPropagation();
    if (event.key === 'Escape') {
      event.preventDefault();
      onCancel();
    } else if (event.key === 'Tab') {
      // The focus stays in the dialog while it is open.
      const list = focusables(event.currentTarget);
      const at = list.indexOf(event.target as HTMLElement);
      const next = list[(at + (event.shiftKey ? -1 : 1) + list.length) % list.length];
      if (next) {
        event.preventDefault();
        next.focus();
      }
    }
  };

  return (
    <div class="modal">
      <form
        class={extra ? `pwdialog ${extra}` : 'pwdialog'}
        role="dialog"
        aria-modal="true"
        aria-labelledby={`${id}-label`}
        onSubmit={submit}
        onKeyDown={onKeyDown}
      >
        <label id={`${id}-label`} for={`${id}-field`}>
          {label}
        </label>
        <input ref={field} id={`${id}-field`} type="password" autocomplete="off" spellcheck={false} />
        <div class="buttons">
          <button type="button" class="ghost" onClick={onCancel}>
            Cancel
          </button>
          <button type="submit" class="primary">
            OK
          </button>
        </div>
      </form>
    </div>
  );
}
