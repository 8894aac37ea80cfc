// The reading side of form fields: what pdf.js knows of a page's widgets, as plain records,
// whether the document's form can be filled here at all, and the values a page-image render
// should paint into the fields. No script of the document ever runs: the engine loads
// without a scripting sandbox, so calculations, formats and actions stay off.

import type { PdfDocument, PdfPage } from './types';
import { inheritedTooltips, pdfjsDocumentOf, pdfjsPageOf } from './read';

export type FieldKind = 'text' | 'checkbox' | 'radio' | 'combo' | 'list';

/** A field's value: text, a button's export value ("Off" for none), or a choice's export values. */
export type FieldValue = string | readonly string[];

export interface ChoiceOption {
  /** What the field stores. */
  value: string;
  /** What the user sees. */
  label: string;
}

/** One widget of a form field on a page, in user space. */
export interface FieldWidget {
  /** The widget's own id, unique in the document. */
  id: string;
  /** The field's fully qualified name; widgets of one field share it (and its value). */
  name: string;
  /** The field's tool tip (/TU), its name for people; empty when it has none. */
  tooltip: string;
  kind: FieldKind;
  /** [x0, y0, x1, y1] in user space. */
  rect: [number, number, number, number];
  /** The value the file holds. */
  value: FieldValue;
  readOnly: boolean;
  required: boolean;
  /** Hidden widgets are not shown and can't be filled. */
  hidden: boolean;
  /**
   * True when a render with controls leaves this widget out, so a control must show it; false
   * when the page's drawing still shows it (read-only text, buttons), so a control laid over
   * it must hide it itself or stay clear.
   */
  leftOut: boolean;
  multiLine: boolean;
  comb: boolean;
  password: boolean;
  /** 0 for no limit. */
  maxLen: number;
  /** 0 left, 1 centred, 2 right. */
  align: 0 | 1 | 2;
  /** From /DA; 0 means "fit the box". */
  fontSize: number;
  /** The /DA font's resource name, without the slash. */
  fontName: string;
  /** From /DA, 0..255 each. */
  color: [number, number, number];
  /** A check box's or radio button's on-state (export) value. */
  onValue: string;
  options: ChoiceOption[];
  multiSelect: boolean;
  /** A combo box that takes typed values as well as its options. */
  editable: boolean;
}

/** Whether the document's fields can be filled: none there, AcroForm fields, or an XFA-only form. */
export type FormKind = 'none' | 'fields' | 'xfa-only';

/** The choice-field flag for a combo box that takes typed text (PDF field flag 19). */
const EDIT_FLAG = 1 << 18;

function str(v: unknown): string {
  return typeof v === 'string' ? v : '';
}

function num(v: unknown, fallback = 0): number {
  return typeof v === 'number' && Number.isFinite(v) ? v : fallback;
}

function kindOf(a: Record<string, unknown>): FieldKind | null {
  switch (a.fieldType) {
    case 'Tx':
      return 'text';
    case 'Btn':
      if (a.checkBox === true) return 'checkbox';
      if (a.radioButton === true) return 'radio';
      return null;
    case 'Ch':
      return a.combo === true ? 'combo' : 'list';
    default:
      return null;
  }
}

function widgetOf(a: Record<string, unknown>): FieldWidget | null {
  if (a.annotationType !== 20 || typeof a.id !== 'string') return null;
  const kind = kindOf(a);
  if (!kind) return null;
  const rect = Array.isArray(a.rect) ? a.rect.map((v) => num(v)) : [];
  if (rect.length !== 4) return null;
  const [x0, y0, x1, y1] = rect as [number, number, number, number];
  const da = (a.defaultAppearanceData ?? {}) as Record<string, unknown>;
  const colour = da.fontColor as ArrayLike<number> | undefined;
  const options = Array.isArray(a.options)
    ? (a.options as Array<Record<string, unknown>>).map((o) => ({ value: str(o.exportValue), label: str(o.displayValue) || str(o.exportValue) }))
    : [];
  let value: FieldValue;
  if (kind === 'list' || kind === 'combo') value = Array.isArray(a.fieldValue) ? (a.fieldValue as unknown[]).map(str) : a.fieldValue ? [str(a.fieldValue)] : [];
  else if (kind === 'text') value = str(a.fieldValue);
  else value = str(a.fieldValue) || 'Off';
  if (kind === 'combo') value = (value as string[])[0] ?? '';
  const q = num(a.textAlignment);
  return {
    id: a.id,
    name: str(a.fieldName),
    tooltip: str(a.alternativeText).trim(),
    kind,
    rect: [Math.min(x0, x1), Math.min(y0, y1), Math.max(x0, x1), Math.max(y0, y1)],
    value,
    readOnly: a.readOnly === true,
    required: a.required === true,
    hidden: a.hidden === true,
    leftOut: a.noHTML !== true && a.hasOwnCanvas !== true,
    multiLine: a.multiLine === true,
    comb: a.comb === true,
    password: a.password === true,
    maxLen: Math.max(0, Math.floor(num(a.maxLen))),
    align: q === 1 || q === 2 ? q : 0,
    fontSize: Math.max(0, num(da.fontSize)),
    fontName: str(da.fontName),
    color: [num(colour?.[0]), num(colour?.[1]), num(colour?.[2])],
    onValue: str(kind === 'radio' ? a.buttonValue : a.exportValue),
    options,
    multiSelect: a.multiSelect === true,
    editable: kind === 'combo' && (num(a.fieldFlags) & EDIT_FLAG) !== 0,
  };
}

/** The form-field widgets of a page, in the order of its annotations. */
export async function pageFields(page: PdfPage): Promise<FieldWidget[]> {
  const annotations = (await pdfjsPageOf(page).getAnnotations({ intent: 'display' })) as Array<Record<string, unknown>>;
  const widgets: FieldWidget[] = [];
  for (const a of annotations) {
    const w = widgetOf(a);
    if (w) widgets.push(w);
  }
  // pdf.js reads /TU from the widget alone; a field's kids take it from the field.
  const untitled = widgets.filter((w) => w.tooltip === '').map((w) => w.id);
  if (untitled.length === 0) return widgets;
  const inherited = await inheritedTooltips(page, untitled);
  return inherited.size === 0 ? widgets : widgets.map((w) => (inherited.has(w.id) ? { ...w, tooltip: inherited.get(w.id)! } : w));
}

/** Whether the document has fields to fill, or only an XFA form this engine can't show. */
export async function formKind(doc: PdfDocument): Promise<FormKind> {
  const proxy = pdfjsDocumentOf(doc);
  const { info } = await proxy.getMetadata();
  const facts = (info ?? {}) as Record<string, unknown>;
  if (facts.IsXFAPresent !== true) return facts.IsAcroFormPresent === true ? 'fields' : 'none';
  // Only a document with XFA pays for the walk over every field, done in the worker.
  const fields = await proxy.getFieldObjects();
  const hasFields = fields !== null && Object.keys(fields).length > 0;
  if (hasFields) return 'fields';
  return facts.IsXFAPresent === true ? 'xfa-only' : 'none';
}

/** Whether the document's form says it carries signatures. */
export async function hasSignatures(doc: PdfDocument): Promise<boolean> {
  const { info } = await pdfjsDocumentOf(doc).getMetadata();
  return (info as Record<string, unknown> | undefined)?.IsSignaturesPresent === true;
}

/**
 * Whether the document may carry signatures: it says so (SigFlags), or it has form fields at
 * all. A document without either isn't read whole for checking.
 */
export async function mayHoldSignatures(doc: PdfDocument): Promise<boolean> {
  const { info } = await pdfjsDocumentOf(doc).getMetadata();
  const facts = (info ?? {}) as Record<string, unknown>;
  return facts.IsSignaturesPresent === true || facts.IsAcroFormPresent === true;
}

/**
 * Puts the values to paint into the document's own store, for renders that paint 'values'.
 * `values` holds only the fields the user changed, by name; the others paint as in the file.
 */
export function setFieldValuesForRender(doc: PdfDocument, widgets: readonly FieldWidget[], values: ReadonlyMap<string, FieldValue>): void {
  const storage = pdfjsDocumentOf(doc).annotationStorage;
  for (const w of widgets) {
    const value = values.get(w.name);
    if (value === undefined) continue;
    switch (w.kind) {
      case 'text':
        storage.setValue(w.id, { value: String(value) });
        break;
      case 'checkbox':
      case 'radio':
        storage.setValue(w.id, { value: value === w.onValue });
        break;
      case 'combo':
        // A combo box paints like a text field: one text.
        storage.setValue(w.id, { value: typeof value === 'string' ? value : (value[0] ?? '') });
        break;
      case 'list':
        storage.setValue(w.id, { value: typeof value === 'string' ? [value] : [...value] });
        break;
    }
  }
}
