// The "▾" button at the end of the tab strip: a list of every open tab (its name, and a dot
// while unsaved), to switch to one however far the strip has scrolled.
import type { JSX } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import type { TabRecord } from './tabs';

export interface TabListProps {
  tabs: readonly TabRecord[];
  active: string;
  onChoose: (id: string) => void;
}

export function TabList({ tabs, active, onChoose }: TabListProps) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (!open) return;
    const menu = root.current?.querySelector('[role="menu"]');
    (menu?.querySelector<HTMLElement>('[aria-current="true"]') ?? menu?.querySelector<HTMLElement>('button'))?.focus();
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

  const onKeyDown = (event: JSX.TargetedKeyboardEvent<HTMLDivElement>) => {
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
    <div class="tablist" ref={root}>
      <button
        ref={button}
        type="button"
        class="tab listbutton"
        title="All tabs"
        aria-haspopup="menu"
        aria-expanded={open}
        disabled={tabs.length === 0}
        onClick={() => setOpen(!open)}
      >
        ▾
      </button>
      {open && (
        <div class="menu" role="menu" aria-label="Open tabs" onKeyDown={onKeyDown}>
          {tabs.map((tab) => (
            <button
              key={tab.id}
              type="button"
              role="menuitem"
              data-tab-entry={tab.id}
              aria-current={tab.id === active}
              title={tab.title}
              onClick={() => {
                onChoose(tab.id);
                close();
              }}
            >
              <span class="name">{tab.title}</span>
              {tab.dirty && <span class="dot" title="Unsaved changes" />}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
