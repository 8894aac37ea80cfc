import type { ComponentChildren, JSX } from 'preact';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { renderPage, viewport, type FieldPainting, type PdfPage, type RenderTask } from '../engine/engine';
import {
  bitmapSize,
  boxSize,
  KEEP_MARGIN_PX,
  observerMargin,
  RENDER_MARGIN_PX,
  renderResolution,
  toPagePoint,
} from './pageGeometry';
import { extractRuns } from '../fonts/runs';
import type { PageKeyProps } from './pageKeyboard';
import { PageText } from './PageText';
import './caret.css';
import type { TextRun } from '../types';

/** The drag data type of a signature library entry; its data is the entry's id. */
export const SIG_DRAG_TYPE = 'application/x-sig';

export interface PageViewProps {
  /** The engine's handle of the page. */
  page: PdfPage;
  /** 0-based. */
  index: number;
  /** CSS pixels per page point (zoom × 96/72). */
  scale: number;
  /** CSS cursor name over the overlay. */
  cursor: string;
  /** The page's text runs, once in the view's life, after its first finished render. */
  onRuns: (index: number, runs: TextRun[]) => void;
  /** A primary-button press on the overlay itself, in page points; the event is not consumed. */
  onBlankPointerDown: (press: PointerEvent, index: number, x: number, y: number) => void;
  /** A signature library entry dropped on the page, in page points. */
  onDropSig: (index: number, id: string, x: number, y: number) => void;
  /** The item views of this page, drawn on the overlay in page-box pixels. */
  children?: ComponentChildren;
  /** How far from the visible area the bitmap is kept, in pixels; KEEP_MARGIN_PX unless measuring. */
  keepMargin?: number;
  /** The page's live form fields, drawn under the items; told whether the page is near the view. */
  fields?: (near: boolean) => ComponentChildren;
  /** How the page's drawing shows form fields: 'controls' leaves out those the fields layer shows. */
  paintFields?: FieldPainting;
  /** The document's page count, for the page's name ("Page 2 of 5"). */
  count?: number;
  /** Select mode: a press on a blank part of the page reaches its text, to select it. */
  selecting?: boolean;
  /** The keyboard's part: the placement caret, the Tab stop and the page's keys. */
  keys?: PageKeyProps;
}

/** Releases a canvas's bitmap now rather than whenever the collector runs. */
function dropBitmap(canvas: HTMLCanvasElement): void {
  canvas.width = 0;
  canvas.height = 0;
}

/** The nearest ancestor that scrolls: margins of a window-rooted observer stop at its clip. */
function scrollRoot(el: Element): Element | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const style = getComputedStyle(p);
    if (/(auto|scroll|overlay)/.test(`${style.overflowY} ${style.overflowX}`)) return p;
  }
  return null;
}

/**
 * Watches whether `el` is within `margin` pixels of what its scroll container
 * shows. Without an intersection observer everything counts as near. With
 * `whileShown`, reports made while `el` isn't laid out at all (its tab hidden)
 * are ignored, so the last answer stands until it is shown again.
 */
function useNear(ref: { current: Element | null }, margin: number, whileShown = false): boolean {
  const [near, setNear] = useState(false);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    if (typeof IntersectionObserver === 'undefined') {
      setNear(true);
      return;
    }
    const observer = new IntersectionObserver(
      (entries) => {
        const last = entries[entries.length - 1];
        if (!last) return;
        const box = last.boundingClientRect;
        if (whileShown && box.width === 0 && box.height === 0) return;
        setNear(last.isIntersecting);
      },
      { root: scrollRoot(el), rootMargin: observerMargin(margin) },
    );
    observer.observe(el);
    return () => observer.disconnect();
  }, [margin, whileShown]);
  return near;
}

/**
 * One page of the document at the display scale, with the overlay on which its
 * items are drawn. Renders only while near the visible area, and drops its bitmap
 * when far from it, so a long document costs memory for the pages around the view
 * only; the box keeps its size either way, so the scroll range stays right.
 */
export function PageView(props: PageViewProps) {
  const { page, index, scale, cursor } = props;
  const paintFields = props.paintFields ?? 'file';
  const latest = useRef(props);
  latest.current = props;
  const boxRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const runsReported = useRef(false);
  const alive = useRef(true);

  const frame = useMemo(() => viewport(page, 1), [page]);
  const [imageLeftOut, setImageLeftOut] = useState(false);
  // The text layer waits for the first drawing, so it never slows a page's appearance.
  const [painted, setPainted] = useState(false);
  const visible = useNear(boxRef, RENDER_MARGIN_PX);
  // A hidden tab keeps its bitmaps, so coming back to it shows the pages at once;
  // memory stays bounded per tab by the keep band.
  const kept = useNear(boxRef, Math.max(props.keepMargin ?? KEEP_MARGIN_PX, RENDER_MARGIN_PX), true);

  useEffect(() => {
    // A fresh canvas is 300 × 150; hundreds of pages would hold that for nothing.
    if (canvasRef.current) dropBitmap(canvasRef.current);
    return () => {
      alive.current = false;
      if (canvasRef.current) dropBitmap(canvasRef.current);
    };
  }, []);

  useEffect(() => {
    const canvas = canvasRef.current;
    if (!visible || !canvas) return;
    const r = renderResolution(frame.width, frame.height, scale, window.devicePixelRatio || 1);
    // Rendered aside and copied once finished, so the page on screen only ever
    // shows whole renders: during a zoom the old bitmap stays, stretched.
    const offscreen = document.createElement('canvas');
    let wanted = true;
    let task: RenderTask;
    try {
      const vp = viewport(page, r);
      const size = bitmapSize(vp.width, vp.height);
      offscreen.width = size.width;
      offscreen.height = size.height;
      task = renderPage(page, offscreen, vp, '#ffffff', paintFields);
    } catch {
      dropBitmap(offscreen);
      return;
    }
    task.promise.then(
      () => {
        if (!wanted) {
          dropBitmap(offscreen);
          return;
        }
        canvas.width = offscreen.width;
        canvas.height = offscreen.height;
        canvas.getContext('2d')?.drawImage(offscreen, 0, 0);
        dropBitmap(offscreen);
        // Once seen, the notice stays: a later render may reuse what the first one left out.
        if (task.imagesLeftOut() && alive.current) setImageLeftOut(true);
        if (alive.current) setPainted(true);
        if (!runsReported.current) {
          runsReported.current = true;
          // A page whose text can't be read simply has no runs.
          extractRuns(page).then(
            (runs) => {
              if (alive.current) latest.current.onRuns(latest.current.index, runs);
            },
            () => undefined,
          );
        }
      },
      // Failed and cancelled renders leave the bitmap shown as it was.
      () => dropBitmap(offscreen),
    );
    return () => {
      wanted = false;
      task.cancel();
    };
  }, [visible, scale, page, frame, paintFields]);

  useEffect(() => {
    // The render band lies inside the keep band; the check guards against the two
    // observers reporting in either order.
    if (!kept && !visible && canvasRef.current) dropBitmap(canvasRef.current);
  }, [kept, visible]);

  const pagePoint = (clientX: number, clientY: number) => {
    const box = boxRef.current;
    const rect = box ? box.getBoundingClientRect() : { left: 0, top: 0 };
    return toPagePoint(clientX, clientY, rect, latest.current.scale);
  };

  const onPointerDown = (e: JSX.TargetedPointerEvent<HTMLDivElement>) => {
    // Presses on items and their handles belong to the items.
    if (e.target !== e.currentTarget || e.button !== 0) return;
    const p = pagePoint(e.clientX, e.clientY);
    latest.current.onBlankPointerDown(e, latest.current.index, p.x, p.y);
  };

  const onDragOver = (e: JSX.TargetedDragEvent<HTMLDivElement>) => {
    const data = e.dataTransfer;
    if (!data || !Array.from(data.types).includes(SIG_DRAG_TYPE)) return;
    e.preventDefault();
    data.dropEffect = 'copy';
  };

  const onDrop = (e: JSX.TargetedDragEvent<HTMLDivElement>) => {
    const id = e.dataTransfer?.getData(SIG_DRAG_TYPE) ?? '';
    // Files and other drops go on to the tool.
    if (id === '') return;
    e.preventDefault();
    e.stopPropagation();
    const p = pagePoint(e.clientX, e.clientY);
    latest.current.onDropSig(latest.current.index, id, p.x, p.y);
  };

  // In Select mode presses on the page's text start a selection; the tool still hears of them.
  const onTextPointerDown = (e: JSX.TargetedPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    const p = pagePoint(e.clientX, e.clientY);
    latest.current.onBlankPointerDown(e, latest.current.index, p.x, p.y);
  };

  const box = boxSize(frame.width, frame.height, scale);
  const keys = props.keys;
  return (
    <div
      class={props.selecting ? 'page selecting' : 'page'}
      data-page={index}
      ref={boxRef}
      style={{ width: `${box.width}px`, height: `${box.height}px` }}
      role="region"
      aria-label={`Page ${index + 1} of ${props.count ?? index + 1}`}
      tabIndex={keys ? (keys.tabbable ? 0 : -1) : undefined}
      onKeyDown={keys?.onKeyDown}
      onFocus={keys?.onFocus}
      onBlur={keys?.onBlur}
      onDragEnter={onDragOver}
      onDragOver={onDragOver}
      onDrop={onDrop}
    >
      <canvas ref={canvasRef} aria-hidden="true" />
      <PageText page={page} scale={scale} ready={painted} onPointerDown={onTextPointerDown} />
      <div class="overlay" style={{ cursor }} onPointerDown={onPointerDown}>
        {props.fields?.(visible)}
        {props.children}
        {keys?.caret && <PageCaret x={keys.caret.x * scale} y={keys.caret.y * scale} />}
      </div>
      <div class="pageno" aria-hidden="true">
        {index + 1}
      </div>
      {imageLeftOut && (
        <div class="pagenote" role="status">
          An image on page {index + 1} is too large to show.
        </div>
      )}
    </div>
  );
}

/** The keyboard caret's cross-hair, kept in view as it moves. */
function PageCaret({ x, y }: { x: number; y: number }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    ref.current?.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
  }, [x, y]);
  return <div class="caret" ref={ref} aria-hidden="true" style={{ left: `${x}px`, top: `${y}px` }} />;
}
