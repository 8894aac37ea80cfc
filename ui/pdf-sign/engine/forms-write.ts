// The writing side of form fields: values into the fields of a document opened for editing,
// through the writer's object model (so they land in whichever save follows, a rewrite or an
// appended update). Text and choice fields get a new normal appearance drawn in the font
// they are given, upright in the widget's own frame and turned onto the page as its /MK /R
// says; check boxes and radio buttons switch to the widget's own on-state appearance and keep
// it. Nothing is flattened: the fields stay fields.

import type { PDFCheckBox, PDFDict, PDFDocument, PDFDropdown, PDFField, PDFFont, PDFForm, PDFOperator, PDFOptionList, PDFWidgetAnnotation } from '@cantoo/pdf-lib';
import { editDocumentOf, embeddedFontOf } from './write';
import type { EditDocument, EmbeddedFont } from './types';
import type { FieldKind, FieldValue } from './forms-read';

type PdfLib = typeof import('@cantoo/pdf-lib');

/** What saving needs to know of a field before writing it. */
export interface FieldFacts {
  kind: FieldKind;
  /** The /DA font's base font name (from the form's /DR), else its resource name; empty without /DA. */
  fontName: string;
  /** The /DA size: 0 means "fit the box". */
  fontSize: number;
  /** For choices: option export values with the labels shown for them. */
  options: Array<{ value: string; label: string }>;
}

function form(doc: EditDocument): { lib: PdfLib; form: PDFForm; pdf: PDFDocument } {
  const { lib, doc: pdf } = editDocumentOf(doc);
  return { lib, pdf, form: pdf.getForm() };
}

function kindOf(lib: PdfLib, field: PDFField): FieldKind | null {
  if (field instanceof lib.PDFTextField) return 'text';
  if (field instanceof lib.PDFCheckBox) return 'checkbox';
  if (field instanceof lib.PDFRadioGroup) return 'radio';
  if (field instanceof lib.PDFDropdown) return 'combo';
  if (field instanceof lib.PDFOptionList) return 'list';
  return null;
}

const DA_FONT = /\/([^\s/()<>[\]{}%]+)\s+(-?[\d.]+)\s+Tf/;

function defaultAppearance(lib: PdfLib, field: PDFField): string {
  const own = field.acroField.getDefaultAppearance();
  if (own) return own;
  for (const w of field.acroField.getWidgets()) {
    const da = w.getDefaultAppearance();
    if (da) return da;
  }
  const formDa = field.doc.catalog.getAcroForm()?.dict.lookup(lib.PDFName.of('DA'));
  return formDa instanceof lib.PDFString || formDa instanceof lib.PDFHexString ? formDa.decodeText() : '';
}

function baseFontName(lib: PdfLib, pdf: PDFDocument, resource: string): string {
  const dr = pdf.catalog.getAcroForm()?.dict.lookupMaybe(lib.PDFName.of('DR'), lib.PDFDict);
  const fonts = dr?.lookupMaybe(lib.PDFName.of('Font'), lib.PDFDict);
  const font = fonts?.lookupMaybe(lib.PDFName.of(resource), lib.PDFDict);
  const base = font?.lookupMaybe(lib.PDFName.of('BaseFont'), lib.PDFName);
  return base ? base.decodeText() : resource;
}

function choiceOptions(lib: PdfLib, field: PDFField): FieldFacts['options'] {
  if (!(field instanceof lib.PDFDropdown) && !(field instanceof lib.PDFOptionList)) return [];
  return field.acroField.getOptions().map((o) => {
    const value = o.value.decodeText();
    return { value, label: o.display ? o.display.decodeText() : value };
  });
}

/** What a field is and the font its /DA asks for; null when the document has no such field. */
export function fieldFacts(doc: EditDocument, name: string): FieldFacts | null {
  const { lib, pdf, form: f } = form(doc);
  const field = f.getFieldMaybe(name);
  if (!field) return null;
  const kind = kindOf(lib, field);
  if (!kind) return null;
  const da = DA_FONT.exec(defaultAppearance(lib, field));
  const resource = da?.[1] ?? '';
  return {
    kind,
    fontName: resource ? baseFontName(lib, pdf, resource) : '',
    fontSize: Math.max(0, Number(da?.[2] ?? 0) || 0),
    options: choiceOptions(lib, field),
  };
}

/**
 * Sets a field's value (/V) and, for buttons, every widget's appearance state (/AS): a check
 * box or radio button takes `value` as its export value ("Off" for none) and shows the
 * widget's own on-state appearance. Text and choices get their appearance from
 * `drawFieldAppearance` afterwards.
 */
export function writeFieldValue(doc: EditDocument, name: string, value: FieldValue): void {
  const { lib, form: f } = form(doc);
  const field = f.getFieldMaybe(name);
  if (!field) throw new Error(`The form has no field named "${name}".`);
  const text = typeof value === 'string' ? value : (value[0] ?? '');
  if (field instanceof lib.PDFTextField) {
    // The page bounds the length as the user types; a value from elsewhere is cut to fit.
    const max = field.getMaxLength();
    field.setText(max !== undefined && text.length > max ? text.slice(0, max) : text);
  } else if (field instanceof lib.PDFCheckBox) {
    if (text === 'Off' || text === '') field.uncheck();
    else checkTo(lib, field, text);
    // The widget's own on and off appearances stay: the writer would draw its own otherwise.
    f.markFieldAsClean(field.ref);
  } else if (field instanceof lib.PDFRadioGroup) {
    if (text === 'Off' || text === '') field.clear();
    else field.select(text);
    f.markFieldAsClean(field.ref);
  } else if (field instanceof lib.PDFDropdown || field instanceof lib.PDFOptionList) {
    setChoice(lib, field, typeof value === 'string' ? (value === '' ? [] : [value]) : [...value]);
  } else {
    throw new Error(`The field "${name}" can't be filled.`);
  }
}

/** A check box whose widgets have different on-states is set to the one named. */
function checkTo(lib: PdfLib, field: PDFCheckBox, onValue: string): void {
  const names = field.acroField.getWidgets().map((w) => w.getOnValue()?.decodeText());
  if (!names.includes(onValue)) {
    field.check();
    return;
  }
  const state = lib.PDFName.of(onValue);
  field.acroField.dict.set(lib.PDFName.of('V'), state);
  for (const w of field.acroField.getWidgets()) {
    w.setAppearanceState(w.getOnValue()?.decodeText() === onValue ? state : lib.PDFName.of('Off'));
  }
}

/**
 * A choice's /V holds the options' export values. The writer draws whatever /V holds, so the
 * appearance is drawn from the labels (see drawFieldAppearance) and /V then set to the values.
 * Kept by the field's dictionary: each look-up of a field by name makes a new field object.
 */
const choiceValues = new WeakMap<PDFDict, { values: string[]; labels: string[] }>();

function setChoice(lib: PdfLib, field: PDFDropdown | PDFOptionList, values: string[]): void {
  const options = choiceOptions(lib, field);
  const labels = values.map((v) => options.find((o) => o.value === v)?.label ?? v);
  choiceValues.set(field.acroField.dict, { values, labels });
  if (field instanceof lib.PDFDropdown) {
    if (labels.length === 0) field.clear();
    else field.select(labels);
  } else if (labels.length === 0) {
    field.clear();
  } else {
    field.select(labels);
  }
}

/**
 * The text a field's appearance shows for its value: the text, the label of the chosen option,
 * or for a list box the labels of all its options (the box shows them all, the chosen ones
 * marked).
 */
export function fieldDisplayText(doc: EditDocument, name: string): string {
  const { lib, form: f } = form(doc);
  const field = f.getFieldMaybe(name);
  if (!field) return '';
  if (field instanceof lib.PDFTextField) return field.getText() ?? '';
  const chosen = choiceValues.get(field.acroField.dict);
  if (field instanceof lib.PDFOptionList) return [...choiceOptions(lib, field).map((o) => o.label), ...(chosen?.labels ?? [])].join('\n');
  if (chosen) return chosen.labels.join('\n');
  if (field instanceof lib.PDFDropdown) return field.getSelected().join('\n');
  return '';
}

/**
 * Draws the normal appearance (/AP /N) of a text or choice field's widgets in `font`, sized as
 * its /DA says (0 fits the box), aligned as its /Q says, in comb cells or wrapped lines as the
 * field asks. A /DA that asked for an automatic size keeps asking for it, so a reader that
 * draws the field anew still fits it.
 */
export function drawFieldAppearance(doc: EditDocument, name: string, font: EmbeddedFont): void {
  const { lib, form: f } = form(doc);
  const field = f.getFieldMaybe(name);
  if (!field) throw new Error(`The form has no field named "${name}".`);
  const pdfFont: PDFFont = embeddedFontOf(font);
  const autoSized = /\s0(\.0*)?\s+Tf/.test(` ${defaultAppearance(lib, field)}`);
  const upright = new Set<PDFDict>();
  if (field instanceof lib.PDFTextField) {
    normaliseTurns(field);
    field.updateAppearances(pdfFont, withoutTurn(lib, lib.defaultTextFieldAppearanceProvider, upright));
  } else if (field instanceof lib.PDFDropdown || field instanceof lib.PDFOptionList) {
    normaliseTurns(field);
    if (field instanceof lib.PDFDropdown) field.updateAppearances(pdfFont, withoutTurn(lib, lib.defaultDropdownAppearanceProvider, upright));
    else field.updateAppearances(pdfFont, withoutTurn(lib, lib.defaultOptionListAppearanceProvider, upright));
    const chosen = choiceValues.get(field.acroField.dict);
    if (chosen) {
      const values = chosen.values.map((v) => lib.PDFHexString.fromText(v));
      if (values.length === 1) field.acroField.dict.set(lib.PDFName.of('V'), values[0]!);
      else if (values.length > 1) field.acroField.dict.set(lib.PDFName.of('V'), field.acroField.dict.context.obj(values));
    }
  } else {
    return;
  }
  frameAppearances(lib, field, upright);
  if (autoSized) keepAutoSize(field);
}

/** A quarter turn counter-clockwise, in degrees. */
export type QuarterTurn = 0 | 90 | 180 | 270;

/** A widget's /MK /R as a quarter turn (a negative angle turns clockwise); any other angle is none. */
export function quarterTurn(degrees: number | undefined): QuarterTurn {
  if (degrees === undefined || !Number.isInteger(degrees) || degrees % 90 !== 0) return 0;
  return (((degrees % 360) + 360) % 360) as QuarterTurn;
}

export interface AppearanceFrame {
  /** The box the appearance is drawn upright in. */
  bbox: [number, number, number, number];
  /** What turns that box onto the widget's rectangle. */
  matrix: [number, number, number, number, number, number];
}

/**
 * The frame of the appearance of a widget `width` by `height` in user space, turned by `turn`:
 * the text is laid out upright in the unturned box (sides swapped for a quarter turn either
 * way), and /Matrix turns that box counter-clockwise so it covers the rectangle exactly. A
 * reader maps the turned box onto /Rect, so text in a widget turned with its page reads
 * upright as the page is shown.
 */
export function appearanceFrame(turn: QuarterTurn, width: number, height: number): AppearanceFrame {
  const [w, h] = turn === 90 || turn === 270 ? [height, width] : [width, height];
  const matrix: AppearanceFrame['matrix'] =
    turn === 90 ? [0, 1, -1, 0, h, 0] : turn === 180 ? [-1, 0, 0, -1, w, h] : turn === 270 ? [0, -1, 1, 0, 0, w] : [1, 0, 0, 1, 0, 0];
  return { bbox: [0, 0, w, h], matrix };
}

/** A turn the writer reads differently from readers (-90, say) is written as the quarter it is. */
function normaliseTurns(field: PDFField): void {
  for (const w of field.acroField.getWidgets()) {
    const mk = w.getAppearanceCharacteristics();
    const r = mk?.getRotation();
    if (mk && r !== undefined && r !== quarterTurn(r)) mk.setRotation(quarterTurn(r));
  }
}

type Drawing = PDFOperator[] | { normal: PDFOperator[]; rollover?: PDFOperator[]; down?: PDFOperator[] };

/**
 * The writer's drawing of a widget without the turn it puts ahead of it (two `cm`s, identity
 * ones for an upright widget): the turn goes into the appearance's /Matrix instead (see
 * frameAppearances). The widgets drawn so are noted in `upright`; a drawing that doesn't start
 * with that turn is kept as it is, turn and all.
 */
function withoutTurn<F>(lib: PdfLib, draw: (field: F, widget: PDFWidgetAnnotation, font: PDFFont) => Drawing, upright: Set<PDFDict>) {
  return (field: F, widget: PDFWidgetAnnotation, font: PDFFont): Drawing => {
    const drawing = draw(field, widget, font);
    if (!Array.isArray(drawing)) return drawing;
    const rotation = lib.reduceRotation(widget.getAppearanceCharacteristics()?.getRotation());
    const turn = lib.rotateInPlace({ ...widget.getRectangle(), rotation }).map(String);
    if (drawing.length < turn.length || turn.some((op, i) => String(drawing[i]) !== op)) return drawing;
    upright.add(widget.dict);
    return drawing.slice(turn.length);
  };
}

/** Gives each widget drawn upright the frame that turns its appearance onto it. */
function frameAppearances(lib: PdfLib, field: PDFField, upright: ReadonlySet<PDFDict>): void {
  const { context } = field.acroField.dict;
  for (const w of field.acroField.getWidgets()) {
    if (!upright.has(w.dict)) continue;
    const stream = context.lookup(w.getNormalAppearance());
    if (!(stream instanceof lib.PDFStream)) continue;
    const { width, height } = w.getRectangle();
    const frame = appearanceFrame(quarterTurn(w.getAppearanceCharacteristics()?.getRotation()), width, height);
    stream.dict.set(lib.PDFName.of('BBox'), context.obj(frame.bbox));
    stream.dict.set(lib.PDFName.of('Matrix'), context.obj(frame.matrix));
  }
}

/** The writer wrote the size it chose into /DA; put back 0, the field's own "fit the box". */
function keepAutoSize(field: PDFField): void {
  const set = (da: string | undefined, put: (s: string) => void) => {
    if (da) put(da.replace(/(\/[^\s/]+\s+)-?[\d.]+(\s+Tf)/, '$10$2'));
  };
  set(field.acroField.getDefaultAppearance(), (s) => field.acroField.setDefaultAppearance(s));
  for (const w of field.acroField.getWidgets()) set(w.getDefaultAppearance(), (s) => w.setDefaultAppearance(s));
}

/**
 * The characters of `text` the font can't show: outside WinAnsiEncoding for a standard font,
 * without a glyph in an embedded font file. Line feeds don't count.
 */
export function missingCharacters(font: EmbeddedFont, text: string): string[] {
  const f = embeddedFontOf(font);
  const missing = new Set<string>();
  if (font.standard) {
    const set = new Set(f.getCharacterSet());
    for (const ch of text) if (ch !== '\n' && !set.has(ch.codePointAt(0) ?? 0)) missing.add(ch);
  } else {
    // The font file's own glyph table, which the writer keeps private.
    const face = (f as unknown as { embedder?: { font?: { hasGlyphForCodePoint?(cp: number): boolean } } }).embedder?.font;
    if (!face?.hasGlyphForCodePoint) return [];
    for (const ch of text) if (ch !== '\n' && !face.hasGlyphForCodePoint(ch.codePointAt(0) ?? 0)) missing.add(ch);
  }
  return [...missing];
}
