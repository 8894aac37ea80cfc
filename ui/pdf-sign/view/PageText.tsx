// The page's text as transparent, selectable text over its drawing: what a screen reader reads
// of the page, and what the user selects and copies. Laid out once the page's first render has
// finished, so it never delays the drawing; a zoom only changes its scale.
import type { JSX } from 'preact';
import { useEffect, useMemo, useRef } from 'preact/hooks';
import { renderTextLayer, viewport, type PdfPage } from '../engine/engine';
import './textLayer.css';

export interface PageTextProps {
  page: PdfPage;
  /** CSS pixels per page point. */
  scale: number;
  /** The page has been drawn once: its text may be laid out now. */
  ready: boolean;
  /** A press on the text that is not the start of a selection the user wants (another mode's click). */
  onPointerDown?: (e: JSX.TargetedPointerEvent<HTMLDivElement>) => void;
}

export function PageText({ page, scale, ready, onPointerDown }: PageTextProps) {
  const ref = useRef<HTMLDivElement>(null);
  const frame = useMemo(() => viewport(page, 1), [page]);

  useEffect(() => {
    const container = ref.current;
    if (!ready || !container) return;
    let task;
    try {
      task = renderTextLayer(page, container, frame);
    } catch {
      return;
    }
    // A page whose text can't be read is simply silent.
    task.promise.catch(() => undefined);
    return () => {
      task.cancel();
      container.replaceChildren();
    };
  }, [ready, page, frame]);

  return <div class="textLayer" ref={ref} style={{ '--total-scale-factor': String(scale) }} onPointerDown={onPointerDown} />;
}
