// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import type { ImageItem, MarkItem, OverlayItem, TextItem } from '../types';
import type { ItemViewProps } from './ItemView';

// Faces stay unresolved here: the view shows the standard font's stand-in and its ratios.
vi.mock('../fonts/fonts', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../fonts/fonts')>()),
  watchResolvedFont: () => undefined,
}));
const { ItemView } = await import('./ItemView');

// jsdom has no pointer events; with the handler property present, Preact listens for
// "pointerdown" as a web view does.
if (!('onpointerdown' in HTMLElement.prototype)) {
  Object.defineProperty(HTMLElement.prototype, 'onpointerdown', { value: null, writable: true });
}

const text: TextItem = {
  id: 't1',
  page: 0,
  kind: 'text',
  x: 100,
  y: 50,
  text: 'Hello',
  font: { family: 'Garamond', bold: true, italic: false, std: 'Times-Bold' },
  size: 10,
  color: '#b3261e',
};
const image: ImageItem = { id: 'i1', page: 0, kind: 'image', src: 'data:image/png;base64,AAAA', w: 90, h: 60, x: 30, y: 40 };

let host: HTMLDivElement;
let handlers: Pick<ItemViewProps, 'onPointerDown' | 'onDoubleClick' | 'onTextCommit' | 'onDelete'>;

beforeEach(() => {
  host = document.body.appendChild(document.createElement('div'));
  // The tool takes a press for itself, as its pressItem does.
  handlers = { onPointerDown: vi.fn((press: PointerEvent) => press.stopPropagation()), onDoubleClick: vi.fn(), onTextCommit: vi.fn(), onDelete: vi.fn() };
});

afterEach(() => {
  render(null, host);
  host.remove();
});

function show(item: OverlayItem, flags: { selected?: boolean; editing?: boolean } = {}, scale = 2) {
  act(() => render(<ItemView item={item} scale={scale} selected={flags.selected ?? false} editing={flags.editing ?? false} {...handlers} />, host));
  return host.firstElementChild as HTMLElement;
}

const press = (el: Element, button = 0) => el.dispatchEvent(new MouseEvent('pointerdown', { bubbles: true, cancelable: true, button }));
const key = (el: Element, k: string, shiftKey = false) => el.dispatchEvent(new KeyboardEvent('keydown', { key: k, shiftKey, bubbles: true, cancelable: true }));

describe('the text view', () => {
  it('sits with its first baseline on y, in the stand-in font until the face is resolved', () => {
    const view = show(text, { selected: true });
    expect(view.className).toBe('item text sel');
    // top = (y − 0.9 × size) × scale; line height 1.15 × size × scale
    expect([view.style.left, view.style.top]).toEqual(['200px', '82px']);
    const content = view.querySelector('.content') as HTMLElement;
    expect(content.textContent).toBe('Hello');
    expect(content.style.fontFamily).toContain('Times New Roman');
    expect([content.style.fontWeight, content.style.fontStyle, content.style.fontSize, content.style.lineHeight]).toEqual(['700', 'normal', '20px', '23px']);
    expect(content.style.color).toBe('rgb(179, 38, 30)');
    expect(content.getAttribute('contenteditable')).toBeNull();
    expect([...view.querySelectorAll('.grip, .x')].map((h) => h.getAttribute('title'))).toEqual(['Drag to move', 'Delete']);
    expect(view.querySelector('.resize')).toBeNull();
  });

  it('hands presses and double-clicks to the tool, and its delete button deletes without a drag', () => {
    const view = show(text);
    press(view.querySelector('.content')!);
    press(view.querySelector('.grip')!);
    view.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    press(view.querySelector('.x')!);
    (view.querySelector('.x') as HTMLButtonElement).click();
    expect(vi.mocked(handlers.onPointerDown).mock.calls.map(([, item, grab]) => [item.id, grab])).toEqual([
      ['t1', 'move'],
      ['t1', 'move'],
    ]);
    expect(handlers.onDoubleClick).toHaveBeenCalledWith(text);
    expect(handlers.onDelete).toHaveBeenCalledWith(text);
  });
});

describe('the delete button', () => {
  const click = (el: Element, detail: number) => el.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, detail }));

  it('deletes only on a press that began on its own square, or from the keyboard', () => {
    const view = show(text);
    const x = view.querySelector('.x') as HTMLElement;
    x.getBoundingClientRect = () => ({ left: 300, right: 320, top: 40, bottom: 60, x: 300, y: 40, width: 20, height: 20, toJSON: () => ({}) });
    const pressAt = (clientX: number) => x.dispatchEvent(new MouseEvent('pointerdown', { bubbles: true, cancelable: true, button: 0, clientX, clientY: 50 }));
    // A click whose press began elsewhere (on the page, then released over the button).
    click(x, 1);
    // A press on the strip that joins the button to the item.
    pressAt(297);
    click(x, 1);
    expect(handlers.onDelete).not.toHaveBeenCalled();
    expect(handlers.onPointerDown).not.toHaveBeenCalled();
    pressAt(310);
    click(x, 1);
    expect(handlers.onDelete).toHaveBeenCalledTimes(1);
    // The press is used up by its click.
    click(x, 1);
    expect(handlers.onDelete).toHaveBeenCalledTimes(1);
    // Enter or Space on the focused button: a click with no press behind it.
    click(x, 0);
    expect(handlers.onDelete).toHaveBeenCalledTimes(2);
  });
});

describe('editing text', () => {
  function edit(item: TextItem = text) {
    show(item, { selected: true });
    const view = show(item, { selected: true, editing: true });
    return { view, content: view.querySelector('.content') as HTMLElement };
  }

  it('is plain text, takes the focus with the caret at the end, and hides the handles', () => {
    const { view, content } = edit();
    expect(view.className).toBe('item text sel editing');
    expect(content.getAttribute('contenteditable')).toBe('plaintext-only');
    expect(document.activeElement).toBe(content);
    const range = window.getSelection()!.getRangeAt(0);
    expect([range.collapsed, range.startContainer, range.startOffset]).toEqual([true, content, content.childNodes.length]);
    expect(view.querySelector('.grip, .x')).toBeNull();
  });

  it('keeps its keys from the tool; Enter and Escape commit, Shift+Enter does not', () => {
    const { content } = edit();
    const toolKeys = vi.fn();
    window.addEventListener('keydown', toolKeys);
    try {
      key(content, 'a');
      key(content, 'Delete');
      key(content, 'Enter', true);
      expect(handlers.onTextCommit).not.toHaveBeenCalled();
      content.textContent = 'Hello\nthere\n';
      key(content, 'Escape');
      expect(toolKeys).not.toHaveBeenCalled();
    } finally {
      window.removeEventListener('keydown', toolKeys);
    }
    // One trailing line feed goes; the one between the lines stays.
    expect(handlers.onTextCommit).toHaveBeenCalledWith(text, 'Hello\nthere');
    expect(document.activeElement).not.toBe(content);
  });

  it('lets Ctrl+S and Ctrl+O through to the tool, which save and open from anywhere', () => {
    const { content } = edit();
    const toolKeys = vi.fn();
    window.addEventListener('keydown', toolKeys);
    try {
      for (const k of ['s', 'z', 'O', 'a']) content.dispatchEvent(new KeyboardEvent('keydown', { key: k, ctrlKey: true, bubbles: true, cancelable: true }));
    } finally {
      window.removeEventListener('keydown', toolKeys);
    }
    expect(toolKeys.mock.calls.map(([e]) => (e as KeyboardEvent).key)).toEqual(['s', 'O']);
    // The key itself ends nothing: saving takes the focus and commits.
    expect(handlers.onTextCommit).not.toHaveBeenCalled();
  });

  it('commits on Enter too, and on any loss of the focus, once', () => {
    const { content } = edit();
    content.textContent = 'Changed';
    key(content, 'Enter');
    expect(vi.mocked(handlers.onTextCommit).mock.calls).toEqual([[text, 'Changed']]);
  });

  it('leaves what is typed alone while redraws come, and shows the item again when the edit ends', () => {
    const { view, content } = edit();
    content.textContent = 'Half typ';
    // A change made elsewhere redraws the view mid-edit.
    show({ ...text, color: '#000000', size: 12 }, { selected: true, editing: true });
    expect(content.textContent).toBe('Half typ');
    expect(view.querySelector('.content')).toBe(content);
    show({ ...text, text: 'Half typed' }, { selected: true });
    expect(content.textContent).toBe('Half typed');
    expect(content.getAttribute('contenteditable')).toBeNull();
  });

  it('keeps the edit open when the focus goes to the text panel, and reports what is typed', () => {
    const onTextHold = vi.fn();
    const onTextInput = vi.fn();
    Object.assign(handlers, { onTextHold, onTextInput });
    const { content } = edit();
    content.textContent = 'Jan';
    content.dispatchEvent(new Event('input', { bubbles: true }));
    expect(onTextInput).toHaveBeenCalledWith(text, 'Jan');
    const panel = document.body.appendChild(document.createElement('section'));
    panel.setAttribute('data-keeps-edit', '');
    const size = panel.appendChild(document.createElement('input'));
    const elsewhere = document.body.appendChild(document.createElement('input'));
    try {
      size.focus();
      expect(onTextHold).toHaveBeenCalledWith(text, 'Jan');
      expect(handlers.onTextCommit).not.toHaveBeenCalled();
      // Back in the editor, then anywhere else: that ends the edit.
      content.focus();
      elsewhere.focus();
      expect(handlers.onTextCommit).toHaveBeenCalledWith(text, 'Jan');
      expect(onTextHold).toHaveBeenCalledTimes(1);
    } finally {
      panel.remove();
      elsewhere.remove();
    }
  });

  it('does not commit when the edit already ended', () => {
    const { content } = edit();
    show(text, { selected: true });
    content.dispatchEvent(new FocusEvent('blur'));
    expect(handlers.onTextCommit).not.toHaveBeenCalled();
  });
});

describe('the image view', () => {
  it('fills its box with the picture, which cannot be dragged out; the handle resizes', () => {
    const view = show(image, { selected: true });
    expect(view.className).toBe('item image sel');
    expect([view.style.left, view.style.top, view.style.width, view.style.height]).toEqual(['60px', '80px', '180px', '120px']);
    const img = view.querySelector('img')!;
    expect([img.getAttribute('src'), img.getAttribute('draggable')]).toEqual([image.src, 'false']);
    const resize = view.querySelector('.resize')!;
    expect(resize.getAttribute('title')).toBe('Drag to resize');
    press(resize);
    press(img);
    expect(vi.mocked(handlers.onPointerDown).mock.calls.map(([, , grab]) => grab)).toEqual(['resize', 'move']);
  });

  it('resizes from each of its four corners, each press naming its corner', () => {
    const view = show(image);
    const corners = [...view.querySelectorAll('.resize')];
    expect(corners.map((c) => c.className)).toEqual(['resize se', 'resize nw', 'resize ne', 'resize sw']);
    corners.forEach((c) => press(c));
    expect(vi.mocked(handlers.onPointerDown).mock.calls.map(([, , grab]) => grab)).toEqual(['resize', 'resize-nw', 'resize-ne', 'resize-sw']);
  });

  it('shows a drawn signature as its strokes, not its picture, stretched over its box', () => {
    const drawn: ImageItem = { ...image, ink: { w: 120, h: 40, color: '#1a3d8f', strokes: [[10, 10, 2, 60, 30, 2, 110, 10, 2], [50, 20, 3]] } };
    const view = show(drawn);
    expect(view.querySelector('img')).toBeNull();
    const svg = view.querySelector('svg.ink')!;
    expect([svg.getAttribute('viewBox'), svg.getAttribute('preserveAspectRatio')]).toEqual(['0 0 120 40', 'none']);
    const paths = [...svg.querySelectorAll('path')].map((p) => [p.getAttribute('d'), p.getAttribute('stroke'), p.getAttribute('stroke-width')]);
    expect(paths).toEqual([
      ['M10 10 L35 20 Q60 30 85 20 L110 10', '#1a3d8f', '2'],
      ['M50 20 L50.01 20', '#1a3d8f', '3'],
    ]);
  });
});

describe('a typed signature', () => {
  const typed = { w: 200, h: 60, text: 'Jane Roe', face: 'caveat', size: 40, x: 8, baseline: 44, color: '#1a3d8f' };

  it('shows its name in its face while its picture is being made, then the picture', async () => {
    const { PENDING_PICTURE } = await import('../signatures/entry');
    const waiting = show({ ...image, src: PENDING_PICTURE, typed });
    expect(waiting.querySelector('img')).toBeNull();
    const svg = waiting.querySelector('svg.typed')!;
    expect(svg.getAttribute('viewBox')).toBe('0 0 200 60');
    const name = svg.querySelector('text')!;
    expect([name.textContent, name.getAttribute('x'), name.getAttribute('y'), name.getAttribute('font-size'), name.getAttribute('fill')]).toEqual(['Jane Roe', '8', '44', '40', '#1a3d8f']);
    expect(name.getAttribute('font-family')).toBe('"Quiverly Caveat"');
    const made = show({ ...image, typed });
    expect(made.querySelector('svg.typed')).toBeNull();
    expect(made.querySelector('img')!.getAttribute('src')).toBe(image.src);
  });
});

describe('the mark view', () => {
  it('draws its shape in its colour over its box, and moves and resizes as a picture', () => {
    const mark: MarkItem = { id: 'k1', page: 0, kind: 'mark', mark: 'cross', x: 10, y: 20, w: 11, h: 11, color: '#b3261e' };
    const view = show(mark, { selected: true });
    expect(view.className).toBe('item image sel mark');
    expect(view.dataset.mark).toBe('cross');
    expect([view.style.left, view.style.top, view.style.width, view.style.height]).toEqual(['20px', '40px', '22px', '22px']);
    expect([...view.querySelectorAll(':scope > svg path')].map((p) => p.getAttribute('stroke'))).toEqual(['#b3261e']);
    press(view.querySelector('.resize')!);
    press(view.querySelector(':scope > svg')!);
    expect(vi.mocked(handlers.onPointerDown).mock.calls.map(([, , grab]) => grab)).toEqual(['resize', 'move']);
    expect(view.querySelector('.x')).not.toBeNull();
  });
});
