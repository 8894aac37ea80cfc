// Piece data read from a file is hostile like the rest of it: a record that isn't exactly what
// this version writes gives no offer, a single item that can't be read is named and left out.
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { describe, expect, it, vi } from 'vitest';
import { editablePage, openForEditing, saveBytes, writePieceInfo } from '../engine/engine';
import { contentKey } from '../document/journal';
import { findResumeOffer } from './offer';
import { MAX_RECORD_ITEMS, RECORD_FORMAT, RECORD_VERSION } from './record';

vi.setConfig({ testTimeout: 30_000 });

const input = new Uint8Array(readFileSync(join(resolve(__dirname, '../../../tests/fixtures'), 'pdf', 'rotations.pdf')));
const mark = (id: string) => ({ id, page: 0, kind: 'mark', mark: 'dot', x: 10, y: 10, w: 8, h: 8, color: '#000000' });

/** The input with one update whose page 1 carries `record` as its piece data. */
async function withRecord(record: string | Uint8Array): Promise<Uint8Array> {
  const doc = await openForEditing(input);
  editablePage(doc, 0);
  writePieceInfo(doc, [0], typeof record === 'string' ? new TextEncoder().encode(record) : record, new Date());
  return saveBytes(doc);
}

async function record(change: (r: Record<string, unknown>) => void = () => {}): Promise<string> {
  const r: Record<string, unknown> = {
    format: RECORD_FORMAT,
    version: RECORD_VERSION,
    saved: 1_800_000_000_000,
    previous: { length: input.length, sha256: await contentKey(input) },
    items: [mark('a')],
    forms: {},
  };
  change(r);
  return JSON.stringify(r);
}

describe('piece data', () => {
  it('as written is offered', async () => {
    const offer = await findResumeOffer(await withRecord(await record()));
    expect(offer?.items.map((item) => item.id)).toEqual(['a']);
  });

  it.each<[string, () => Promise<string | Uint8Array>]>([
    ['truncated JSON', async () => (await record()).slice(0, -20)],
    ['not UTF-8', async () => new Uint8Array([0x7b, 0xff, 0xfe, 0x7d])],
    ['another format', () => record((r) => (r.format = 'quiverly-journal'))],
    ['a later version', () => record((r) => (r.version = 2))],
    ['no length recorded', () => record((r) => (r.previous = { sha256: (r.previous as { sha256: string }).sha256 }))],
    ['a length that is not where the revision ends', () => record((r) => ((r.previous as { length: number }).length -= 100))],
    ['a hash of other bytes', () => record((r) => ((r.previous as { sha256: string }).sha256 = '0'.repeat(64)))],
    ['too many items', () => record((r) => (r.items = Array.from({ length: MAX_RECORD_ITEMS + 1 }, (_, i) => mark(`m${i}`))))],
    ['items that are not a list', () => record((r) => (r.items = { 0: mark('a') }))],
    ['a picture in an object that does not exist', () => record((r) => (r.items = [{ ...mark('a'), kind: 'image', picture: '9999 0', w: 5, h: 5 }]))],
    ['a picture in an object of the earlier revision', () => record((r) => (r.items = [{ ...mark('a'), kind: 'image', picture: '1 0', w: 5, h: 5 }]))],
    ['a record larger than its bound', () => record((r) => (r.pad = 'x'.repeat(1024 * 1024)))],
    ['form values that are not values', () => record((r) => (r.forms = { name: { nested: true } }))],
    ['nothing that can be read back', () => record((r) => (r.items = [{ id: 'x', kind: 'text' }]))],
  ])('with %s gives no offer', async (_, make) => {
    expect(await findResumeOffer(await withRecord(await make()))).toBeNull();
  });

  it('names the items that cannot be read back and offers the rest', async () => {
    const bytes = await withRecord(
      await record((r) => (r.items = [mark('a'), { ...mark('b'), color: 'red' }, { id: 'c', page: 0, kind: 'image', picture: '', x: 1, y: 1, w: 5, h: 5 }, mark('a')])),
    );
    const offer = await findResumeOffer(bytes);
    expect(offer?.items.map((item) => item.id)).toEqual(['a']);
    // A colour not as written, a signature with neither strokes nor a name, an id given twice.
    expect(offer?.unreadable).toBe(3);
  });
});
