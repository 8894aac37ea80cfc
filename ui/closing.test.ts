import { describe, expect, it } from 'vitest';
import { closeTab, closeWindow, type ClosingShell } from './closing';
import type { Question } from './questions/questions';
import type { TabRecord } from './tabs';

/** A shell over a tab list; questions are answered from `answers` in turn, saves from `saves`. */
function shellWith(tabs: Array<[string, string, boolean]>, answers: string[], saves: boolean[] = []) {
  let list: TabRecord[] = tabs.map(([id, title, dirty]) => ({ id, title, dirty, tool: 'pdf-sign', init: undefined }));
  const log: string[] = [];
  const asked: Question[] = [];
  const shell: ClosingShell = {
    tabs: () => list,
    activate: (id) => void log.push(`show ${id}`),
    remove: (id) => {
      log.push(`remove ${id}`);
      list = list.filter((t) => t.id !== id);
    },
    save: async (id) => {
      log.push(`save ${id}`);
      const ok = saves.shift() ?? true;
      if (ok) list = list.map((t) => (t.id === id ? { ...t, dirty: false } : t));
      return ok;
    },
    ask: async (question) => {
      asked.push(question);
      const answer = answers.shift();
      if (answer === undefined) throw new Error(`unexpected question: ${question.title}`);
      log.push(`ask "${question.title}" -> ${answer}`);
      return answer;
    },
  };
  return { shell, log, asked, ids: () => list.map((t) => t.id) };
}

describe('closing a tab', () => {
  it.each([
    ['a saved tab closes without a question', false, [], [], true, ['remove t1']],
    ['Save saves, then closes', true, ['save'], [true], true, ['show t1', 'ask "Save changes to Letter.pdf before closing?" -> save', 'save t1', 'remove t1']],
    ['a failed or cancelled save keeps the tab', true, ['save'], [false], false, ['show t1', 'ask "Save changes to Letter.pdf before closing?" -> save', 'save t1']],
    ["Don't Save closes without saving", true, ['discard'], [], true, ['show t1', 'ask "Save changes to Letter.pdf before closing?" -> discard', 'remove t1']],
    ['Cancel keeps it', true, ['cancel'], [], false, ['show t1', 'ask "Save changes to Letter.pdf before closing?" -> cancel']],
  ] as const)('%s', async (_what, dirty, answers, saves, closed, log) => {
    const s = shellWith([['t1', 'Letter.pdf', dirty]], [...answers], [...saves]);
    expect(await closeTab(s.shell, 't1')).toBe(closed);
    expect(s.log).toEqual(log);
  });

  it('asks with Save focused and Escape meaning Cancel, buttons classed for their roles', async () => {
    const s = shellWith([['t1', 'Letter.pdf', true]], ['cancel']);
    await closeTab(s.shell, 't1');
    const q = s.asked[0]!;
    expect(q.class).toBe('closeask');
    expect(q.buttons.map((b) => [b.class, b.label])).toEqual([
      ['discard', "Don't Save"],
      ['cancel', 'Cancel'],
      ['save', 'Save'],
    ]);
    expect([q.focus, q.cancel]).toEqual(['save', 'cancel']);
  });
});

describe('closing the window', () => {
  const three: Array<[string, string, boolean]> = [
    ['t1', 'Letter.pdf', true],
    ['t2', 'Saved.pdf', false],
    ['t3', 'Form.pdf', true],
  ];

  it('closes at once with nothing unsaved', async () => {
    const s = shellWith([['t1', 'a.pdf', false]], []);
    expect(await closeWindow(s.shell)).toBe(true);
    expect(s.log).toEqual([]);
  });

  it('with one unsaved document asks about that document alone', async () => {
    const s = shellWith([['t1', 'Letter.pdf', true], ['t2', 'b.pdf', false]], ['discard']);
    expect(await closeWindow(s.shell)).toBe(true);
    expect(s.asked.map((q) => q.title)).toEqual(['Save changes to Letter.pdf before closing?']);
  });

  it.each([
    ['Close Without Saving closes with every tab as it was', ['discard'], [], true, ['t1', 't2', 't3']],
    ['Cancel keeps the window and every tab', ['cancel'], [], false, ['t1', 't2', 't3']],
    ['Review saves one and gives up the other, then closes', ['review', 'save', 'discard'], [true], true, ['t2']],
    ["Review's Cancel on the second keeps the window; the first stays closed", ['review', 'discard', 'cancel'], [], false, ['t2', 't3']],
    ["Review's failed save keeps the window and that tab", ['review', 'save'], [false], false, ['t1', 't2', 't3']],
  ] as const)('%s', async (_what, answers, saves, closes, left) => {
    const s = shellWith(three, [...answers], [...saves]);
    expect(await closeWindow(s.shell)).toBe(closes);
    expect(s.asked[0]!.title).toBe('2 documents have unsaved changes: Letter.pdf, Form.pdf');
    expect(s.asked[0]!.buttons.map((b) => b.label)).toEqual(['Close Without Saving', 'Cancel', 'Review…']);
    expect(s.ids()).toEqual(left);
  });

  it('reviews in tab order, showing each tab as it asks about it, and skips one saved meanwhile', async () => {
    const s = shellWith(three, ['review', 'save', 'discard'], [true]);
    await closeWindow(s.shell);
    expect(s.log.filter((l) => !l.startsWith('ask'))).toEqual(['show t1', 'save t1', 'remove t1', 'show t3', 'remove t3']);

    const again = shellWith(three, ['review', 'discard']);
    const ask = again.shell.ask;
    // Form.pdf gets saved by other means while the first question is open.
    again.shell.ask = async (q) => {
      const answer = await ask(q);
      if (q.title.startsWith('Save changes to Letter')) await again.shell.save('t3');
      return answer;
    };
    expect(await closeWindow(again.shell)).toBe(true);
    expect(again.asked).toHaveLength(2);
  });
});
