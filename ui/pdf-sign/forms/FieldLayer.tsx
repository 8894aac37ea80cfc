// The live form fields of one page: a control over each widget the page leaves for us to show,
// in the field's own size, colour and alignment. Values come from the tool's state (the user's
// changes) over the file's; a text field commits when the user leaves it, so one visit is one
// undo step, and Escape puts back what the field held when the visit began.
import type { JSX } from 'preact';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { pageFields, pageTabsOrder, viewport, type FieldValue, type FieldWidget, type PdfPage, type SignedFacts } from '../engine/engine';
import { isLockedField } from './fieldLocks';
import type { FieldValues, Mode } from '../document/document';
import { combSpacing, controlBox, cssAlign, cssColor, cssFamily, fieldFontSize } from './controlStyle';
import { clickedButtonValue, comboText, comboValue, currentValue, fitFieldText } from './fieldState';
import { fieldOrder, type TabsOrder } from './fieldOrder';
import { FIELD_STOP_ATTR, stepFocus } from '../view/focusWalk';
import './forms.css';

/** What the layer needs of the tool. */
export interface FieldActions {
  /** A committed change of a field's value. */
  setFieldValue(widget: FieldWidget, value: FieldValue): void;
  /** A press that should act as a press on the page at (x, y), in page points (a signature armed). */
  pressPage(press: PointerEvent, page: number, x: number, y: number): void;
  /** The text a date stamp would put down now; the mode returns to "select" afterwards. */
  stampDate(widget: FieldWidget): void;
}

export interface FieldLayerProps {
  page: PdfPage;
  index: number;
  scale: number;
  /** The page is near the view: its fields are read the first time it is. */
  near: boolean;
  values: FieldValues;
  mode: Mode;
  /** The form can't be filled here: nothing is shown, the page draws its fields. */
  locked: boolean;
  /** Signed fields' locks: the fields they cover show read-only. */
  fieldLocks?: SignedFacts['signatures'];
  actions: FieldActions;
}

/** Moves the focus on from a field along the pages' Tab walk (fields, then placed items). */
function focusStep(from: Element, direction: 1 | -1): void {
  if (!stepFocus(from as HTMLElement, direction)) (from as HTMLElement).blur();
}

export function FieldLayer(props: FieldLayerProps) {
  const { page, index, scale, near, locked, fieldLocks } = props;
  const [widgets, setWidgets] = useState<FieldWidget[] | null>(null);
  const [tabs, setTabs] = useState<TabsOrder>(undefined);
  const frame = useMemo(() => viewport(page, 1), [page]);

  useEffect(() => {
    // The page's own /Tabs order (the widgets' order until it is known).
    if (!near || locked) return;
    let live = true;
    void pageTabsOrder(page).then((order) => {
      if (live) setTabs(order);
    });
    return () => {
      live = false;
    };
  }, [near, page, locked]);

  useEffect(() => {
    if (!near || widgets !== null || locked) return;
    let current = true;
    pageFields(page).then(
      (found) => {
        if (current) setWidgets(found);
      },
      // A page whose annotations can't be read shows its fields as drawn.
      () => {
        if (current) setWidgets([]);
      },
    );
    return () => {
      current = false;
    };
  }, [near, page, locked, widgets]);

  const shown = useMemo(
    () => (widgets && fieldLocks && fieldLocks.length > 0 ? widgets.map((w) => (!w.readOnly && isLockedField(fieldLocks, w.name) ? { ...w, readOnly: true } : w)) : widgets),
    [widgets, fieldLocks],
  );
  if (locked || !shown || shown.length === 0) return null;
  // Controls stand in the page's field order, so Tab (which walks them in document order)
  // follows it; fields that can't be reached come after, shown but out of the walk.
  const ordered = fieldOrder(shown, tabs);
  const rest = shown.filter((w) => !ordered.includes(w) && !w.hidden);
  return (
    <div class="fields">
      {[...ordered, ...rest].map((w) => (
        <FieldControl key={w.id} widget={w} layer={props} toView={frame.toView} reachable={ordered.includes(w)} index={index} scale={scale} />
      ))}
    </div>
  );
}

/**
 * A field's name for people, as assistive technology reads it: its tool tip, else its own
 * name. The tool tip shown under the pointer is the /TU alone: a field's own name is often
 * an internal one ("topmostSubform[0].Page1[0].f1_01[0]") that means nothing to a reader.
 */
export function fieldLabel(widget: { name: string; tooltip?: string }): string {
  return widget.tooltip ? widget.tooltip : widget.name;
}

interface ControlProps {
  widget: FieldWidget;
  layer: FieldLayerProps;
  toView: (x: number, y: number) => [number, number];
  reachable: boolean;
  index: number;
  scale: number;
}

function FieldControl({ widget, layer, toView, reachable, index, scale }: ControlProps) {
  // The control covers the widget as the page is shown (turned with it, if the page is) and
  // its text runs upright: a widget turned with its page (/MK /R as its /Rotate, as forms
  // made on a turned page have) shows its text so too. One turned otherwise shows upright
  // here all the same, though its appearance in the saved file follows its own turn.
  const box = controlBox(widget.rect, toView, scale);
  const value = currentValue(widget, layer.values);
  const fontPx = fieldFontSize(widget, box.height / scale) * scale;
  // A read-only text the page still draws is shown by the page alone: the control over it
  // only outlines it, its own text see-through (two drawings never quite meet).
  const pageDrawsText = widget.readOnly && !widget.leftOut && (widget.kind === 'text' || (widget.kind === 'combo' && widget.editable));
  const style: JSX.CSSProperties = {
    left: `${box.left}px`,
    top: `${box.top}px`,
    width: `${box.width}px`,
    height: `${box.height}px`,
    fontSize: `${fontPx}px`,
    color: pageDrawsText ? 'transparent' : cssColor(widget.color),
    textAlign: cssAlign(widget.align),
    fontFamily: cssFamily(widget.fontName, widget.comb),
  };
  const classes = ['field', widget.kind];
  if (widget.required) classes.push('required');
  if (widget.readOnly) classes.push('readonly');
  if (!widget.leftOut) classes.push('covers');
  // Tab reaches the fields through the pages' own walk (view/focusWalk), in document order.
  const common = {
    [FIELD_STOP_ATTR]: reachable ? widget.name : undefined,
    'data-field-name': widget.name,
    class: classes.join(' '),
    style,
    title: widget.tooltip || undefined,
    tabIndex: -1,
    'aria-label': fieldLabel(widget),
    'aria-required': widget.required,
    'aria-readonly': widget.readOnly && (widget.kind === 'text' || (widget.kind === 'combo' && widget.editable)) ? true : undefined,
  };

  // A signature armed places itself where the press was, over the field or not; the date
  // mode stamps a text field. Either way the control never takes the press.
  const onPointerDown = (e: JSX.TargetedPointerEvent<HTMLElement>) => {
    if (e.button !== 0) return;
    const mode = layer.mode;
    if (mode.kind === 'image') {
      const pageBox = e.currentTarget.closest('.page')?.getBoundingClientRect();
      if (!pageBox) return;
      e.preventDefault();
      e.stopPropagation();
      layer.actions.pressPage(e, index, (e.clientX - pageBox.left) / scale, (e.clientY - pageBox.top) / scale);
    } else if (mode.kind === 'date' && widget.kind === 'text' && !widget.readOnly) {
      e.preventDefault();
      e.stopPropagation();
      layer.actions.stampDate(widget);
    }
  };

  const onNavKey = (e: JSX.TargetedKeyboardEvent<HTMLElement>) => {
    if (e.key === 'Tab' || e.code === 'Tab') {
      e.preventDefault();
      focusStep(e.currentTarget, e.shiftKey ? -1 : 1);
    }
  };

  if (widget.kind === 'text') {
    return <TextControl widget={widget} value={String(value)} common={common} fontPx={fontPx} width={box.width} layer={layer} onPointerDown={onPointerDown} />;
  }
  if (widget.kind === 'combo' && widget.editable) {
    // A combo box that takes typed text: a text control offering the options by their labels,
    // storing an option's code when its label is chosen or typed.
    const listId = `field-options-${widget.id}`;
    return (
      <>
        <TextControl
          widget={widget}
          value={comboText(widget.options, String(value))}
          common={{ ...common, list: listId }}
          fontPx={fontPx}
          width={box.width}
          layer={layer}
          onPointerDown={onPointerDown}
          toValue={(text) => comboValue(widget.options, text)}
        />
        <datalist id={listId}>
          {widget.options.map((o) => (
            <option key={o.value} value={o.label} />
          ))}
        </datalist>
      </>
    );
  }
  if (widget.kind === 'checkbox' || widget.kind === 'radio') {
    return (
      <input
        {...common}
        type="checkbox"
        role={widget.kind === 'radio' ? 'radio' : 'checkbox'}
        checked={value === widget.onValue}
        aria-checked={value === widget.onValue}
        disabled={widget.readOnly}
        onPointerDown={(e) => {
          onPointerDown(e);
          // A click on a box takes the focus, in every engine (WebKit leaves it where it was),
          // so Tab from the box goes on along the fields, not out of the page.
          if (e.button === 0 && !e.defaultPrevented) e.currentTarget.focus();
        }}
        onKeyDown={onNavKey}
        onClick={(e) => {
          // A signature armed places itself instead (on the press); the box stays as it was.
          if (layer.mode.kind === 'image') e.preventDefault();
        }}
        onChange={() => {
          // The element has toggled itself; the tool's value follows, and the next draw
          // shows the tool's value whatever the element did.
          layer.actions.setFieldValue(widget, clickedButtonValue(widget, value));
        }}
      />
    );
  }
  const selected = typeof value === 'string' ? [value] : value;
  return (
    <select
      {...common}
      multiple={widget.kind === 'list' && widget.multiSelect}
      size={widget.kind === 'list' ? Math.max(2, widget.options.length) : undefined}
      disabled={widget.readOnly}
      onPointerDown={onPointerDown}
      onKeyDown={onNavKey}
      onChange={(e) => {
        const picked = Array.from(e.currentTarget.selectedOptions).map((o) => o.value);
        layer.actions.setFieldValue(widget, widget.kind === 'combo' ? (picked[0] ?? '') : picked);
      }}
    >
      {widget.kind === 'combo' && !widget.options.some((o) => selected.includes(o.value)) && <option value="">{selected[0] ?? ''}</option>}
      {widget.options.map((o) => (
        <option key={o.value} value={o.value} selected={selected.includes(o.value)}>
          {o.label}
        </option>
      ))}
    </select>
  );
}

interface TextControlProps {
  widget: FieldWidget;
  value: string;
  common: Record<string, unknown>;
  fontPx: number;
  width: number;
  layer: FieldLayerProps;
  onPointerDown: (e: JSX.TargetedPointerEvent<HTMLElement>) => void;
  /** The value stored for what is typed, where the two differ (a combo's labels stand for codes). */
  toValue?: (text: string) => string;
}

function TextControl({ widget, value, common, fontPx, width, layer, onPointerDown, toValue }: TextControlProps) {
  // While the field has the focus it shows the draft; otherwise the committed value.
  const [draft, setDraftState] = useState<string | null>(null);
  // The draft as typed, read at the commit: a blur can follow a keystroke before a redraw.
  const draftRef = useRef<string | null>(null);
  const setDraft = (text: string | null) => {
    draftRef.current = text;
    setDraftState(text);
  };
  const cancelled = useRef(false);
  const comb = widget.comb ? combSpacing(width, widget.maxLen, fontPx) : null;
  const style = {
    ...(common.style as JSX.CSSProperties),
    ...(comb ? { letterSpacing: `${comb.letterSpacing}px`, paddingLeft: `${comb.indent}px`, textAlign: 'left' as const } : {}),
  };

  const commit = () => {
    const text = draftRef.current;
    setDraft(null);
    if (cancelled.current) {
      cancelled.current = false;
      return;
    }
    if (text !== null && text !== value) layer.actions.setFieldValue(widget, fitFieldText(widget, toValue ? toValue(text) : text));
  };

  const onKeyDown = (e: JSX.TargetedKeyboardEvent<HTMLInputElement | HTMLTextAreaElement>) => {
    const target = e.currentTarget;
    if (e.key === 'Escape') {
      // Back to what the field held when this visit began; nothing is committed.
      e.preventDefault();
      e.stopPropagation();
      cancelled.current = true;
      target.blur();
    } else if (e.key === 'Tab' || e.code === 'Tab') {
      e.preventDefault();
      focusStep(target, e.shiftKey ? -1 : 1);
    } else if (e.key === 'Enter' && !widget.multiLine) {
      e.preventDefault();
      focusStep(target, 1);
    }
  };

  const shown = draft ?? value;
  const handlers = {
    ...common,
    style,
    value: shown,
    readOnly: widget.readOnly,
    maxLength: widget.maxLen > 0 ? widget.maxLen : undefined,
    spellcheck: false,
    onFocus: () => {
      cancelled.current = false;
      setDraft(value);
    },
    onInput: (e: JSX.TargetedEvent<HTMLInputElement | HTMLTextAreaElement>) => setDraft(e.currentTarget.value),
    onBlur: commit,
    onKeyDown,
    onPointerDown,
  };
  if (widget.multiLine) return <textarea {...handlers} />;
  return <input {...handlers} type={widget.password ? 'password' : 'text'} />;
}
