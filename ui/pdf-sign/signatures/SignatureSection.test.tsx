// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import type { ToolServices } from '../controller';
import type { PdfDocument } from '../engine/engine';
import { PdfSignTool } from '../PdfSignTool';
import type { SignatureEntry } from '../types';
import { SignatureLibrary } from './library';
import { Signatures, type SignatureServices } from './signatures';
import type { KeyValueStore } from './storage';
import { stubServices } from '../../../tests/toolServices';

const entry = (id: string): SignatureEntry => ({ id, src: `data:image/png;base64,${id}`, w: 300, h: 100 });

const services: ToolServices = stubServices({
  readHostFile: async (path) => ({ name: path, bytes: new Uint8Array(), path }),
  loadDocument: async () => ({}) as PdfDocument,
});

let host: HTMLDivElement | null = null;

afterEach(() => {
  if (host) render(null, host);
  host?.remove();
  host = null;
});

async function settle() {
  for (let i = 0; i < 3; i++) {
    await act(async () => {
      await new Promise((r) => setTimeout(r, 0));
    });
  }
}

async function mount(entries: SignatureEntry[], overrides: Partial<SignatureServices> = {}) {
  const data = new Map([['quiverly.signatures.v1', JSON.stringify(entries)]]);
  const store: KeyValueStore = { getItem: (k) => data.get(k) ?? null, setItem: (k, v) => void data.set(k, v) };
  const sigServices: SignatureServices = {
    library: new SignatureLibrary(() => store),
    clean: async () => entry('new'),
    openFileDialog: vi.fn(async () => null),
    confirm: vi.fn(async () => true),
    ...overrides,
  };
  const signatures = new Signatures(sigServices);
  host = document.createElement('div');
  document.body.append(host);
  await act(async () => {
    render(
      <PdfSignTool
        active
        initial={undefined}
        onTitle={() => {}}
        onDirty={() => {}}
        onOpenInNewTab={() => {}}
        services={services}
        features={{ signatures, addSignature: (tool, file) => signatures.addSignature(tool, file) }}
      />,
      host!,
    );
  });
  await settle();
  const section = host.querySelector('.sidebar .sigs') as HTMLElement;
  return { section, sigServices, data };
}

const tiles = (section: Element) => [...section.querySelectorAll<HTMLElement>('.siggrid .sig')];

describe('the library section', () => {
  it('shows a tile per entry in library order, then the add button across the grid', async () => {
    const { section } = await mount([entry('a'), entry('b'), entry('c')]);
    expect(section.querySelector('h3')?.textContent).toBe('Signatures & images');
    const shown = tiles(section);
    expect(shown.map((t) => t.querySelector('img')?.getAttribute('src'))).toEqual([entry('a').src, entry('b').src, entry('c').src]);
    for (const tile of shown) {
      expect(tile.title).toBe('Drag onto the page, or click then click the page');
      expect(tile.draggable).toBe(true);
      expect(tile.querySelector('img')?.draggable).toBe(false);
      const x = tile.querySelector<HTMLButtonElement>('button.x')!;
      expect([x.title, x.textContent]).toEqual(['Remove from library', '×']);
    }
    const add = section.querySelector<HTMLButtonElement>('.siggrid > button.addsig')!;
    expect(add.textContent).toBe('+ Add signaturePNG, JPG or PDF');
    expect(add.querySelector('small')?.textContent).toBe('PNG, JPG or PDF');
    expect(section.querySelector('.siggrid')?.lastElementChild).toBe(add);
  });

  it('arms an entry on a click, marks it, and sets the pointer to copy', async () => {
    const { section } = await mount([entry('a'), entry('b')]);
    await act(() => tiles(section)[1]!.click());
    expect(tiles(section).map((t) => t.className)).toEqual(['sig', 'sig armed']);
    expect(host!.querySelector('.modes .active')).toBeNull();
    await act(() => tiles(section)[0]!.click());
    expect(tiles(section).map((t) => t.className)).toEqual(['sig armed', 'sig']);
  });

  it('starts a drag carrying the entry\'s id, for copying', async () => {
    const { section } = await mount([entry('a'), entry('b')]);
    const set = new Map<string, string>();
    const dataTransfer = { setData: (type: string, value: string) => set.set(type, value), effectAllowed: 'all' };
    const event = new Event('dragstart', { bubbles: true, cancelable: true });
    Object.defineProperty(event, 'dataTransfer', { value: dataTransfer });
    tiles(section)[1]!.dispatchEvent(event);
    expect([...set]).toEqual([['application/x-sig', 'b']]);
    expect(dataTransfer.effectAllowed).toBe('copy');
  });

  it('removes an entry from its "×" after the confirmation, without arming it', async () => {
    const confirm = vi.fn<SignatureServices['confirm']>().mockResolvedValueOnce(false).mockResolvedValueOnce(true);
    const { section, data } = await mount([entry('a'), entry('b')], { confirm });
    const x = () => tiles(section)[0]!.querySelector<HTMLButtonElement>('button.x')!;
    await act(() => x().click());
    await settle();
    expect(confirm).toHaveBeenCalledWith('Remove this signature from the library?');
    expect(tiles(section)).toHaveLength(2);
    await act(() => x().click());
    await settle();
    expect(tiles(section).map((t) => t.querySelector('img')?.getAttribute('src'))).toEqual([entry('b').src]);
    expect(JSON.parse(data.get('quiverly.signatures.v1')!)).toEqual([entry('b')]);
    expect(tiles(section)[0]!.className).toBe('sig');
  });

  it('works from the keyboard: tiles take the focus, Enter or Space arms, Delete asks and removes', async () => {
    const confirm = vi.fn<SignatureServices['confirm']>().mockResolvedValueOnce(false).mockResolvedValueOnce(true);
    const { section } = await mount([entry('a'), entry('b')], { confirm });
    // The tool's own keys (Delete removes the selected item) must not see what a tile took.
    const toolSaw = vi.fn();
    window.addEventListener('keydown', toolSaw);
    const key = (tile: HTMLElement, k: string) => {
      const event = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true });
      act(() => void tile.dispatchEvent(event));
      return event.defaultPrevented;
    };
    try {
      expect(tiles(section).map((t) => [t.tabIndex, t.getAttribute('role'), t.getAttribute('aria-pressed')])).toEqual([
        [0, 'button', 'false'],
        [0, 'button', 'false'],
      ]);
      expect(key(tiles(section)[1]!, 'Enter')).toBe(true);
      expect(tiles(section).map((t) => t.getAttribute('aria-pressed'))).toEqual(['false', 'true']);
      expect(key(tiles(section)[0]!, ' ')).toBe(true);
      expect(tiles(section).map((t) => t.getAttribute('aria-pressed'))).toEqual(['true', 'false']);

      key(tiles(section)[1]!, 'Delete');
      await settle();
      expect(tiles(section)).toHaveLength(2);
      key(tiles(section)[1]!, 'Delete');
      await settle();
      expect(confirm.mock.calls).toEqual([['Remove this signature from the library?'], ['Remove this signature from the library?']]);
      expect(tiles(section).map((t) => t.dataset.id)).toEqual(['a']);
      expect(toolSaw).not.toHaveBeenCalled();

      // Enter on the tile's own remove button is that button's, not the tile's.
      expect(key(tiles(section)[0]!.querySelector<HTMLElement>('button.x')!, 'Enter')).toBe(false);
      expect(toolSaw).toHaveBeenCalledTimes(1);
    } finally {
      window.removeEventListener('keydown', toolSaw);
    }
  });

  it('adds through the dialog, and the new entry shows armed with the toast', async () => {
    const openFileDialog = vi.fn(async () => ({ name: 'sig.png', bytes: new Uint8Array([1]) }));
    const { section } = await mount([entry('a')], { openFileDialog });
    await act(() => section.querySelector<HTMLButtonElement>('.addsig')!.click());
    await settle();
    expect(openFileDialog).toHaveBeenCalledWith('Signature or image', ['png', 'jpg', 'jpeg', 'pdf', 'webp', 'bmp']);
    expect(tiles(section).map((t) => t.className)).toEqual(['sig', 'sig armed']);
    expect(host!.querySelector('.toast .msg')?.textContent).toBe('Signature added. Click the page or drag it there.');
  });
});
