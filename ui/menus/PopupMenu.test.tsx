// @vitest-environment jsdom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { TabList } from '../TabList';
import { ZoomMenu } from '../pdf-sign/view/ZoomMenu';
import type { TabRecord } from '../tabs';

let root: HTMLElement;
beforeEach(() => {
  root = document.createElement('div');
  document.body.append(root);
});
afterEach(() => {
  render(null, root);
  root.remove();
});

const opener = () => root.querySelector<HTMLButtonElement>('[aria-haspopup="menu"]')!;
const menu = () => root.querySelector<HTMLElement>('[role="menu"]');
const focusedText = () => (document.activeElement as HTMLElement | null)?.textContent;

async function press(key: string, target: Element = document.activeElement!): Promise<KeyboardEvent> {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
  await act(async () => void target.dispatchEvent(event));
  return event;
}

const tabs: TabRecord[] = [
  { id: 't1', tool: 'pdf-sign', title: 'Letter.pdf', dirty: false, init: undefined },
  { id: 't2', tool: 'pdf-sign', title: 'Form.pdf', dirty: true, init: undefined },
  { id: 't3', tool: 'pdf-sign', title: 'Lease.pdf', dirty: false, init: undefined },
];

describe('the pop-up menus (tab list and zoom)', () => {
  it('opens on the current entry, moves round with the arrows, and closes on Escape with the focus back on its button', async () => {
    const outside: KeyboardEvent[] = [];
    root.addEventListener('keydown', (event) => outside.push(event));
    await act(async () => render(<TabList tabs={tabs} active="t2" onChoose={() => {}} />, root));
    await act(async () => opener().click());
    expect(opener().getAttribute('aria-expanded')).toBe('true');
    expect(focusedText()).toBe('Form.pdf');
    await press('ArrowDown');
    expect(focusedText()).toBe('Lease.pdf');
    await press('ArrowDown');
    expect(focusedText()).toBe('Letter.pdf');
    await press('ArrowUp');
    expect(focusedText()).toBe('Lease.pdf');
    // The tab list lets other keys through to the shell; Escape stays with the menu.
    await press('w');
    expect(outside.map((e) => e.key)).toEqual(['ArrowDown', 'ArrowDown', 'ArrowUp', 'w']);
    const escape = await press('Escape');
    expect(escape.defaultPrevented).toBe(true);
    expect(outside.map((e) => e.key)).not.toContain('Escape');
    expect(menu()).toBeNull();
    expect(document.activeElement).toBe(opener());
  });

  it('runs a choice and closes; a press elsewhere closes without choosing', async () => {
    const chosen: unknown[] = [];
    await act(async () => render(<ZoomMenu zoom={1.5} mode="fixed" onMode={(m) => chosen.push(m)} onZoom={(z) => chosen.push(z)} />, root));
    await act(async () => opener().click());
    // The zoom shown is the checked entry and takes the focus.
    expect(focusedText()).toBe('150%');
    await act(async () => root.querySelector<HTMLElement>('[data-zoom="page"]')!.click());
    expect(chosen).toEqual(['page']);
    expect(menu()).toBeNull();
    expect(document.activeElement).toBe(opener());

    await act(async () => opener().click());
    await act(async () => void document.body.dispatchEvent(new Event('pointerdown', { bubbles: true })));
    expect(menu()).toBeNull();
    expect(chosen).toEqual(['page']);
  });

  it('keeps every key typed in the zoom menu from the tool behind it', async () => {
    const outside: string[] = [];
    root.addEventListener('keydown', (event) => outside.push(event.key));
    await act(async () => render(<ZoomMenu zoom={1} mode="width" onMode={() => {}} onZoom={() => {}} />, root));
    await act(async () => opener().click());
    expect(focusedText()).toBe('Fit width');
    await press('t');
    await press('ArrowDown');
    expect(focusedText()).toBe('Fit page');
    expect(outside).toEqual([]);
  });

  it('has nothing to list without tabs', async () => {
    await act(async () => render(<TabList tabs={[]} active="home" onChoose={() => {}} />, root));
    expect(opener().disabled).toBe(true);
  });
});
