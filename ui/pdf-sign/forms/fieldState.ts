// Field values as edits like any other: each committed change is one undo step and sets the
// dirty flag. Only the values the user changed are kept; every other field shows what the
// file holds.
import { UNDO_LIMIT, type DocumentState, type FieldValues } from '../document/document';
import type { ChoiceOption, FieldValue, FieldWidget } from '../engine/engine';

/** The value a widget shows: the user's, else the file's. */
export function currentValue(widget: Pick<FieldWidget, 'name' | 'value'>, values: FieldValues): FieldValue {
  return values.get(widget.name) ?? widget.value;
}

export function sameValue(a: FieldValue, b: FieldValue): boolean {
  if (typeof a === 'string' || typeof b === 'string') return a === b;
  return a.length === b.length && a.every((v, i) => v === b[i]);
}

/**
 * A committed field change: the values before it go on the undo stack (trimmed as
 * `changeItems` trims) and dirty is set. A value equal to the current one changes nothing.
 */
export function changeField(state: DocumentState, widget: Pick<FieldWidget, 'name' | 'value'>, value: FieldValue): DocumentState {
  if (state.formLocked) return state;
  if (sameValue(currentValue(widget, state.fieldValues), value)) return state;
  const fieldValues = new Map(state.fieldValues);
  fieldValues.set(widget.name, typeof value === 'string' ? value : [...value]);
  let undoStack = [...state.undoStack, { fields: state.fieldValues }];
  if (undoStack.length > UNDO_LIMIT) undoStack = undoStack.slice(1);
  return { ...state, fieldValues, undoStack, redoStack: [], dirty: true };
}

/** Several field values put back at once (a crash journal restored): one undo step, dirty. */
export function restoreFields(state: DocumentState, values: FieldValues): DocumentState {
  if (state.formLocked || values.size === 0) return state;
  const fieldValues = new Map([...state.fieldValues, ...values]);
  let undoStack = [...state.undoStack, { fields: state.fieldValues }];
  if (undoStack.length > UNDO_LIMIT) undoStack = undoStack.slice(1);
  return { ...state, fieldValues, undoStack, redoStack: [], dirty: true };
}

/** What a check box or radio button becomes when clicked: a radio stays on, a check box toggles. */
export function clickedButtonValue(widget: Pick<FieldWidget, 'kind' | 'onValue'>, current: FieldValue): string {
  if (widget.kind === 'radio') return widget.onValue;
  return current === widget.onValue ? 'Off' : widget.onValue;
}

/** Text as a field may hold it: cut to its maximum length; one line unless multi-line. */
export function fitFieldText(widget: Pick<FieldWidget, 'maxLen' | 'multiLine'>, text: string): string {
  let fitted = widget.multiLine ? text.replace(/\r\n?/g, '\n') : text.replace(/[\r\n]+/g, ' ');
  if (widget.maxLen > 0) fitted = [...fitted].slice(0, widget.maxLen).join('');
  return fitted;
}

/** What an editable combo box shows for `value`: the label of the option storing it, else the value as typed. */
export function comboText(options: readonly ChoiceOption[], value: string): string {
  return options.find((o) => o.value === value)?.label ?? value;
}

/** What an editable combo box stores for typed `text`: the code of the option so labelled, else the text. */
export function comboValue(options: readonly ChoiceOption[], text: string): string {
  return options.find((o) => o.label === text)?.value ?? text;
}
