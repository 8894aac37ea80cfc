// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import type { TextItem } from '../types';
import { TextPanel, type TextChange } from './TextPanel';

function item(patch: Partial<TextItem> = {}): TextItem {
  return {
    id: 't',
    page: 0,
    kind: 'text',
    x: 0,
    y: 0,
    text: 'hi',
    font: { family: 'Garamond', bold: false, italic: true, std: 'Times-Italic' },
    size: 11,
    color: '#1a3d8f',
    ...patch,
  };
}

let host: HTMLDivElement | null = null;

function mount(it: TextItem, fonts: string[], onChange: (c: TextChange) => void) {
  host ??= document.body.appendChild(document.createElement('div'));
  act(() => render(<TextPanel item={it} fonts={fonts} onChange={onChange} />, host!));
  return host.querySelector('.textpanel') as HTMLElement;
}

afterEach(() => {
  if (host) render(null, host);
  host?.remove();
  host = null;
});

function typeSize(field: HTMLInputElement, text: string) {
  act(() => {
    field.value = text;
    field.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

describe('TextPanel', () => {
  it('shows the item: its PDF family first and chosen, the groups, size, style and colour', () => {
    const panel = mount(item(), ['Arial', 'DejaVu Sans'], () => {});
    expect(panel.querySelector('h3')?.textContent).toBe('Text');
    expect([...panel.querySelectorAll('.row .caption')].map((c) => c.textContent)).toEqual(['Font', 'Size', 'Color']);
    const select = panel.querySelector('select')!;
    expect([...select.children].map((c) => (c.tagName === 'OPTGROUP' ? (c as HTMLOptGroupElement).label : c.textContent))).toEqual([
      'Garamond (from PDF)',
      'Built-in',
      'Installed',
    ]);
    expect([...select.options].map((o) => o.textContent)).toEqual(['Garamond (from PDF)', 'Helvetica', 'Times', 'Courier', 'Arial', 'DejaVu Sans']);
    expect(select.value).toBe('sys:Garamond');
    const size = panel.querySelector('input')!;
    expect([size.value, size.min, size.max, size.step]).toEqual(['11', '4', '96', '0.5']);
    expect([...panel.querySelectorAll('.toggle')].map((b) => [b.textContent, b.classList.contains('on')])).toEqual([
      ['B', false],
      ['I', true],
    ]);
    expect([...panel.querySelectorAll('.swatch')].map((b) => b.classList.contains('on'))).toEqual([false, true, false]);
  });

  it('shortens a long font name in the list and gives it whole as the entry\'s and the chosen font\'s tool tip', () => {
    const long = 'Noto Sans Canadian Aboriginal';
    const panel = mount(item({ font: { family: long, bold: false, italic: false, std: 'Helvetica' } }), [long, 'Arial'], () => {});
    const select = panel.querySelector('select')!;
    expect(select.value).toBe(`sys:${long}`);
    expect(select.title).toBe(long);
    const entry = [...select.options].find((o) => o.value === `sys:${long}`)!;
    expect([entry.textContent, entry.title]).toEqual(['Noto Sans Canadia…Aboriginal', long]);
    expect([...select.options].find((o) => o.value === 'sys:Arial')?.title).toBe('Arial');
  });

  it('has no "Installed" group without installed fonts; a text with no family shows its built-in font', () => {
    const panel = mount(item({ font: { family: '', bold: false, italic: false, std: 'Helvetica' } }), [], () => {});
    const select = panel.querySelector('select')!;
    expect(panel.querySelectorAll('optgroup')).toHaveLength(1);
    expect(select.value).toBe('std:Helvetica');
  });

  it('turns each control into one change', () => {
    const onChange = vi.fn();
    const panel = mount(item(), ['Arial'], onChange);
    const select = panel.querySelector('select')!;
    act(() => {
      select.value = 'std:Courier';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    act(() => (panel.querySelector('.toggle.bold') as HTMLButtonElement).click());
    act(() => (panel.querySelectorAll('.swatch')[1] as HTMLButtonElement).click()); // already the colour: still a change
    expect(onChange.mock.calls.map(([c]) => c)).toEqual([
      { font: { family: '', bold: false, italic: true, std: 'Courier-Oblique' } },
      { font: { family: 'Garamond', bold: true, italic: true, std: 'Times-BoldItalic' } },
      { color: '#1a3d8f' },
    ]);
  });

  it('takes typed sizes from 4 to 96 as typed, keeps the rest in the field without taking them', () => {
    const onChange = vi.fn();
    let panel = mount(item(), [], onChange);
    const field = () => panel.querySelector('input')!;
    typeSize(field(), '1');
    expect(onChange).not.toHaveBeenCalled();
    expect(field().value).toBe('1');
    typeSize(field(), '12.3');
    expect(onChange).toHaveBeenLastCalledWith({ size: 12.3 });
    panel = mount(item({ size: 12.3 }), [], onChange);
    expect(field().value).toBe('12.3');
    typeSize(field(), '96.5');
    typeSize(field(), '3.5');
    expect(onChange).toHaveBeenCalledTimes(1);
    // Undo brings another size while the field holds a taken one: the item's shows.
    typeSize(field(), '20');
    panel = mount(item({ size: 11 }), [], onChange);
    expect(field().value).toBe('11');
    act(() => {
      field().dispatchEvent(new FocusEvent('blur'));
    });
    expect(field().value).toBe('11');
  });
});
