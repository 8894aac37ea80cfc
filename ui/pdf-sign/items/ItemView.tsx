// The views of items on a page's overlay: text (which is also its own editor) and images,
// with the grip, the delete button and an image's resize handle. Positions are page points
// times the display scale, in pixels from the page box's top-left corner.
import type { JSX } from 'preact';
import { memo } from 'preact/compat';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { documentFaceLook, useDocumentFace, type DocumentFonts } from '../fonts/documentFont';
import { measureFont, unresolvedFont, watchResolvedFont, type FontLook } from '../fonts/fonts';
import { PENDING_PICTURE } from '../signatures/entry';
import { faceById, loadFace } from '../signatures/faces';
import { inkPaths } from '../signatures/ink';
import type { ImageItem, MarkItem, OverlayItem, TextItem, TypedName } from '../types';
import { markPaths } from './marks';
import type { Grab } from './drag';
import { keyAction } from '../keys';
import { caretToEnd, committedText, endsEdit, keepsEdit, pastePlainText, shownText } from './editor';
import { lineHeight, textTop } from './geometry';
import { itemName } from './itemKeys';
import { ITEM_STOP_ATTR } from '../view/focusWalk';
import './items.css';

export interface ItemViewProps {
  item: OverlayItem;
  /** Pixels per point. */
  scale: number;
  selected: boolean;
  editing: boolean;
  onPointerDown: (press: PointerEvent, item: OverlayItem, grab: Grab) => void;
  onDoubleClick: (item: OverlayItem) => void;
  onTextCommit: (item: OverlayItem, text: string) => void;
  /**
   * The focus went from the editor to a control that styles the item being typed (the text
   * panel): the text so far is kept, and the edit goes on.
   */
  onTextHold?: (item: OverlayItem, text: string) => void;
  /** What the editor holds, after each change of it (what is typed is unsaved work). */
  onTextInput?: (item: OverlayItem, text: string) => void;
  onDelete: (item: OverlayItem) => void;
  /** The document's own fonts, for text saved in one of them. */
  documentFonts?: DocumentFonts;
  /** A key typed on the item itself while it has the keyboard focus. */
  onItemKey?: (item: OverlayItem, e: JSX.TargetedKeyboardEvent<HTMLElement>) => void;
  /** The item took the keyboard focus. */
  onItemFocus?: (item: OverlayItem) => void;
}

/**
 * What makes an item a stop of the pages' Tab walk, named for a screen reader by its kind and
 * text; its keys go to `onItemKey`.
 */
function stopProps(props: ItemViewProps) {
  return {
    [ITEM_STOP_ATTR]: '',
    tabIndex: -1,
    role: 'group' as const,
    'aria-label': itemName(props.item),
    onKeyDown: (e: JSX.TargetedKeyboardEvent<HTMLElement>) => props.onItemKey?.(props.item, e),
    onFocus: (e: JSX.TargetedFocusEvent<HTMLElement>) => {
      if (e.target === e.currentTarget) props.onItemFocus?.(props.item);
    },
  };
}

const px = (n: number) => `${n}px`;

/** A document face's ascent and line height, measured once it has loaded (the view loads it to draw the page). */
const faceMetrics = new Map<string, { ascentRatio: number; lineRatio: number }>();

function measuredFace(face: string): { ascentRatio: number; lineRatio: number } | undefined {
  let m = faceMetrics.get(face);
  if (!m) {
    // A font the engine could not load as a face is drawn with a stand-in: measuring that would misplace the text.
    const fonts = typeof document === 'undefined' ? undefined : (document.fonts as FontFaceSet | undefined);
    const loaded = fonts !== undefined && [...fonts].some((f) => f.family.replace(/^"|"$/g, '') === face && f.status === 'loaded');
    if (!loaded) return undefined;
    m = measureFont(`"${face}"`, 400, 'normal');
    faceMetrics.set(face, m);
  }
  return m;
}

function classes(kind: string, selected: boolean, editing = false): string {
  return `item ${kind}${selected ? ' sel' : ''}${editing ? ' editing' : ''}`;
}

/**
 * Where the pointer last moved in the window, before the item under it hears of the move
 * (boundary events come first): tells whether the pointer came to an item from elsewhere.
 */
let lastPointer: { x: number; y: number } | null = null;
if (typeof window !== 'undefined') {
  window.addEventListener('pointermove', (e) => void (lastPointer = { x: e.clientX, y: e.clientY }), { capture: true, passive: true });
}

function pointerWithin(element: Element): boolean {
  if (!lastPointer) return element.matches(':hover');
  const r = element.getBoundingClientRect();
  return lastPointer.x >= r.left && lastPointer.x <= r.right && lastPointer.y >= r.top && lastPointer.y <= r.bottom;
}

/** True when the pointer event lies inside the element's own box, not on a part drawn outside it. */
function insideBox(e: PointerEvent, element: Element): boolean {
  const r = element.getBoundingClientRect();
  return e.clientX >= r.left && e.clientX <= r.right && e.clientY >= r.top && e.clientY <= r.bottom;
}

/**
 * The grip and the delete button, shown while the item is hovered. The delete button acts
 * only on a press that began on it, or on the keyboard.
 */
function Handles({ props }: { props: ItemViewProps }) {
  const pressedX = useRef(false);
  return (
    <>
      <div class="grip" title="Drag to move" onPointerDown={(e) => props.onPointerDown(e, props.item, 'move')}>
        <svg width="14" height="14" viewBox="0 0 24 24" aria-hidden="true">
          <path
            d="M12 2l3.5 3.5h-2.5v5h5v-2.5l3.5 3.5-3.5 3.5v-2.5h-5v5h2.5l-3.5 3.5-3.5-3.5h2.5v-5h-5v2.5l-3.5-3.5 3.5-3.5v2.5h5v-5h-2.5z"
            fill="currentColor"
          />
        </svg>
      </div>
      <button
        type="button"
        class="x"
        title="Delete"
        // Its press is its own: no drag starts under it. The strip that keeps the item hovered
        // on the way to the button is part of it, but a press there deletes nothing.
        onPointerDown={(e) => {
          e.stopPropagation();
          pressedX.current = e.button === 0 && insideBox(e, e.currentTarget);
        }}
        onClick={(e) => {
          e.stopPropagation();
          const pressed = pressedX.current;
          pressedX.current = false;
          // A click with no press behind it (detail 0) comes from the keyboard.
          if (pressed || e.detail === 0) props.onDelete(props.item);
        }}
      >
        ×
      </button>
    </>
  );
}

/** A picture's or mark's four resize corners; the bottom-right one first (its plain 'resize'). */
const CORNERS: ReadonlyArray<[string, Grab]> = [
  ['se', 'resize'],
  ['nw', 'resize-nw'],
  ['ne', 'resize-ne'],
  ['sw', 'resize-sw'],
];

function ResizeCorners({ props }: { props: ItemViewProps }) {
  return (
    <>
      {CORNERS.map(([corner, grab]) => (
        <div key={corner} class={`resize ${corner}`} title="Drag to resize" onPointerDown={(e) => props.onPointerDown(e, props.item, grab)} />
      ))}
    </>
  );
}

function TextItemView(props: ItemViewProps & { item: TextItem }) {
  const { item, scale, selected, editing } = props;
  const latest = useRef(props);
  latest.current = props;
  const contentRef = useRef<HTMLDivElement>(null);
  const rootRef = useRef<HTMLDivElement>(null);
  const wasEditing = useRef(false);
  // Just typed, with the pointer still resting where the text was placed: the grip and the ×
  // wait until the pointer leaves and comes back, so the next click beside the line is the page's.
  const [quiet, setQuiet] = useState(false);

  const resolved: FontLook = watchResolvedFont(item.font) ?? unresolvedFont(item.font);
  // Text saved in the document's own font shows in it too, as the page draws that font.
  const face = useDocumentFace(props.documentFonts, item);
  const measured = face === undefined ? undefined : measuredFace(face);
  const look = face === undefined || measured === undefined ? resolved : documentFaceLook(resolved, face, measured);

  // The content's text is set here rather than rendered: while an edit lasts the browser owns
  // it, and no redraw may touch what the user is typing.
  useLayoutEffect(() => {
    const content = contentRef.current;
    if (!content) return;
    const started = editing && !wasEditing.current;
    const ended = !editing && wasEditing.current;
    wasEditing.current = editing;
    if (ended && rootRef.current) setQuiet(pointerWithin(rootRef.current));
    if (!editing) {
      if (content.textContent !== item.text) content.textContent = item.text;
    } else if (started) {
      content.focus();
      caretToEnd(content);
    }
  }, [editing, item.text]);

  const onBlur = (e: JSX.TargetedFocusEvent<HTMLDivElement>) => {
    const content = e.currentTarget;
    if (!latest.current.editing) return;
    // The window itself lost the focus (another program came forward): the edit goes on
    // when it comes back.
    if (content.ownerDocument.activeElement === content) return;
    const text = committedText(shownText(content));
    if (keepsEdit(e.relatedTarget) && latest.current.onTextHold) latest.current.onTextHold(latest.current.item, text);
    else latest.current.onTextCommit(latest.current.item, text);
  };

  const onInput = (e: JSX.TargetedEvent<HTMLDivElement>) => {
    latest.current.onTextInput?.(latest.current.item, committedText(shownText(e.currentTarget)));
  };

  const onKeyDown = (e: JSX.TargetedKeyboardEvent<HTMLDivElement>) => {
    // Keys typed here are text, never the tool's commands; only Ctrl+S and Ctrl+O, which save
    // and open from anywhere, go on to the tool (saving commits this edit first).
    const passing = keyAction(e, { inField: true, selected: null })?.action.kind;
    if (passing === 'save' || passing === 'open') return;
    e.stopPropagation();
    if (!endsEdit(e)) return;
    e.preventDefault();
    const content = e.currentTarget;
    content.blur();
    // The keyboard stays with the item, for its keys (arrows, Delete, Escape back to the page).
    content.parentElement?.focus();
  };

  const onPointerDown = (e: JSX.TargetedPointerEvent<HTMLDivElement>) => {
    // While editing, presses place the caret and select text, as in any text field.
    if (latest.current.editing) {
      e.stopPropagation();
      return;
    }
    latest.current.onPointerDown(e, latest.current.item, 'move');
  };

  const lineHeightPx = lineHeight(item, look) * scale;
  return (
    <div
      ref={rootRef}
      class={classes('text', selected, editing) + (quiet ? ' quiet' : '')}
      data-id={item.id}
      {...stopProps(props)}
      onPointerLeave={() => setQuiet(false)}
      // The view may hear of the pointer's arrival only at its first move after the item was
      // made under it: arriving from within the item's box is still resting there.
      onPointerEnter={(e) => {
        if (!pointerWithin(e.currentTarget)) setQuiet(false);
      }}
      style={{ left: px(item.x * scale), top: px(textTop(item, look) * scale) }}
      onPointerDown={onPointerDown}
      onDblClick={() => latest.current.onDoubleClick(latest.current.item)}
    >
      <div
        ref={contentRef}
        class="content"
        contentEditable={editing ? 'plaintext-only' : undefined}
        role={editing ? 'textbox' : undefined}
        aria-multiline={editing ? true : undefined}
        aria-label={editing ? 'Text' : undefined}
        spellcheck={false}
        style={{
          fontFamily: look.css,
          fontWeight: look.weight,
          fontStyle: look.style,
          fontSize: px(item.size * scale),
          lineHeight: px(lineHeightPx),
          minHeight: px(lineHeightPx),
          color: item.color,
        }}
        onBlur={onBlur}
        onInput={onInput}
        onKeyDown={onKeyDown}
        onPaste={(e) => pastePlainText(e)}
      />
      {!editing && <Handles props={props} />}
    </div>
  );
}

function ImageItemView(props: ItemViewProps & { item: ImageItem }) {
  const { item, scale, selected } = props;
  return (
    <div
      class={classes('image', selected)}
      data-id={item.id}
      {...stopProps(props)}
      style={{ left: px(item.x * scale), top: px(item.y * scale), width: px(item.w * scale), height: px(item.h * scale) }}
      onPointerDown={(e) => props.onPointerDown(e, item, 'move')}
    >
      {item.ink ? (
        <InkPicture item={item} />
      ) : item.typed && item.src === PENDING_PICTURE ? (
        <TypedPicture typed={item.typed} />
      ) : (
        <img src={item.src} alt="" draggable={false} />
      )}
      <Handles props={props} />
      <ResizeCorners props={props} />
    </div>
  );
}

/** A drawn signature as vector paths, sharp at every zoom, in the shape saving writes. */
function InkPicture({ item }: { item: ImageItem }) {
  const ink = item.ink!;
  const paths = useMemo(() => inkPaths(ink), [ink]);
  return (
    <svg class="ink" viewBox={`0 0 ${ink.w} ${ink.h}`} preserveAspectRatio="none" aria-hidden="true">
      {paths.map((p, i) => (
        <path key={i} d={p.d} fill="none" stroke={ink.color} stroke-width={p.width} stroke-linecap="round" stroke-linejoin="round" />
      ))}
    </svg>
  );
}

/**
 * A typed signature whose picture is still being made: its name in its face, laid out as the
 * picture will be, so it never shows blank meanwhile.
 */
function TypedPicture({ typed }: { typed: TypedName }) {
  const face = faceById(typed.face);
  useEffect(() => {
    if (face) void loadFace(face).catch(() => undefined);
  }, [face]);
  return (
    <svg class="typed" viewBox={`0 0 ${typed.w} ${typed.h}`} preserveAspectRatio="none" aria-hidden="true">
      <text x={typed.x} y={typed.baseline} font-family={face ? `"${face.css}"` : 'cursive'} font-size={typed.size} fill={typed.color}>
        {typed.text}
      </text>
    </svg>
  );
}

function MarkItemView(props: ItemViewProps & { item: MarkItem }) {
  const { item, scale, selected } = props;
  return (
    <div
      class={`${classes('image', selected)} mark`}
      data-id={item.id}
      {...stopProps(props)}
      data-mark={item.mark}
      style={{ left: px(item.x * scale), top: px(item.y * scale), width: px(item.w * scale), height: px(item.h * scale) }}
      onPointerDown={(e) => props.onPointerDown(e, item, 'move')}
    >
      <svg viewBox="0 0 1 1" aria-hidden="true">
        {markPaths(item.mark).map((p, i) =>
          p.fill ? (
            <path key={i} d={p.d} fill={item.color} />
          ) : (
            <path key={i} d={p.d} fill="none" stroke={item.color} stroke-width={p.width} stroke-linecap="round" stroke-linejoin="round" />
          ),
        )}
      </svg>
      <Handles props={props} />
      <ResizeCorners props={props} />
    </div>
  );
}

/**
 * One item on its page's overlay. Redrawn only when its own properties change, so a page
 * of hundreds of items follows a drag of one of them at the display's rate.
 */
export const ItemView = memo(function ItemView(props: ItemViewProps) {
  const item = props.item;
  if (item.kind === 'text') return <TextItemView {...props} item={item} />;
  if (item.kind === 'mark') return <MarkItemView {...props} item={item} />;
  return <ImageItemView {...props} item={item} />;
});
