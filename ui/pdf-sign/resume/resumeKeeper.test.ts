// The resume offer in a tab: looked for once on opening, and Edit puts the tab on the earlier
// revision with the save's items back as ordinary, undoable items, unsaved.
import { describe, expect, it, vi } from 'vitest';
import { ToolController, type ToolServices } from '../controller';
import type { MarkItem, TextItem } from '../types';
import { stubServices } from '../../../tests/toolServices';
import { ResumeKeeper } from './resumeKeeper';
import type { ResumeOffer } from './offer';

const text: TextItem = { id: 't', page: 0, kind: 'text', x: 10, y: 20, text: 'Jane', font: { family: '', bold: false, italic: false, std: 'Helvetica' }, size: 12, color: '#000000' };
const tick: MarkItem = { id: 'm', page: 0, kind: 'mark', mark: 'check', x: 5, y: 5, w: 10, h: 10, color: '#000000' };
const saved = new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8]);

function setUp(offer: ResumeOffer | null) {
  const opened: Uint8Array[] = [];
  const services: ToolServices = stubServices({
    readHostFile: async (path) => ({ name: 'letter.pdf', bytes: saved, path }),
  });
  const load = services.loadDocument;
  services.loadDocument = (bytes, ...rest) => {
    if (bytes instanceof Uint8Array) opened.push(bytes);
    return load(bytes, ...rest);
  };
  const tool = new ToolController(services, () => ({ onTitle() {}, onDirty() {}, onOpenInNewTab() {} }), () => 1000);
  const find = vi.fn(async () => offer);
  const keeper = new ResumeKeeper(tool, find);
  const stop = keeper.attach();
  return { tool, keeper, find, opened, stop };
}

describe('the resume offer', () => {
  const offer: ResumeOffer = { items: [text, tick], forms: { name: 'Ann' }, length: 5, saved: Date.UTC(2026, 11, 14), unreadable: 1 };

  it('is asked once for the opened file, and says what it found', async () => {
    const { tool, keeper, find } = setUp(offer);
    await tool.start({ path: '/docs/letter.pdf' });
    await vi.waitFor(() => expect(keeper.offer).not.toBeNull());
    expect(find).toHaveBeenCalledTimes(1);
    expect(find).toHaveBeenCalledWith(saved);
    expect(keeper.offer!.question).toMatch(/^This file has 2 items added by Quiverly on .+\. Edit them again\?$/);
    expect(keeper.offer!.note).toBe("1 item couldn't be read back and stays part of the page");
  });

  it('Edit shows the earlier revision with the items back, unsaved and undoable; work placed meanwhile stays', async () => {
    const { tool, keeper, opened } = setUp(offer);
    await tool.start({ path: '/docs/letter.pdf' });
    await vi.waitFor(() => expect(keeper.offer).not.toBeNull());
    const placed: MarkItem = { ...tick, id: 'later', x: 50 };
    tool.changeItems([placed]);
    await keeper.edit();
    expect(keeper.offer).toBeNull();
    const document = tool.state.document!;
    expect(document && 'bytes' in document && [...document.bytes]).toEqual([1, 2, 3, 4, 5]);
    expect(document.path).toBe('/docs/letter.pdf');
    expect([...opened.at(-1)!]).toEqual([1, 2, 3, 4, 5]);
    expect(tool.state.items).toEqual([text, tick, placed]);
    expect(tool.state.fieldValues).toEqual(new Map([['name', 'Ann']]));
    expect(tool.state.dirty).toBe(true);
    tool.updateItem('t', { x: 99 });
    tool.undo();
    expect(tool.state.items).toEqual([text, tick, placed]);
    // Nothing more is offered in this tab.
    expect(keeper.offer).toBeNull();
  });

  it('Not now leaves the file as it is', async () => {
    const { tool, keeper, opened } = setUp(offer);
    await tool.start({ path: '/docs/letter.pdf' });
    await vi.waitFor(() => expect(keeper.offer).not.toBeNull());
    keeper.dismiss();
    expect(keeper.offer).toBeNull();
    expect(opened).toHaveLength(1);
    expect(tool.state.items).toEqual([]);
    expect(tool.state.dirty).toBe(false);
  });

  it('offers nothing when nothing was found', async () => {
    const { tool, keeper, find } = setUp(null);
    await tool.start({ path: '/docs/letter.pdf' });
    await vi.waitFor(() => expect(find).toHaveBeenCalled());
    expect(keeper.offer).toBeNull();
  });
});
