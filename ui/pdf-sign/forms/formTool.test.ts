// The tool's side of form fields: an XFA-only form opens read-only with a word why, field
// changes dirty the tab and undo like items, and a date stamp fills a text field.
import { describe, expect, it, vi } from 'vitest';
import { ToolController, XFA_MESSAGE, type ToolServices } from '../controller';
import type { FieldWidget, FormKind } from '../engine/engine';
import { stubServices } from '../../../tests/toolServices';
import { isLockedField } from './fieldLocks';

function tool(kind: FormKind | Error) {
  const services: ToolServices = stubServices({
    formKind: vi.fn(async () => {
      if (kind instanceof Error) throw kind;
      return kind;
    }),
  });

  const dirty: boolean[] = [];
  const t = new ToolController(services, () => ({ onTitle: () => {}, onDirty: (d) => dirty.push(d), onOpenInNewTab: () => {} }), () => 1200);
  return { t, dirty };
}

const widget = { name: 'Full name', value: '', kind: 'text' } as FieldWidget;

async function opened(kind: FormKind | Error) {
  const made = tool(kind);
  await made.t.openDocument({ name: 'form.pdf', bytes: new Uint8Array([1]) });
  // The form check runs beside the open.
  await vi.waitFor(() => expect(made.t.state.document).not.toBeNull());
  await new Promise((r) => setTimeout(r, 0));
  return made;
}

describe('forms in the tool', () => {
  it.each([
    ['xfa-only', true],
    ['fields', false],
    ['none', false],
  ] as const)('a %s document: locked %s', async (kind, locked) => {
    const { t } = await opened(kind);
    expect(t.state.formLocked).toBe(locked);
    expect(t.state.toast?.msg ?? null).toBe(locked ? XFA_MESSAGE : null);
    t.dispose();
  });

  it('a form whose signature locks fields keeps those locks for the fields to show read-only; a failed look keeps none', async () => {
    const locks = [{ field: 'Approval', signer: 'Grace Hopper', lock: { action: 'Include' as const, fields: ['Full name'] } }];
    for (const [answer, kept] of [[async () => locks, locks], [async () => Promise.reject(new Error('unreadable')), []]] as const) {
      const services: ToolServices = stubServices({ formKind: vi.fn(async () => 'fields' as const), fieldLocks: vi.fn(answer) });
      const t = new ToolController(services, () => ({ onTitle: () => {}, onDirty: () => {}, onOpenInNewTab: () => {} }), () => 1200);
      await t.openDocument({ name: 'form.pdf', bytes: new Uint8Array([1]) });
      await vi.waitFor(() => expect(services.fieldLocks).toHaveBeenCalled());
      await new Promise((r) => setTimeout(r, 0));
      expect(t.state.fieldLocks).toEqual(kept);
      expect(isLockedField(t.state.fieldLocks, 'Full name')).toBe(kept.length > 0);
      t.dispose();
    }
  });

  it('a failed form check leaves the fields live and says nothing', async () => {
    const { t } = await opened(new Error('broken'));
    expect(t.state.formLocked).toBe(false);
    expect(t.state.toast).toBeNull();
    t.dispose();
  });

  it('a field change dirties the tab and undoes; a locked form takes none', async () => {
    const { t, dirty } = await opened('fields');
    t.setFieldValue(widget, 'Jan');
    expect(dirty.at(-1)).toBe(true);
    expect(t.state.fieldValues.get('Full name')).toBe('Jan');
    t.undo();
    expect(t.state.fieldValues.get('Full name')).toBeUndefined();
    const xfa = await opened('xfa-only');
    xfa.t.setFieldValue(widget, 'Jan');
    expect(xfa.t.state.fieldValues.size).toBe(0);
    expect(xfa.t.state.dirty).toBe(false);
    t.dispose();
    xfa.t.dispose();
  });

  it('in date mode a text field takes the date stamp, as one undo step, and the mode goes back to select', async () => {
    const { t } = await opened('fields');
    t.setMode({ kind: 'date' });
    t.stampDate(widget);
    expect(t.state.fieldValues.get('Full name')).toMatch(/\d/);
    expect(t.state.mode.kind).toBe('select');
    expect(t.state.items).toEqual([]);
    expect(t.state.undoStack).toHaveLength(1);
    t.dispose();
  });
});
