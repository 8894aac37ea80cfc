import { describe, expect, it } from 'vitest';
import { activate, cycleActive, HOME, initialTabs, openTab, removeTab, updateTab, windowTitle, type TabsState } from './tabs';

const ids = (s: TabsState) => s.tabs.map((t) => t.id);

function withTabs(n: number, active?: string): TabsState {
  let s = initialTabs;
  for (let i = 0; i < n; i++) s = openTab(s, 'pdf-sign');
  return active ? activate(s, active) : s;
}

describe('opening tabs', () => {
  it('numbers tabs t1, t2, … and never reuses a number', () => {
    let s = withTabs(3);
    expect(ids(s)).toEqual(['t1', 't2', 't3']);
    s = removeTab(s, 't2');
    s = openTab(s, 'pdf-sign');
    expect(ids(s)).toEqual(['t1', 't3', 't4']);
    s = removeTab(removeTab(removeTab(s, 't1'), 't3'), 't4');
    expect(ids(openTab(s, 'pdf-sign'))).toEqual(['t5']);
  });

  it('appends the new tab, shows it, titles it with the tool name and keeps the initial record', () => {
    const init = { path: '/docs/a.pdf' };
    const s = openTab(withTabs(2, 't1'), 'pdf-sign', init);
    expect(s.active).toBe('t3');
    expect(s.tabs[2]).toEqual({ id: 't3', tool: 'pdf-sign', title: 'PDF Sign & Fill', dirty: false, init });
  });

  it('ignores an unknown tool', () => {
    const s = withTabs(1);
    expect(openTab(s, 'nope')).toBe(s);
  });
});

describe('closing tabs', () => {
  it.each([
    ['the active middle tab: its right neighbour', 3, 't2', 't2', 't3'],
    ['the active last tab: the new last tab', 3, 't3', 't3', 't2'],
    ['the active first tab: the next one', 3, 't1', 't1', 't2'],
    ['the only tab: home', 1, 't1', 't1', HOME],
    ['an inactive tab: the shown tab stays', 3, 't3', 't1', 't3'],
    ['a tab while home is shown: home stays', 2, HOME, 't2', HOME],
  ])('%s', (_what, n, active, closed, expected) => {
    const s = removeTab(withTabs(n, active), closed);
    expect(s.active).toBe(expected);
    expect(ids(s)).not.toContain(closed);
  });

  it('does nothing for a tab that is gone', () => {
    const s = withTabs(2);
    expect(removeTab(s, 't9')).toBe(s);
  });
});

describe('cycling', () => {
  it.each([
    [HOME, 1, 't1'],
    ['t1', 1, 't2'],
    ['t2', 1, HOME],
    [HOME, -1, 't2'],
    ['t1', -1, HOME],
  ] as const)('from %s by %i goes to %s (home, t1, t2)', (from, step, to) => {
    expect(cycleActive(withTabs(2, from), step).active).toBe(to);
  });

  it('stays home when there are no tabs', () => {
    expect(cycleActive(initialTabs, 1)).toBe(initialTabs);
    expect(cycleActive(initialTabs, -1)).toBe(initialTabs);
  });
});

describe('updating a tab', () => {
  it('merges title and dirty into a new list, leaving other tabs and the old state alone', () => {
    const before = withTabs(2);
    const after = updateTab(before, 't1', { dirty: true });
    expect(after.tabs[0]).toMatchObject({ id: 't1', dirty: true, title: 'PDF Sign & Fill' });
    expect(after.tabs[1]).toBe(before.tabs[1]);
    expect(before.tabs[0]!.dirty).toBe(false);
    expect(updateTab(after, 't1', { title: 'a.pdf' }).tabs[0]).toMatchObject({ title: 'a.pdf', dirty: true });
  });

  it('returns the same state when nothing changes or the tab is gone', () => {
    const s = withTabs(1);
    expect(updateTab(s, 't1', { dirty: false, title: 'PDF Sign & Fill' })).toBe(s);
    expect(updateTab(s, 't7', { dirty: true })).toBe(s);
  });
});

describe('the window title', () => {
  it.each([
    ['home', null, 'Quiverly'],
    ['a saved document', false, 'Letter.pdf — Quiverly'],
    ['an unsaved document', true, '• Letter.pdf — Quiverly'],
  ] as const)('%s', (_what, dirty, title) => {
    let s = openTab(initialTabs, 'pdf-sign');
    s = updateTab(s, 't1', { title: 'Letter.pdf', dirty: dirty ?? false });
    if (dirty === null) s = activate(s, HOME);
    expect(windowTitle(s)).toBe(title);
  });
});
