// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { render, type ComponentChildren } from 'preact';
import { act } from 'preact/test-utils';
import type { ToolFeatures, ToolServices } from './controller';
import type { DocumentFile, FileRecord, ToolProps } from './toolProps';
import type { ToolElement } from './PdfSignTool';
import type { OverlayItem } from './types';
import { blankDocument, stubServices } from '../../tests/toolServices';

// The real page view needs a PDF engine and layout; a stand-in shows what it was given.
vi.mock('./view/PageView', () => ({
  PageView: (p: { index: number; scale: number; cursor: string; children?: ComponentChildren }) => (
    <div class="page" data-page={p.index} data-scale={p.scale} data-cursor={p.cursor}>
      {p.children}
    </div>
  ),
}));
// Faces stay unresolved: jsdom has no canvas to measure them with.
vi.mock('./fonts/fonts', async (importOriginal) => ({
  ...(await importOriginal<typeof import('./fonts/fonts')>()),
  watchResolvedFont: () => undefined,
}));

const { PdfSignTool } = await import('./PdfSignTool');

// jsdom's files can't give their bytes as a promise; web views can.
if (!Blob.prototype.arrayBuffer) {
  Blob.prototype.arrayBuffer = function (this: Blob) {
    return new Promise<ArrayBuffer>((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result as ArrayBuffer);
      reader.readAsArrayBuffer(this);
    });
  };
}

function services(pages = 2): ToolServices {
  return stubServices({ revealInFolder: vi.fn(async () => {}), loadDocument: async () => blankDocument(pages) });
}

let host: HTMLDivElement | null = null;

async function mount(overrides: Partial<ToolProps> & { services?: ToolServices; features?: ToolFeatures } = {}) {
  host = document.createElement('div');
  document.body.append(host);
  const calls: Array<[string, unknown]> = [];
  const props = {
    active: true,
    initial: undefined,
    onTitle: (t: string) => calls.push(['title', t]),
    onDirty: (d: boolean) => calls.push(['dirty', d]),
    onOpenInNewTab: (f: DocumentFile) => calls.push(['newTab', f.name]),
    services: services(),
    ...overrides,
  };
  await act(async () => {
    render(<PdfSignTool {...props} />, host!);
  });
  await settle();
  return { root: host.querySelector('.pdfsign') as HTMLElement, calls, props };
}

/** Lets the fake engine's promises and the redraws they cause run. */
async function settle() {
  for (let i = 0; i < 5; i++) {
    await act(async () => {
      await new Promise((r) => setTimeout(r, 0));
    });
  }
}

function buttons(root: Element, selector = 'button'): HTMLButtonElement[] {
  return [...root.querySelectorAll<HTMLButtonElement>(selector)];
}

function byText(root: Element, text: string): HTMLButtonElement {
  const found = buttons(root).find((b) => b.textContent?.trim() === text);
  if (!found) throw new Error(`no button "${text}" in ${root.innerHTML}`);
  return found;
}

afterEach(() => {
  if (host) render(null, host);
  host?.remove();
  host = null;
});

describe('without a document', () => {
  it('shows the drop zone, "Open…" alone in the top bar, the modes, the library heading and the help', async () => {
    const { root, calls } = await mount();
    expect(calls).toEqual([
      ['title', 'PDF Sign & Fill'],
      ['dirty', false],
    ]);
    expect(buttons(root.querySelector('.topbar')!).map((b) => b.textContent)).toEqual(['Open…']);
    expect(root.querySelector('.pages .dropzone')?.textContent).toContain('Drop a PDF here');
    expect(byText(root.querySelector('.dropzone')!, 'Open PDF…').className).toContain('primary');
    expect(buttons(root, '.modes button:not(.mark)').map((b) => [b.firstChild?.textContent?.trim(), b.querySelector('.kbd')?.textContent])).toEqual([
      ['Select', 'V'],
      ['Text', 'T'],
      ['Date', 'D'],
    ]);
    expect(buttons(root, '.modes button.mark').map((b) => [b.dataset.mark, b.textContent?.replace(/\s+/g, ' ').trim()])).toEqual([
      ['check', 'Check K'],
      ['cross', 'Cross X'],
      ['dot', 'Dot O'],
    ]);
    expect(root.querySelector('.modes .active')?.textContent).toContain('Text');
    expect(root.querySelector('.sidebar .sigs h3')?.textContent).toBe('Signatures & images');
    expect([...root.querySelectorAll('.help p')].map((p) => p.textContent)).toEqual([
      'Text: click the page and type. It copies the font of the nearest text.',
      'Keyboard: on a page, arrows move the cross-hair and Enter places; Tab goes to the fields and items.',
      'Move: hover an item and drag it. Double-click text to edit.',
      'Delete: select and press Delete.',
    ]);
    expect(root.querySelector('.busy')).toBeNull();
    expect(root.querySelector('.toast')).toBeNull();
  });

  it('mode buttons set the mode, and the cursor follows', async () => {
    const { root } = await mount({ initial: { path: '/docs/a.pdf' } });
    await act(() => byText(root, 'Select V').click());
    expect(root.querySelector('.modes .active')?.textContent).toContain('Select');
    expect(root.querySelector('.page')?.getAttribute('data-cursor')).toBe('default');
    await act(() => byText(root, 'Text T').click());
    expect(root.querySelector('.page')?.getAttribute('data-cursor')).toBe('text');
    // A date is placed where the press lands, as pictures and marks are.
    await act(() => byText(root, 'Date D').click());
    expect(root.querySelector('.page')?.getAttribute('data-cursor')).toBe('crosshair');
  });
});

describe('with a document', () => {
  it('shows one page view per page at the display scale, with the zoom group, Undo and Save', async () => {
    const { root, calls } = await mount({ initial: { path: '/docs/report.pdf' } });
    expect(calls).toContainEqual(['title', 'report.pdf']);
    const pages = [...root.querySelectorAll('.pages .column .page')];
    expect(pages.map((p) => p.getAttribute('data-page'))).toEqual(['0', '1']);
    // jsdom lays nothing out: the area measures 0, so the page is fitted to a 1000 px area.
    expect(root.querySelector('.zoom .pct')?.textContent).toBe('110%');
    expect(Number(pages[0]!.getAttribute('data-scale'))).toBeCloseTo(1.1 * (96 / 72));
    const undo = byText(root, 'Undo');
    expect(undo.title).toBe('Undo (Ctrl+Z)');
    expect(undo.disabled).toBe(true);
    const save = byText(root, 'Save PDF');
    expect(save.title).toBe('Save (Ctrl+S)');
    expect(save.className).toContain('primary');
    expect(save.disabled).toBe(false);
    expect(root.querySelector('.dropzone')).toBeNull();
  });

  it('"−" and "+" step by tenths and Ctrl+wheel by 10%, over the page area only', async () => {
    const { root } = await mount({ initial: { path: '/docs/report.pdf' } });
    const pct = () => root.querySelector('.zoom .pct')?.textContent;
    await act(() => byText(root, '+').click());
    expect(pct()).toBe('120%');
    for (let i = 0; i < 8; i++) await act(() => byText(root, '\u2212').click());
    expect(pct()).toBe('40%');
    const area = root.querySelector('.pages')!;
    const wheel = (init: WheelEventInit) => {
      const event = new WheelEvent('wheel', { bubbles: true, cancelable: true, ...init });
      act(() => {
        area.dispatchEvent(event);
      });
      return event;
    };
    expect(wheel({ deltaY: -100, ctrlKey: true }).defaultPrevented).toBe(true);
    expect(pct()).toBe('44%');
    expect(wheel({ deltaY: 100 }).defaultPrevented).toBe(false);
    expect(wheel({ deltaY: 100, metaKey: true }).defaultPrevented).toBe(false);
    expect(pct()).toBe('44%');
  });

  it('Save works once saving is plugged in', async () => {
    const savePdf = vi.fn();
    const { root } = await mount({ initial: { path: '/docs/report.pdf' }, features: { savePdf } });
    const save = byText(root, 'Save PDF');
    expect(save.disabled).toBe(false);
    await act(() => save.click());
    expect(savePdf).toHaveBeenCalledTimes(1);
  });
});

describe('items and the text panel', () => {
  const textItem = (id: string, page: number): OverlayItem => ({
    id,
    page,
    kind: 'text',
    x: 10,
    y: 20,
    text: id,
    font: { family: 'Garamond', bold: false, italic: false, std: 'Times-Roman' },
    size: 11,
    color: '#000000',
  });
  const imageItem: OverlayItem = { id: 'img', page: 0, kind: 'image', src: 'data:image/png;base64,AAAA', w: 10, h: 10, x: 0, y: 0 };

  it('draws items on their own pages in list order, and shows the panel while the selection is text', async () => {
    Object.defineProperty(navigator, 'webdriver', { value: true, configurable: true });
    try {
      const { root } = await mount({ initial: { path: '/docs/report.pdf' } });
      const tool = (root as ToolElement).quiverlyTool!;
      await act(() => tool.changeItems([textItem('a', 1), imageItem, textItem('b', 0)]));
      const onPage = (n: number) => [...root.querySelectorAll(`.page[data-page="${n}"] .item`)].map((el) => el.getAttribute('data-id'));
      expect([onPage(0), onPage(1)]).toEqual([['img', 'b'], ['a']]);
      expect(root.querySelector('.textpanel')).toBeNull();

      await act(() => tool.select('a'));
      const sections = [...root.querySelectorAll('.sidebar > section, .sidebar > div')].map((el) => el.className);
      expect(sections).toEqual(['add', 'textpanel', 'sigs', 'help']);
      expect(root.querySelector('.item[data-id="a"]')?.className).toBe('item text sel');
      const undo = byText(root, 'Undo');
      const steps = tool.state.undoStack.length;
      await act(() => (root.querySelector('.textpanel .toggle.bold') as HTMLButtonElement).click());
      expect(tool.state.items[0]).toMatchObject({ font: { family: 'Garamond', bold: true, std: 'Times-Bold' } });
      expect(tool.state.undoStack).toHaveLength(steps + 1);
      expect(undo.disabled).toBe(false);
      expect(root.querySelector('.textpanel .toggle.bold')?.className).toBe('toggle bold on');

      await act(() => tool.select('img'));
      expect(root.querySelector('.textpanel')).toBeNull();
      await act(() => tool.select(null));
      expect(root.querySelector('.textpanel')).toBeNull();

      // A selected mark shows its own panel, which recolours it as one step.
      await act(() => tool.changeItems((items) => [...items, { id: 'k', page: 0, kind: 'mark', mark: 'check', x: 5, y: 5, w: 11, h: 11, color: '#000000' }]));
      await act(() => tool.select('k'));
      expect([...root.querySelectorAll('.sidebar > section, .sidebar > div')].map((el) => el.className)).toEqual(['add', 'textpanel markpanel', 'sigs', 'help']);
      const before = tool.state.undoStack.length;
      await act(() => (root.querySelector('.markpanel .swatch[title="Dark blue"]') as HTMLButtonElement).click());
      expect(tool.state.items.at(-1)).toMatchObject({ kind: 'mark', color: '#1a3d8f' });
      expect(tool.state.undoStack).toHaveLength(before + 1);
    } finally {
      Object.defineProperty(navigator, 'webdriver', { value: false, configurable: true });
    }
  });
});

describe('editing without surprises', () => {
  async function withTool() {
    Object.defineProperty(navigator, 'webdriver', { value: true, configurable: true });
    const mounted = await mount({ initial: { path: '/docs/report.pdf' } });
    return { ...mounted, tool: (mounted.root as ToolElement).quiverlyTool! };
  }
  afterEach(() => {
    Object.defineProperty(navigator, 'webdriver', { value: false, configurable: true });
  });
  const press = { button: 0, clientX: 0, clientY: 0, preventDefault: () => {}, stopPropagation: () => {} };
  const item: OverlayItem = { id: 'a', page: 0, kind: 'text', x: 10, y: 20, text: 'a', font: { family: '', bold: false, italic: false, std: 'Helvetica' }, size: 11, color: '#000000' };

  it('styles a new text item before anything is typed, and keeps it open for typing', async () => {
    const { root, tool } = await withTool();
    await act(() => tool.pressBlankPage(press, 0, 100, 100));
    const id = tool.state.items[0]!.id;
    const editor = () => root.querySelector<HTMLElement>(`.item[data-id="${id}"] .content`)!;
    expect(document.activeElement).toBe(editor());
    const bold = root.querySelector<HTMLButtonElement>('.textpanel .toggle.bold')!;
    const down = new MouseEvent('mousedown', { bubbles: true, cancelable: true });
    bold.dispatchEvent(down);
    // The button acts without taking the focus from the editor.
    expect(down.defaultPrevented).toBe(true);
    await act(() => bold.click());
    await act(() => root.querySelector<HTMLButtonElement>('.textpanel .swatch[title="Dark red"]')!.click());
    // The size field takes the focus; the edit stays open, and Enter hands the focus back.
    const size = root.querySelector<HTMLInputElement>('.textpanel input')!;
    await act(() => size.focus());
    size.value = '20';
    await act(() => void size.dispatchEvent(new Event('input', { bubbles: true })));
    const enter = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true });
    await act(() => void size.dispatchEvent(enter));
    expect(enter.defaultPrevented).toBe(true);
    expect(tool.state.items).toHaveLength(1);
    expect(tool.state.items[0]).toMatchObject({ text: '', size: 20, color: '#b3261e', font: { bold: true } });
    expect([tool.state.editing, tool.state.undoStack.length, tool.state.dirty]).toEqual([id, 0, false]);
    expect(document.activeElement).toBe(editor());
  });

  it('Enter on a focused button is the button\'s, never an edit of the selected text', async () => {
    const { root, tool } = await withTool();
    await act(() => tool.changeItems([item]));
    await act(() => tool.select('a'));
    const selectButton = byText(root, 'Select V');
    selectButton.focus();
    for (const k of ['Enter', ' ']) {
      const event = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true });
      act(() => void selectButton.dispatchEvent(event));
      expect(event.defaultPrevented).toBe(false);
    }
    expect(tool.state.editing).toBeNull();
  });

  it('has Redo beside Undo, enabled while something can be redone', async () => {
    const { root, tool } = await withTool();
    const redo = byText(root, 'Redo');
    expect(redo.title).toBe('Redo (Ctrl+Shift+Z)');
    expect(redo.previousElementSibling).toBe(byText(root, 'Undo'));
    expect(redo.disabled).toBe(true);
    await act(() => tool.changeItems([item]));
    await act(() => byText(root, 'Undo').click());
    expect([tool.state.items.length, redo.disabled]).toEqual([0, false]);
    await act(() => redo.click());
    expect([tool.state.items.length, redo.disabled]).toEqual([1, true]);
  });
});

describe('the password dialog', () => {
  class WrongPassword extends Error {}
  async function protectedDocument() {
    const s = services();
    const tried: Array<string | undefined> = [];
    const open = s.loadDocument;
    s.loadDocument = async (bytes, password) => {
      tried.push(password);
      if (password !== 'secret') throw new WrongPassword();
      return open(bytes);
    };
    s.isPasswordError = (failure) => failure instanceof WrongPassword;
    const mounted = await mount({ services: s, initial: { path: '/docs/locked.pdf' } });
    return { ...mounted, tried };
  }
  const dialog = (root: Element) => root.querySelector<HTMLFormElement>('.modal .pwdialog');

  it('asks in the page with a masked field, asks again after a wrong password, and opens with the right one', async () => {
    const { root, tried, calls } = await protectedDocument();
    let form = dialog(root)!;
    expect(form.getAttribute('role')).toBe('dialog');
    expect(form.querySelector('label')?.textContent).toBe('This PDF needs a password:');
    const field = () => dialog(root)!.querySelector<HTMLInputElement>('input')!;
    expect(field().type).toBe('password');
    expect(document.activeElement).toBe(field());
    expect(buttons(form).map((b) => b.textContent)).toEqual(['Cancel', 'OK']);

    field().value = 'nope';
    await act(() => byText(form, 'OK').click());
    await settle();
    form = dialog(root)!;
    expect(form.querySelector('label')?.textContent).toBe('Wrong password, try again:');
    expect(field().value).toBe('');
    field().value = 'secret';
    await act(() => form.requestSubmit());
    await settle();
    expect(dialog(root)).toBeNull();
    expect(tried).toEqual([undefined, 'nope', 'secret']);
    expect(calls).toContainEqual(['title', 'locked.pdf']);
  });

  it('Escape cancels quietly, and the keys typed in it never reach the tool', async () => {
    const { root, tried } = await protectedDocument();
    const field = dialog(root)!.querySelector<HTMLInputElement>('input')!;
    const toolKeys = vi.fn();
    window.addEventListener('keydown', toolKeys);
    try {
      await act(() => void field.dispatchEvent(new KeyboardEvent('keydown', { key: 'd', bubbles: true, cancelable: true })));
      await act(() => void field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })));
    } finally {
      window.removeEventListener('keydown', toolKeys);
    }
    await settle();
    expect(toolKeys).not.toHaveBeenCalled();
    expect(dialog(root)).toBeNull();
    expect(tried).toEqual([undefined]);
    expect(root.querySelector('.toast')).toBeNull();
    expect(root.querySelector('.dropzone')).not.toBeNull();
  });
});

describe('keys', () => {
  function press(target: EventTarget, key: string, mods: KeyboardEventInit = {}) {
    const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...mods });
    act(() => {
      target.dispatchEvent(event);
    });
    return event;
  }

  it('act only while the tab is shown, and not while typing in a field', async () => {
    const { root, props } = await mount();
    press(window, 'd');
    expect(root.querySelector('.modes .active')?.textContent).toContain('Date');
    const input = document.createElement('input');
    document.body.append(input);
    press(input, 'v');
    expect(root.querySelector('.modes .active')?.textContent).toContain('Date');
    expect(press(input, 'o', { ctrlKey: true }).defaultPrevented).toBe(true);
    input.remove();
    await act(async () => {
      render(<PdfSignTool {...props} active={false} />, host!);
    });
    press(window, 'v');
    expect(root.querySelector('.modes .active')?.textContent).toContain('Date');
    expect(press(window, 's', { ctrlKey: true }).defaultPrevented).toBe(false);
  });

  it('Ctrl+S saves, also while typing in a field, and keeps the web view from saving the page', async () => {
    const savePdf = vi.fn();
    await mount({ initial: { path: '/docs/report.pdf' }, features: { savePdf } });
    const input = document.createElement('input');
    document.body.append(input);
    expect(press(input, 'S', { ctrlKey: true }).defaultPrevented).toBe(true);
    input.remove();
    expect(press(window, 's', { ctrlKey: true }).defaultPrevented).toBe(true);
    expect(savePdf).toHaveBeenCalledTimes(2);
  });
});

describe('file drops', () => {
  function drop(target: Element, file: File | null) {
    const event = new Event('drop', { bubbles: true, cancelable: true }) as DragEvent;
    Object.defineProperty(event, 'dataTransfer', { value: { files: file ? [file] : [], types: file ? ['Files'] : [] } });
    act(() => {
      target.dispatchEvent(event);
    });
    return event;
  }

  it('opens a PDF dropped on the page area, hands one dropped on the library to the signatures', async () => {
    const addSignature = vi.fn();
    const { root, calls } = await mount({ features: { addSignature } });
    drop(root.querySelector('.sigs h3')!, new File([new Uint8Array([1])], 'scan.PDF'));
    await settle();
    expect(addSignature).toHaveBeenCalledTimes(1);
    expect(root.querySelector('.column')).toBeNull();
    const event = drop(root.querySelector('.dropzone')!, new File([new Uint8Array([1])], 'scan.PDF'));
    expect(event.defaultPrevented).toBe(true);
    await settle();
    expect(calls).toContainEqual(['title', 'scan.PDF']);
    expect(root.querySelector('.column')).not.toBeNull();
  });

  it('ignores a drop without files and a text file', async () => {
    const { root, calls } = await mount();
    expect(drop(root.querySelector('.dropzone')!, null).defaultPrevented).toBe(false);
    drop(root.querySelector('.dropzone')!, new File(['hi'], 'notes.txt'));
    await settle();
    expect(calls).toEqual([
      ['title', 'PDF Sign & Fill'],
      ['dirty', false],
    ]);
    expect(root.querySelector('.toast')).toBeNull();
  });
});

describe('toasts', () => {
  it('show the failure, close on "×", and offer "Show in folder" only for a full path', async () => {
    const s = services();
    s.loadDocument = async () => {
      throw new Error('Invalid PDF structure.');
    };
    const { root } = await mount({ services: s, initial: { path: '/docs/broken.pdf' } });
    const toast = root.querySelector('.toast')!;
    expect(toast.className).toBe('toast error');
    expect(toast.querySelector('.msg')?.textContent).toBe("Couldn't open broken.pdf: Invalid PDF structure.");
    expect(toast.querySelector('.reveal')).toBeNull();
    await act(() => byText(toast, '×').click());
    expect(root.querySelector('.toast')).toBeNull();
  });
});

describe('"Show in folder"', () => {
  it.each([
    ['C:\\Users\\me\\a-signed.pdf', true],
    ['/home/me/a-signed.pdf', true],
    ['a-signed.pdf', false], // saved without the host: a bare name
  ])('for %s: %s', async (path, shown) => {
    const { Toast } = await import('./Toast');
    const onReveal = vi.fn();
    host = document.createElement('div');
    document.body.append(host);
    await act(async () => {
      render(<Toast toast={{ msg: 'Saved a-signed.pdf', error: false, path }} onClose={() => {}} onReveal={onReveal} />, host!);
    });
    expect(host.querySelector('.toast')?.className).toBe('toast');
    const reveal = host.querySelector<HTMLButtonElement>('.reveal');
    expect(reveal !== null).toBe(shown);
    reveal?.click();
    expect(onReveal.mock.calls).toEqual(shown ? [[path]] : []);
  });
});
