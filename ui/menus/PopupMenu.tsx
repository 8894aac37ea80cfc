// A button that opens a menu below it: the tab list's "▾" and the zoom value share it. On
// opening, the current entry (or the first) takes the focus; the arrows move between entries,
// Escape and a choice close the menu with the focus back on the button, and a press anywhere
// else closes it as it is.
import type { ComponentChildren, JSX } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';

export interface PopupMenuProps {
  /** The class of the whole (button and menu). */
  class: string;
  buttonClass: string;
  buttonTitle: string;
  buttonLabel: ComponentChildren;
  buttonDisabled?: boolean;
  /** The menu's accessible name. */
  menuLabel: string;
  /** Selects the entry that takes the focus on opening; the first entry when none matches. */
  current: string;
  /** Every key typed in the menu stays there (a tool behind it takes letters as commands); otherwise only Escape does. */
  keepKeys?: boolean;
  /** The entries; `choose` runs the choice, then closes the menu. */
  children: (choose: (act: () => void) => void) => ComponentChildren;
}

export function PopupMenu(props: PopupMenuProps) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (!open) return;
    const menu = root.current?.querySelector('[role="menu"]');
    (menu?.querySelector<HTMLElement>(props.current) ?? menu?.querySelector<HTMLElement>('button'))?.focus();
    const onPress = (event: PointerEvent) => {
      if (!(event.target instanceof Node) || !root.current?.contains(event.target)) setOpen(false);
    };
    window.addEventListener('pointerdown', onPress, true);
    return () => window.removeEventListener('pointerdown', onPress, true);
  }, [open]);

  const close = () => {
    setOpen(false);
    button.current?.focus();
  };
  const choose = (act: () => void) => {
    act();
    close();
  };

  const onKeyDown = (event: JSX.TargetedKeyboardEvent<HTMLDivElement>) => {
    if (props.keepKeys) event.stopPropagation();
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      close();
    } else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      const items = [...event.currentTarget.querySelectorAll<HTMLElement>('button')];
      const at = items.indexOf(event.target as HTMLElement);
      items[(at + (event.key === 'ArrowDown' ? 1 : -1) + items.length) % items.length]?.focus();
    }
  };

  return (
    <div class={props.class} ref={root}>
      <button
        ref={button}
        type="button"
        class={props.buttonClass}
        title={props.buttonTitle}
        aria-haspopup="menu"
        aria-expanded={open}
        disabled={props.buttonDisabled}
        onClick={() => setOpen(!open)}
      >
        {props.buttonLabel}
      </button>
      {open && (
        <div class="menu" role="menu" aria-label={props.menuLabel} onKeyDown={onKeyDown}>
          {props.children(choose)}
        </div>
      )}
    </div>
  );
}
