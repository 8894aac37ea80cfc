// The zoom value between "−" and "+", which opens the zoom menu: the two fit modes, then
// fixed zooms from 50% to 400%. The menu closes on a choice, Escape, or a press elsewhere.
import { PopupMenu } from '../../menus/PopupMenu';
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
  return (
    // Keys in the menu are the menu's: none reaches the tool (its letters choose modes). The
    // checked entry takes the focus, so arrows and Enter work at once.
    <PopupMenu class="zoommenu" buttonClass="ghost pct" buttonTitle="Zoom" buttonLabel={zoomLabel(zoom)} menuLabel="Zoom" current='[aria-checked="true"]' keepKeys>
      {(choose) => (
        <>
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
        </>
      )}
    </PopupMenu>
  );
}
