// The check, cross and dot tools of the sidebar's "Add" row: each arms its mark, and a click
// on a page then places it.
import type { Mode } from '../document/document';
import type { MarkShape } from '../types';
import { MARK_KEYS, MARK_LABELS, MARK_SHAPES, markPaths } from './marks';
import './marks.css';

function MarkIcon({ mark }: { mark: MarkShape }) {
  return (
    <svg width="14" height="14" viewBox="0 0 1 1" aria-hidden="true">
      {markPaths(mark).map((p, i) =>
        p.fill ? <path key={i} d={p.d} fill="currentColor" /> : <path key={i} d={p.d} fill="none" stroke="currentColor" stroke-width={p.width} stroke-linecap="round" stroke-linejoin="round" />,
      )}
    </svg>
  );
}

export function MarkButtons({ mode, onMode }: { mode: Mode; onMode: (mode: Mode) => void }) {
  return (
    <>
      {MARK_SHAPES.map((mark) => (
        <button
          type="button"
          key={mark}
          class={mode.kind === 'mark' && mode.mark === mark ? 'ghost mode mark active' : 'ghost mode mark'}
          data-mark={mark}
          title={`${MARK_LABELS[mark]}: click a box on the page`}
          role="radio"
          aria-checked={mode.kind === 'mark' && mode.mark === mark}
          aria-label={MARK_LABELS[mark]}
          aria-keyshortcuts={MARK_KEYS[mark]}
          tabIndex={mode.kind === 'mark' && mode.mark === mark ? 0 : -1}
          onClick={() => onMode({ kind: 'mark', mark })}
        >
          <MarkIcon mark={mark} /> {MARK_LABELS[mark]} <span class="kbd" aria-hidden="true">{MARK_KEYS[mark]}</span>
        </button>
      ))}
    </>
  );
}
