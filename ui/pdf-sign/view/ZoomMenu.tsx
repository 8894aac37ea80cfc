// The zoom value between "−" and "+", which opens the zoom menu: the two fit modes, then
// fixed zooms from 50% to 400%. The menu closes on a choice, Escape, or a press elsewhere.
import type { JSX } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { ZOOM_PRESETS, zoomLabel, type ZoomMode } from './zoom';

export interface ZoomMenuProps {
  zoom: number;
  mode: ZoomMode;
  onMode: (mode: 'width' | 'page') => void;
  onZoom: (zoom: number) => void;
}

const fitChoices: ReadonlyArray<{ mode: 'width' | 'page'; label: string }> = [
  { mode: 'width', label: 'Fit width' },
  { mode: 'page', label: 'Fit page' },
];

export function ZoomMenu({ zoom, mode, onMode, onZoom }: ZoomMenuProps) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (!open) return;
    // The checked entry (or the first) takes the focus, so arrows and Enter work at once.
    const menu = root.current?.querySelector('[role="menu"]');
    (menu?.querySelector<HTMLElement>('[aria-checked="true"]') ?? menu?.querySelector<HTMLElement>('button'))?.focus();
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
    // Keys in the menu are the menu's: none reaches the tool (its letters choose modes).
    event.stopPropagation();
    if (event.key === 'Escape') {
      event.preventDefault();
      close();
    } else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      const items = [...event.currentTarget.querySelectorAll<HTMLElement>('button')];
      const at = items.indexOf(event.target as HTMLElement);
      items[(at + (event.key === 'ArrowDown' ? 1 : -1) + items.length) % items.length]?.focus();
    }
  };

  return (
    <div class="zoommenu" ref={root}>
      <button
        ref={button}
        type="button"
        class="ghost pct"
        title="Zoom"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        {zoomLabel(zoom)}
      </button>
      {open && (
        <div class="menu" role="menu" aria-label="Zoom" onKeyDown={onKeyDown}>
          {fitChoices.map((c) => (
            <button key={c.mode} type="button" role="menuitemradio" aria-checked={mode === c.mode} data-zoom={c.mode} onClick={() => choose(() => onMode(c.mode))}>
              {c.label}
            </button>
          ))}
          <div class="sep" role="separator" />
          {ZOOM_PRESETS.map((z) => (
            <button
              key={z}
              type="button"
              role="menuitemradio"
              aria-checked={mode === 'fixed' && Math.abs(zoom - z) < 1e-9}
              data-zoom={z}
              onClick={() => choose(() => onZoom(z))}
            >
              {zoomLabel(z)}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
