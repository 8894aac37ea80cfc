// @vitest-environment jsdom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createHostBridge, type HostShell } from './bridge';
import type { ToolProps } from './pdf-sign/toolProps';
import type { UpdateStatus } from './updateStatus';

// The tool view stands in as a probe: it records the props it gets and how often it mounts.
const tool = vi.hoisted(() => ({
  mounts: 0,
  unmounts: 0,
}));
vi.mock('./pdf-sign/PdfSignTool', async () => {
  const { useEffect } = await import('preact/hooks');
  return {
    PdfSignTool(props: ToolProps) {
      useEffect(() => {
        tool.mounts++;
        return () => void tool.unmounts++;
      }, []);
      const keep = (el: HTMLDivElement | null) => {
        if (el) (el as unknown as { props: unknown }).props = props;
      };
      return <div class="probe" ref={keep} />;
    },
  };
});

// Closing the window past the question drops the open tabs' crash journals.
// The open tabs' journals ("<key>/<slot>") are left out of the home page's unsaved work.
const journals = vi.hoisted(() => ({ discarded: 0, open: new Set<string>() }));
vi.mock('./pdf-sign/document/journalKeeper', () => ({
  discardOpenJournals: async () => void journals.discarded++,
  openJournals: () => journals.open,
}));

const { TabShell } = await import('./TabShell');
const { QuestionQueue } = await import('./questions/questions');

/** A shell whose events, close handler and dialogs the test drives. */
function fakeHost(
  hasHost: boolean,
  startup: Promise<string | null> | string | null = null,
  replies: Record<string, () => unknown> = {},
  recoveredFrom: HostShell['recoveredFrom'] = null,
) {
  const calls: string[] = [];
  const handlers = new Map<string, (payload: unknown) => void>();
  let closeHandler: (() => boolean | Promise<boolean>) | null = null;
  const questions: string[] = [];
  let answer = false;
  const shell: HostShell = {
    hasHost,
    recoveredFrom,
    invoke: async (command) => {
      calls.push(command);
      if (command === 'startup_file') return startup;
      const reply = replies[command];
      if (reply) return reply();
      throw `unexpected ${command}`;
    },
    listen: (event, handler) => {
      calls.push(`listen ${event}`);
      handlers.set(event, handler);
      return () => {
        calls.push(`unlisten ${event}`);
        handlers.delete(event);
      };
    },
    openDialog: async () => null,
    saveDialog: async () => null,
    reveal: async () => {},
    onCloseRequested: (handler) => {
      calls.push('onCloseRequested');
      closeHandler = handler;
      return () => {
        calls.push('removeCloseHandler');
        closeHandler = null;
      };
    },
    prompt: async () => null,
  };
  // Nothing may fall back to the web view's own confirm box: it would be noted here.
  vi.spyOn(window, 'confirm').mockImplementation((message) => {
    questions.push(String(message));
    return answer;
  });
  return {
    bridge: createHostBridge(shell),
    calls,
    questions,
    answer: (yes: boolean) => void (answer = yes),
    emit: (event: string, payload: unknown) => handlers.get(event)?.(payload),
    requestClose: async () => (closeHandler ? closeHandler() : 'no handler'),
  };
}

let root: HTMLElement;
beforeEach(() => {
  root = document.createElement('div');
  document.body.append(root);
  tool.mounts = 0;
  tool.unmounts = 0;
});
afterEach(() => {
  vi.restoreAllMocks();
  render(null, root);
  root.remove();
});

// One turn of the event loop: every promise chain the shell started has run and rendered.
const settle = () => act(() => new Promise<void>((r) => setTimeout(r, 0)));

async function mount(host: ReturnType<typeof fakeHost>) {
  await act(async () => render(<TabShell host={host.bridge} questions={new QuestionQueue()} />, root));
  await settle();
}

const tabIds = () => [...root.querySelectorAll<HTMLElement>('.tabbar [data-tab]')].map((t) => t.dataset.tab);
const activeId = () => root.querySelector<HTMLElement>('.tabbar .tab.active')?.dataset.tab ?? (root.querySelector('.tab.home.active') ? 'home' : '?');
const visiblePanes = () => [...root.querySelectorAll<HTMLElement>('.pane')].filter((p) => !p.hidden).map((p) => p.dataset.pane);
const tab = (id: string) => root.querySelector<HTMLElement>(`[data-tab="${id}"]`)!;
const probe = (id: string) => (root.querySelector(`[data-pane="${id}"] .probe`) as unknown as { props: ToolProps }).props;

async function openFromHome(times = 1) {
  for (let i = 0; i < times; i++) {
    await act(async () => root.querySelector<HTMLElement>('button.tile')!.click());
  }
}

const question = () => document.querySelector<HTMLElement>('.question');
/** Chooses a button of the question on screen by its answer, once the question shows. */
async function answer(id: string) {
  await settle();
  const button = question()?.querySelector<HTMLElement>(`button[data-answer="${id}"]`);
  if (!button) throw new Error(`no question with ${id} on screen`);
  await act(async () => button.click());
  await settle();
}

async function key(init: KeyboardEventInit) {
  const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  await act(async () => void document.body.dispatchEvent(event));
  await settle();
  return event;
}

describe('the tab bar and panes', () => {
  it('opens t1, t2, t3 from the tile and t4 after closing t2', async () => {
    await mount(fakeHost(false));
    await openFromHome(3);
    expect(tabIds()).toEqual(['t1', 't2', 't3']);
    await act(async () => tab('t2').querySelector<HTMLElement>('.tabx')!.click());
    await openFromHome();
    expect(tabIds()).toEqual(['t1', 't3', 't4']);
    expect(activeId()).toBe('t4');
  });

  it('keeps hidden tools mounted, shows one pane, and tells each tool whether it is shown', async () => {
    await mount(fakeHost(false));
    await openFromHome(2);
    expect(visiblePanes()).toEqual(['t2']);
    expect(probe('t1').active).toBe(false);
    expect(probe('t2').active).toBe(true);
    await act(async () => tab('t1').click());
    expect(visiblePanes()).toEqual(['t1']);
    await act(async () => root.querySelector<HTMLElement>('.tab.plus')!.click());
    expect(visiblePanes()).toEqual(['home']);
    expect(tool.mounts).toBe(2);
    expect(tool.unmounts).toBe(0);
  });

  it('middle-click closes a tab, other auxiliary buttons do nothing, and × closes without activating', async () => {
    await mount(fakeHost(false));
    await openFromHome(3);
    await act(async () => void tab('t1').dispatchEvent(new MouseEvent('auxclick', { bubbles: true, button: 2 })));
    expect(tabIds()).toEqual(['t1', 't2', 't3']);
    await act(async () => void tab('t1').dispatchEvent(new MouseEvent('auxclick', { bubbles: true, button: 1 })));
    expect(tabIds()).toEqual(['t2', 't3']);
    expect(activeId()).toBe('t3');
    await act(async () => tab('t2').querySelector<HTMLElement>('.tabx')!.click());
    expect(tabIds()).toEqual(['t3']);
    expect(activeId()).toBe('t3');
    expect(tool.unmounts).toBe(2);
  });

  it('lets the tool rename its tab, mark it unsaved and open a file in a new tab of its own', async () => {
    await mount(fakeHost(false));
    await openFromHome();
    const props = probe('t1');
    await act(async () => {
      props.onTitle('form.pdf');
      props.onDirty(true);
    });
    expect(tab('t1').querySelector('.tabtitle')!.textContent).toBe('form.pdf');
    expect(tab('t1').title).toBe('form.pdf');
    expect(tab('t1').querySelector('.dot')?.getAttribute('title')).toBe('Unsaved changes');
    const file = { name: 'b.pdf', bytes: new Uint8Array([1]) };
    await act(async () => props.onOpenInNewTab(file));
    expect(tabIds()).toEqual(['t1', 't2']);
    expect(activeId()).toBe('t2');
    expect(probe('t2').initial).toEqual({ file });
    // The callbacks a tool holds stay the same across renders.
    expect(probe('t1').onDirty).toBe(props.onDirty);
  });

  it("asks in its own dialog before closing an unsaved tab: Cancel and Escape keep it, Save saves then closes, Don't Save closes", async () => {
    await mount(fakeHost(false));
    await openFromHome(3);
    const saves: string[] = [];
    let saveWorks = false;
    await act(async () => {
      for (const id of ['t1', 't2']) {
        probe(id).onTitle(`${id}.pdf`);
        probe(id).onDirty(true);
        probe(id).onSaver?.(async () => {
          saves.push(id);
          if (saveWorks) probe(id).onDirty(false);
          return saveWorks;
        });
      }
    });
    const clickX = (id: string) => act(async () => tab(id).querySelector<HTMLElement>('.tabx')!.click());

    await clickX('t1');
    await settle();
    const dialog = question()!;
    expect(dialog.getAttribute('role')).toBe('dialog');
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(dialog.querySelector('h2')!.textContent).toBe('Save changes to t1.pdf before closing?');
    expect(document.activeElement).toBe(dialog.querySelector('button.save'));
    await answer('cancel');
    expect(question()).toBeNull();
    await clickX('t1');
    await settle();
    await act(async () => void document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })));
    await settle();
    expect(question()).toBeNull();
    expect(tabIds()).toEqual(['t1', 't2', 't3']);
    expect(tool.unmounts).toBe(0);

    // A save that fails (or is cancelled in its dialog) keeps the tab.
    await clickX('t1');
    await answer('save');
    expect(saves).toEqual(['t1']);
    expect(tabIds()).toEqual(['t1', 't2', 't3']);
    saveWorks = true;
    await clickX('t1');
    await answer('save');
    expect(saves).toEqual(['t1', 't1']);
    expect(tabIds()).toEqual(['t2', 't3']);

    await clickX('t2');
    await answer('discard');
    expect(saves).toEqual(['t1', 't1']);
    expect(tabIds()).toEqual(['t3']);
  });
});

describe('keys', () => {
  it.each([
    ['Ctrl+Shift+Tab on home goes to the last tab', { key: 'Tab', ctrlKey: true, shiftKey: true }, 'home', 't2', true],
    ['Ctrl+Tab on the last tab goes home', { key: 'Tab', ctrlKey: true }, 't2', 'home', true],
    ['Ctrl+Shift+Tab as WebKitGTK reports it goes back', { key: 'Unidentified', code: 'Tab', ctrlKey: true, shiftKey: true }, 't1', 'home', true],
    ['Meta+Tab on home goes to the first tab', { key: 'Tab', metaKey: true }, 'home', 't1', true],
    ['Ctrl+T on a tab goes home', { key: 't', ctrlKey: true }, 't1', 'home', true],
    ['Ctrl+Shift+T on a tab goes home', { key: 'T', ctrlKey: true, shiftKey: true }, 't1', 'home', true],
    ['Ctrl+W on home does nothing', { key: 'w', ctrlKey: true }, 'home', 'home', false],
    ['Tab without Ctrl passes', { key: 'Tab' }, 't1', 't1', false],
    ['Ctrl+S passes', { key: 's', ctrlKey: true }, 't1', 't1', false],
  ] as const)('%s', async (_what, init, from, to, prevented) => {
    await mount(fakeHost(false));
    await openFromHome(2);
    if (from === 'home') await act(async () => root.querySelector<HTMLElement>('.tab.home')!.click());
    else await act(async () => tab(from).click());
    const event = await key(init);
    expect(activeId()).toBe(to);
    expect(tabIds()).toEqual(['t1', 't2']);
    expect(event.defaultPrevented).toBe(prevented);
  });

  it('Ctrl+W closes the shown tab, asking first when it is unsaved', async () => {
    const host = fakeHost(false);
    await mount(host);
    await openFromHome(3);
    await act(async () => tab('t2').click());
    expect((await key({ key: 'W', ctrlKey: true, shiftKey: true })).defaultPrevented).toBe(true);
    expect(tabIds()).toEqual(['t1', 't3']);
    expect(activeId()).toBe('t3');
    await act(async () => probe('t3').onDirty(true));
    await key({ key: 'w', ctrlKey: true });
    expect(question()?.classList.contains('closeask')).toBe(true);
    expect(host.questions).toEqual([]);
    expect(tabIds()).toEqual(['t1', 't3']);
    await answer('cancel');
  });

  it('sees the keys before a handler that stops them, and leaves them to the tools afterwards', async () => {
    await mount(fakeHost(false));
    await openFromHome();
    let toolSaw = false;
    const stopper = (e: Event) => {
      toolSaw = true;
      e.stopPropagation();
    };
    document.body.addEventListener('keydown', stopper);
    try {
      await key({ key: 't', ctrlKey: true });
    } finally {
      document.body.removeEventListener('keydown', stopper);
    }
    expect(activeId()).toBe('home');
    expect(toolSaw).toBe(true);
  });
});

describe('with a host', () => {
  it('opens the start-up document as t1 and each open-file after it, at the end and shown', async () => {
    let answerStartup!: (path: string | null) => void;
    const host = fakeHost(true, new Promise((r) => (answerStartup = r)));
    await mount(host);
    // A hand-over that arrives before the start-up answer still opens after it.
    await act(async () => host.emit('open-file', '/docs/b.pdf'));
    await act(async () => answerStartup('/docs/a.pdf'));
    await settle();
    expect(tabIds()).toEqual(['t1', 't2']);
    expect(probe('t1').initial).toEqual({ path: '/docs/a.pdf' });
    expect(probe('t2').initial).toEqual({ path: '/docs/b.pdf' });
    await act(async () => tab('t1').click());
    await act(async () => host.emit('open-file', '/docs/a.pdf'));
    await settle();
    expect(tabIds()).toEqual(['t1', 't2', 't3']);
    expect(activeId()).toBe('t3');
    expect(probe('t3').initial).toEqual({ path: '/docs/a.pdf' });
  });

  it('after a crash says so and leaves the start-up document closed, which may be what crashed it', async () => {
    const host = fakeHost(true, '/docs/crashes.pdf', {}, 'crashed');
    await mount(host);
    expect(host.calls).not.toContain('startup_file');
    expect(tabIds()).toEqual([]);
    const notice = root.querySelector('.notice.error[role="alert"] .msg');
    expect(notice?.textContent).toBe(
      "Quiverly's page stopped unexpectedly and was reloaded. Documents that were open were closed, and changes that weren't saved are lost.",
    );
    // Handed-over documents still open, and the message goes when closed.
    await act(async () => host.emit('open-file', '/docs/other.pdf'));
    await settle();
    expect(tabIds()).toEqual(['t1']);
    await act(async () => root.querySelector<HTMLElement>('.notice .close')!.click());
    expect(root.querySelector('.notice')).toBeNull();
  });

  it('after a crash offers to reopen the documents whose unsaved work this run journaled, each in its own tab', async () => {
    const entry = (path: string | null, saved: number, live: boolean) => ({ key: 'k', name: 'x.pdf', path, saved, live });
    const host = fakeHost(
      true,
      '/docs/crashes.pdf',
      {
        journal_list: () => [entry('/docs/b.pdf', 20, true), entry('/docs/older-run.pdf', 5, false), entry(null, 1, true), entry('/docs/a.pdf', 10, true)],
      },
      'crashed',
    );
    await mount(host);
    expect(tabIds()).toEqual([]);
    expect(root.querySelector('.notice .msg')?.textContent).toBe(
      "Quiverly's page stopped unexpectedly and was reloaded. Documents that were open were closed; their unsaved changes were kept.",
    );
    const reopen = root.querySelector<HTMLElement>('.notice button.reopen')!;
    expect(reopen.textContent).toBe('Reopen the documents that were open');
    await act(async () => reopen.click());
    await settle();
    expect(tabIds()).toEqual(['t1', 't2']);
    expect([probe('t1').initial, probe('t2').initial]).toEqual([{ path: '/docs/a.pdf' }, { path: '/docs/b.pdf' }]);
    expect(root.querySelector('.notice')).toBeNull();
  });

  it('after a crash with no journals of this run keeps the plain message and offers nothing to reopen', async () => {
    const host = fakeHost(true, null, { journal_list: () => [{ key: 'k', name: 'x.pdf', path: '/docs/a.pdf', saved: 1, live: false }] }, 'crashed');
    await mount(host);
    expect(root.querySelector('.notice .msg')?.textContent).toMatch(/changes that weren't saved are lost\.$/);
    expect(root.querySelector('.notice button.reopen')).toBeNull();
  });

  it('names running out of memory as the reason when it was', async () => {
    await mount(fakeHost(true, null, {}, 'memory'));
    expect(root.querySelector('.notice .msg')?.textContent).toMatch(/^Quiverly's page ran out of memory and was reloaded\./);
  });

  it('stays home when there is no start-up document', async () => {
    const host = fakeHost(true, null);
    await mount(host);
    expect(tabIds()).toEqual([]);
    expect(visiblePanes()).toEqual(['home']);
    expect(host.calls.sort()).toEqual(['journal_list', 'listen open-file', 'listen update-status', 'onCloseRequested', 'recent_list', 'startup_file', 'update_status']);
  });

  it('closes the window at once with nothing unsaved, and asks in its own dialog naming the unsaved documents', async () => {
    const host = fakeHost(true);
    await mount(host);
    await openFromHome(3);
    journals.discarded = 0;
    expect(await host.requestClose()).toBe(true);
    expect(question()).toBeNull();

    await act(async () => {
      probe('t1').onTitle('Letter.pdf');
      probe('t1').onDirty(true);
      probe('t3').onTitle('Form.pdf');
      probe('t3').onDirty(true);
    });
    let answered = host.requestClose();
    await settle();
    expect(question()!.querySelector('h2')!.textContent).toBe('2 documents have unsaved changes: Letter.pdf, Form.pdf');
    expect(document.activeElement).toBe(question()!.querySelector('button.review'));
    // A second close request while the question is open waits for the same answer.
    const again = host.requestClose();
    await answer('cancel');
    expect(await answered).toBe(false);
    expect(await again).toBe(false);
    expect(journals.discarded).toBe(0);
    expect(tabIds()).toEqual(['t1', 't2', 't3']);

    answered = host.requestClose();
    await answer('discard');
    expect(await answered).toBe(true);
    expect(journals.discarded).toBe(1);
    expect(host.questions).toEqual([]);
  });

  it("Review asks about each unsaved document in turn, showing it; Don't Save on both closes", async () => {
    const host = fakeHost(true);
    await mount(host);
    await openFromHome(3);
    await act(async () => {
      probe('t1').onDirty(true);
      probe('t3').onDirty(true);
    });
    const answered = host.requestClose();
    await answer('review');
    expect(activeId()).toBe('t1');
    expect(question()!.querySelector('h2')!.textContent).toBe('Save changes to PDF Sign & Fill before closing?');
    await answer('discard');
    expect(activeId()).toBe('t3');
    await answer('discard');
    expect(await answered).toBe(true);
    expect(tabIds()).toEqual(['t2']);
  });

  it('stops listening and removes its close handler when it goes away', async () => {
    const host = fakeHost(true);
    await mount(host);
    await act(async () => render(null, root));
    expect(host.calls).toContain('unlisten open-file');
    expect(host.calls).toContain('unlisten update-status');
    expect(host.calls).toContain('removeCloseHandler');
    expect(await host.requestClose()).toBe('no handler');
  });
});

describe('without a host', () => {
  it('asks nothing, listens to nothing, registers no close handler, and still opens tools', async () => {
    const host = fakeHost(false);
    await mount(host);
    await openFromHome();
    expect(tabIds()).toEqual(['t1']);
    expect(host.calls).toEqual([]);
    expect(await host.requestClose()).toBe('no handler');
  });
});

describe('the home page', () => {
  it('shows the heading, the tool tile and the coming-soon tile, and no footer without update status', async () => {
    await mount(fakeHost(false));
    const home = root.querySelector('.pane > .home')!;
    expect(home.querySelector('h1')!.textContent).toBe('Quiverly');
    expect(home.querySelector('header p')!.textContent).toBe('Your everyday tools in one place. Each one opens in its own tab.');
    const tiles = [...home.querySelectorAll('.tiles > .tile')];
    expect(tiles.map((t) => [t.tagName, t.className, t.querySelector('.name')!.textContent, t.querySelector('.desc')!.textContent])).toEqual([
      ['BUTTON', 'tile', 'PDF Sign & Fill', 'Type on any PDF in its own font and drop in your signature.'],
      ['DIV', 'tile soon', 'More tools', 'Coming as you need them.'],
    ]);
    const icon = tiles[0]!.querySelector('svg')!;
    expect([icon.getAttribute('width'), icon.getAttribute('fill'), icon.getAttribute('stroke-width')]).toEqual(['36', 'none', '1.8']);
    expect(icon.querySelector('path')!.getAttribute('d')).toBe('M6 2h9l5 5v15H6zM14 2v6h6M9 17c2-3 3-3 4-1s2 1 3-1');
    expect((tiles[0] as HTMLElement).style.getPropertyValue('--c')).toBe('#3d8bfd');
    expect(home.querySelector('.about')).toBeNull();
  });
});

describe('opening from the home page', () => {
  it('"Open…" and Ctrl+O on the home page open each chosen PDF in a tab of its own; a cancel opens nothing', async () => {
    const chosen: string[][] = [['/docs/letter.pdf'], [], ['/docs/form.pdf', '/docs/lease.pdf']];
    const host = fakeHost(true, null, { update_status: () => null, journal_list: () => [] });
    const bridge = { ...host.bridge, chooseHostPaths: async () => chosen.shift() ?? [] };
    await act(async () => render(<TabShell host={bridge} questions={new QuestionQueue()} />, root));
    await settle();
    await act(async () => root.querySelector<HTMLElement>('.home .homeopen')!.click());
    await settle();
    expect(tabIds()).toEqual(['t1']);
    expect(probe('t1').initial).toEqual({ path: '/docs/letter.pdf' });
    await act(async () => root.querySelector<HTMLElement>('.tab.home')!.click());
    await key({ key: 'o', ctrlKey: true });
    expect(tabIds()).toEqual(['t1']);
    const event = await key({ key: 'o', ctrlKey: true });
    expect(event.defaultPrevented).toBe(true);
    expect(tabIds()).toEqual(['t1', 't2', 't3']);
    expect(probe('t2').initial).toEqual({ path: '/docs/form.pdf' });
    expect(probe('t3').initial).toEqual({ path: '/docs/lease.pdf' });
  });
});

describe('update status', () => {
  const status = (patch: Partial<UpdateStatus>): UpdateStatus => ({ current: '0.2.0', state: '', latest: null, error: null, progress: null, ...patch });
  const footer = () => root.querySelector('.about')?.textContent ?? null;
  const stateSpan = () => root.querySelector<HTMLElement>('.about > span:nth-of-type(2)');
  const checkButton = () => root.querySelector<HTMLButtonElement>('.about button.ghost')!;
  const badge = () => root.querySelector<HTMLElement>('.tabbar .upd');

  it('follows the host through a whole update: footer texts, badge and button', async () => {
    const host = fakeHost(true, null, { update_status: () => status({}) });
    await mount(host);
    expect(footer()).toBe('Quiverly 0.2.0 · TessaryCheck for updates');
    expect(stateSpan()).toBeNull();
    expect(checkButton().disabled).toBe(false);
    expect(badge()).toBeNull();

    const steps: Array<[Partial<UpdateStatus>, string | null, string | null, boolean]> = [
      [{ state: 'checking' }, ' · Checking…', null, false],
      [{ state: 'downloading', latest: '0.3.0', progress: null }, ' · Downloading update…', 'Downloading update 0%', true],
      [{ state: 'downloading', latest: '0.3.0', progress: 0.456 }, ' · Downloading update…', 'Downloading update 46%', true],
      [{ state: 'downloading', latest: '0.3.0', progress: 0.995 }, ' · Downloading update…', 'Downloading update 100%', true],
      [{ state: 'ready', latest: '0.3.0', progress: 1 }, ' · Version 0.3.0 is ready', 'Update 0.3.0 ready · Restart', false],
      [{ state: 'upToDate' }, ' · Up to date', null, false],
    ];
    for (const [patch, text, badgeText, disabled] of steps) {
      await act(async () => host.emit('update-status', status(patch)));
      expect(stateSpan()?.textContent ?? null).toBe(text);
      expect(stateSpan()?.hasAttribute('title')).toBe(false);
      expect(badge()?.textContent ?? null).toBe(badgeText);
      expect(checkButton().disabled).toBe(disabled);
    }
    await act(async () => host.emit('update-status', status({ state: 'ready', latest: '0.3.0', progress: 1 })));
    expect(badge()!.tagName).toBe('BUTTON');
    expect(badge()!.className).toBe('upd ready');
    expect(badge()!.title).toBe('Installs quietly when you close Quiverly, or restart now');
  });

  it.each([
    [null, 'Update ready · Restart'],
    ['', 'Update ready · Restart'],
    ['1.0.0', 'Update 1.0.0 ready · Restart'],
  ])('reads a ready update with the version %j as %j', async (latest, text) => {
    const host = fakeHost(true, null, { update_status: () => status({ state: 'ready', latest, progress: 1 }) });
    await mount(host);
    expect(badge()!.textContent).toBe(text);
  });

  it('shows a failure only as the tooltip of the footer text', async () => {
    const host = fakeHost(true, null, { update_status: () => status({ state: 'error', error: 'Could not fetch a valid release JSON from the remote' }) });
    await mount(host);
    expect(stateSpan()!.textContent).toBe(" · Couldn't check for updates");
    expect(stateSpan()!.title).toBe('Could not fetch a valid release JSON from the remote');
    expect(badge()).toBeNull();
  });

  it('shows nothing until the first event when update_status fails', async () => {
    const host = fakeHost(true, null, {
      update_status: () => {
        throw 'no';
      },
    });
    await mount(host);
    expect(root.querySelector('.about')).toBeNull();
    await act(async () => host.emit('update-status', status({ state: 'checking' })));
    expect(stateSpan()!.textContent).toBe(' · Checking…');
  });

  it('restarts at once with nothing unsaved, and asks once with unsaved tabs', async () => {
    const host = fakeHost(true, null, { update_status: () => status({ state: 'ready', latest: '0.3.0', progress: 1 }), restart_to_update: () => false });
    await mount(host);
    await act(async () => badge()!.click());
    await settle();
    expect(host.questions).toEqual([]);
    expect(host.calls.filter((c) => c === 'restart_to_update')).toHaveLength(1);

    await openFromHome(2);
    await act(async () => probe('t1').onDirty(true));
    await act(async () => probe('t2').onDirty(true));
    await act(async () => badge()!.click());
    await settle();
    // Asked in the app's own dialog, never the web view's box; Cancel is the safe default.
    expect(question()!.classList.contains('restartask')).toBe(true);
    expect(question()!.querySelector('h2')!.textContent).toBe('Restart anyway?');
    expect(question()!.querySelector('p')!.textContent).toBe('Some tabs have unsaved changes.');
    expect([...question()!.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['Cancel', 'Restart anyway']);
    expect(document.activeElement).toBe(question()!.querySelector('button[data-answer="no"]'));
    await answer('no');
    expect(host.calls.filter((c) => c === 'restart_to_update')).toHaveLength(1);
    expect(badge()!.textContent).toBe('Update 0.3.0 ready · Restart');

    await act(async () => badge()!.click());
    await answer('yes');
    expect(host.calls.filter((c) => c === 'restart_to_update')).toHaveLength(2);
    expect(host.questions).toEqual([]);
  });

  it('keeps the button disabled while its check is out, and enables it when the check settles either way', async () => {
    let finish!: (ok: boolean) => void;
    const host = fakeHost(true, null, {
      update_status: () => status({}),
      check_for_updates: () =>
        new Promise((resolve, reject) => {
          finish = (ok) => (ok ? resolve(status({ state: 'upToDate' })) : reject('failed'));
        }),
    });
    await mount(host);
    await act(async () => checkButton().click());
    expect(checkButton().disabled).toBe(true);
    await act(async () => finish(true));
    await settle();
    expect(checkButton().disabled).toBe(false);
    await act(async () => checkButton().click());
    expect(checkButton().disabled).toBe(true);
    await act(async () => finish(false));
    await settle();
    expect(checkButton().disabled).toBe(false);
    expect(host.calls.filter((c) => c === 'check_for_updates')).toHaveLength(2);
  });
});

describe('the home page lists', () => {
  const journal = (key: string, slot: string, path: string | null, saved: number, name = 'x.pdf') => ({ key, slot, name, path, saved, live: false });
  const items = (selector: string) => [...root.querySelectorAll<HTMLButtonElement>(`.home ${selector} button`)];
  const texts = (selector: string) => items(selector).map((b) => [b.querySelector('.docname')!.textContent, b.querySelector('.docwhere')!.textContent]);

  it('lists the recent documents and the unsaved work, and each openable one opens in a tab of its own', async () => {
    journals.open = new Set(['k1/open-tab']);
    const host = fakeHost(true, null, {
      recent_list: () => [
        { name: 'Letter.pdf', folder: '/docs', path: '/docs/Letter.pdf', missing: false },
        { name: 'Gone.pdf', folder: '/old', path: '/old/Gone.pdf', missing: true },
      ],
      journal_list: () => [
        journal('k1', 'open-tab', '/docs/Letter.pdf', 300),
        journal('k2', 's', '/docs/Form.pdf', 200, 'Form.pdf'),
        journal('k3', 's', null, 100, 'Dropped.pdf'),
        journal('k4', 's', '/docs/Newer.pdf', 250, 'Newer.pdf'),
      ],
    });
    await mount(host);
    expect(root.querySelector('.home .unsaved h2')!.textContent).toBe('Unsaved work from your last session');
    // Newest first, and never the journal an open tab holds.
    expect(texts('.unsaved').map(([name]) => name)).toEqual(['Newer.pdf', 'Form.pdf', 'Dropped.pdf']);
    expect(root.querySelector('.home .recent h2')!.textContent).toBe('Recent documents');
    expect(texts('.recent')).toEqual([
      ['Letter.pdf', '/docs'],
      ['Gone.pdf', '/old'],
    ]);
    const [letter, gone] = items('.recent');
    expect([letter!.className, letter!.title, letter!.getAttribute('aria-disabled')]).toEqual(['recentdoc', '/docs/Letter.pdf', null]);
    expect([gone!.className, gone!.title, gone!.getAttribute('aria-disabled')]).toEqual(['recentdoc missing', 'This file is gone: /old/Gone.pdf', 'true']);

    // Missing files and work without a file open nothing.
    await act(async () => gone!.click());
    await act(async () => items('.unsaved')[2]!.click());
    expect(tabIds()).toEqual([]);

    await act(async () => letter!.click());
    expect(tabIds()).toEqual(['t1']);
    expect(probe('t1').initial).toEqual({ path: '/docs/Letter.pdf' });
    await act(async () => root.querySelector<HTMLElement>('.tab.home')!.click());
    await settle();
    await act(async () => items('.unsaved')[1]!.click());
    expect(probe('t2').initial).toEqual({ path: '/docs/Form.pdf' });
    journals.open = new Set();
  });

  it('reads both lists afresh each time home is shown; a list the host fails to give is left out', async () => {
    let recent: unknown[] = [];
    const host = fakeHost(true, null, {
      recent_list: () => recent,
      journal_list: () => {
        throw 'the recovery folder belongs to another user';
      },
    });
    await mount(host);
    expect(root.querySelector('.home .homelist')).toBeNull();
    await openFromHome();
    recent = [{ name: 'Letter.pdf', folder: '/docs', path: '/docs/Letter.pdf', missing: false }];
    await act(async () => root.querySelector<HTMLElement>('.tab.home')!.click());
    await settle();
    expect(texts('.recent')).toEqual([['Letter.pdf', '/docs']]);
    expect(root.querySelector('.home .unsaved')).toBeNull();
    expect(host.calls.filter((c) => c === 'recent_list')).toHaveLength(2);
  });

  it('shows neither list in a plain browser', async () => {
    await mount(fakeHost(false));
    expect(root.querySelector('.home .homelist')).toBeNull();
  });
});
