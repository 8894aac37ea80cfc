import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { openPage, type BrowserPage } from './harness';

// The tab shell and home page in a plain browser: everything but the host works.
describe('the tab shell without a host', () => {
  let b: BrowserPage;
  beforeAll(async () => {
    b = await openPage();
  });
  afterAll(async () => {
    await b?.close();
  });
  beforeEach(async () => {
    await b.page.reload();
    await b.page.waitForSelector('.tile');
  });

  const tabs = () => b.page.$$eval('.tabbar [data-tab]', (els) => els.map((e) => (e as HTMLElement).dataset.tab));
  const active = () =>
    b.page.evaluate(() => (document.querySelector('.tab.home.active') ? 'home' : (document.querySelector<HTMLElement>('.tabbar .tab.active')?.dataset.tab ?? '?')));
  const visiblePanes = () => b.page.$$eval('.pane:not([hidden])', (els) => els.map((e) => (e as HTMLElement).dataset.pane));
  const openFromHome = async (times: number) => {
    for (let i = 0; i < times; i++) {
      await b.page.click('.tab.home');
      await b.page.click('button.tile');
    }
  };

  it('shows the home page in the page-wide palette and base styles, and no start-up tab', async () => {
    const look = await b.page.evaluate(() => {
      const body = getComputedStyle(document.body);
      const root = getComputedStyle(document.documentElement);
      const home = document.querySelector('.pane > .home')!;
      return {
        vars: ['--bg', '--panel', '--panel2', '--line', '--text', '--muted', '--accent', '--accent2', '--danger'].map((v) => root.getPropertyValue(v).trim()),
        background: body.backgroundColor,
        color: body.color,
        font: [body.fontFamily, body.fontSize],
        margin: body.margin,
        heading: home.querySelector('h1')!.textContent,
        line: home.querySelector('header p')!.textContent,
        tiles: [...home.querySelectorAll('.tile')].map((t) => [t.querySelector('.name')!.textContent, t.querySelector('.desc')!.textContent]),
        iconColor: getComputedStyle(home.querySelector('.tile svg')!).color,
        footer: !!home.querySelector('.about'),
      };
    });
    expect(look).toEqual({
      vars: ['#101317', '#181c22', '#20252d', '#2b313b', '#e9ecf1', '#8a94a3', '#3d8bfd', '#2f74e0', '#e5484d'],
      background: 'rgb(16, 19, 23)',
      color: 'rgb(233, 236, 241)',
      font: ['"Segoe UI", system-ui, sans-serif', '14px'],
      margin: '0px',
      heading: 'Quiverly',
      line: 'Your everyday tools in one place. Each one opens in its own tab.',
      tiles: [
        ['PDF Sign & Fill', 'Type on any PDF in its own font and drop in your signature.'],
        ['More tools', 'Coming as you need them.'],
      ],
      iconColor: 'rgb(61, 139, 253)',
      footer: false,
    });
    expect(await tabs()).toEqual([]);
    expect(await visiblePanes()).toEqual(['home']);
  });

  // Geometry rather than pixels, so font rendering differences between machines don't matter.
  it('lays the shell out with the sizes of the design', async () => {
    await openFromHome(1);
    await b.page.click('.tab.home');
    const box = await b.page.evaluate(() => {
      const r = (sel: string) => {
        const rect = document.querySelector(sel)!.getBoundingClientRect();
        return { x: rect.x, y: rect.y, w: rect.width, h: rect.height };
      };
      return {
        bar: r('.tabbar'),
        homeTab: r('.tab.home'),
        tab: r('[data-tab="t1"]'),
        tabicon: r('[data-tab="t1"] .tabicon'),
        tabx: r('[data-tab="t1"] .tabx'),
        body: r('.tabbody'),
        pane: r('.pane:not([hidden])'),
        heading: r('.pane > .home h1'),
        tiles: [...document.querySelectorAll('.tiles > .tile')].map((t) => t.getBoundingClientRect()).map((t) => ({ x: t.x, y: t.y, w: t.width, h: t.height })),
        icon: r('.tile svg'),
      };
    });
    expect(box.bar).toMatchObject({ x: 0, y: 0, w: 1320 });
    expect(box.homeTab.h).toBe(35);
    expect(box.homeTab.y + box.homeTab.h).toBe(box.bar.h); // the active tab covers the bar's bottom line
    expect(box.tab.h).toBe(34);
    expect(box.tab.w).toBeLessThanOrEqual(220);
    expect([box.tabicon.w, box.tabicon.h, box.tabx.w, box.tabx.h]).toEqual([10, 10, 20, 20]);
    expect(box.body).toMatchObject({ y: box.bar.h, w: 1320, h: 880 - box.bar.h });
    expect(box.pane).toEqual(box.body);
    expect([box.heading.x, box.heading.y - box.body.y]).toEqual([56, 48]);
    expect(box.tiles).toHaveLength(2);
    const [tool, soon] = box.tiles as [(typeof box.tiles)[0], (typeof box.tiles)[0]];
    expect(tool.x).toBe(56);
    expect(tool.w).toBeGreaterThanOrEqual(240);
    expect(soon.x - (tool.x + tool.w)).toBe(16);
    expect(soon.y).toBe(tool.y);
    expect(soon.h).toBe(tool.h);
    expect([box.icon.w, box.icon.h, box.icon.x - tool.x, box.icon.y - tool.y]).toEqual([36, 36, 21, 21]);
  });

  it('opens tabs from the tile, numbers them without reuse and closes the active middle tab to its right', async () => {
    await openFromHome(3);
    expect(await tabs()).toEqual(['t1', 't2', 't3']);
    await b.page.click('[data-tab="t2"]');
    await b.page.click('[data-tab="t2"] .tabx');
    expect(await tabs()).toEqual(['t1', 't3']);
    expect(await active()).toBe('t3');
    await openFromHome(1);
    expect(await tabs()).toEqual(['t1', 't3', 't4']);
    expect(await visiblePanes()).toEqual(['t4']);
    await b.page.click('[data-tab="t1"]', { button: 'middle' });
    expect(await tabs()).toEqual(['t3', 't4']);
    await b.page.click('[data-tab="t3"]', { button: 'right' });
    expect(await tabs()).toEqual(['t3', 't4']);
  });

  it('with 20 tabs, shrinks titles to an ellipsis, never overlaps the close buttons and keeps the active tab in view', async () => {
    await openFromHome(20);
    await b.page.waitForFunction(() => {
      window.__quiverlyTest!.setDirty('t5', true);
      return !!document.querySelector('[data-tab="t5"] .dot');
    });
    const layout = () =>
      b.page.evaluate(() => {
        const box = (el: Element) => {
          const r = el.getBoundingClientRect();
          return { left: r.left, right: r.right };
        };
        const strip = document.querySelector('.tabstrip')!;
        return {
          strip: box(strip),
          plus: box(document.querySelector('.tab.plus')!),
          tabs: [...strip.querySelectorAll<HTMLElement>('[data-tab]')].map((tab) => {
            const title = tab.querySelector<HTMLElement>('.tabtitle')!;
            return {
              id: tab.dataset.tab!,
              active: tab.classList.contains('active'),
              tab: box(tab),
              title: box(title),
              cut: title.scrollWidth > title.clientWidth && getComputedStyle(title).textOverflow === 'ellipsis',
              dot: tab.querySelector('.dot') ? box(tab.querySelector('.dot')!) : null,
              x: box(tab.querySelector('.tabx')!),
            };
          }),
        };
      });
    const shown = (s: Awaited<ReturnType<typeof layout>>, id: string) => {
      const tab = s.tabs.find((t) => t.id === id)!.tab;
      return tab.left >= s.strip.left - 0.5 && tab.right <= s.strip.right + 0.5;
    };

    let s = await layout();
    expect(s.tabs).toHaveLength(20);
    for (const [i, t] of s.tabs.entries()) {
      expect(t.cut).toBe(true);
      // A narrow tab shows its close button only while it is the active one or under the pointer.
      if (t.x.right > t.x.left) {
        expect(t.x.right).toBeLessThanOrEqual(t.tab.right);
        expect(t.x.left).toBeGreaterThanOrEqual((t.dot ?? t.title).right);
      }
      if (t.dot) expect(t.dot.left).toBeGreaterThanOrEqual(t.title.right);
      const next = s.tabs[i + 1];
      if (next) expect(t.tab.right).toBeLessThanOrEqual(next.tab.left);
    }
    expect(s.tabs.find((t) => t.active)?.id).toBe('t20');
    expect(shown(s, 't20')).toBe(true);
    expect(s.plus.right).toBeLessThanOrEqual(1320);

    // Around the cycle to the first tab: it scrolls into view in its turn.
    await b.page.keyboard.press('Control+Tab');
    await b.page.keyboard.press('Control+Tab');
    s = await layout();
    expect(s.tabs.find((t) => t.active)?.id).toBe('t1');
    expect(shown(s, 't1')).toBe(true);
    expect(shown(s, 't20')).toBe(false);
  });

  it('switches and closes with the keys', async () => {
    await openFromHome(2);
    await b.page.click('.tab.plus');
    expect(await active()).toBe('home');
    await b.page.keyboard.press('Control+w');
    expect(await tabs()).toEqual(['t1', 't2']);
    expect(await active()).toBe('home');
    await b.page.keyboard.press('Control+Shift+Tab');
    expect(await active()).toBe('t2');
    await b.page.keyboard.press('Control+Tab');
    expect(await active()).toBe('home');
    await b.page.keyboard.press('Control+Tab');
    expect(await active()).toBe('t1');
    await b.page.keyboard.press('Control+t');
    expect(await active()).toBe('home');
    expect(await tabs()).toEqual(['t1', 't2']);
    await b.page.keyboard.press('Control+Tab');
    await b.page.keyboard.press('Control+w');
    expect(await tabs()).toEqual(['t2']);
    expect(await active()).toBe('t2');
  });

  it('asks before closing an unsaved tab and keeps it, still unsaved, on no', async () => {
    await openFromHome(1);
    // The tool reports its clean state once as it starts; mark the tab until the mark holds.
    await b.page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0))));
    await b.page.waitForFunction(() => {
      window.__quiverlyTest!.setDirty('t1', true);
      return !!document.querySelector('[data-tab="t1"] .dot');
    });
    // The question is the app's own modal dialog, and Cancel keeps the tab as it was.
    await b.page.keyboard.press('Control+w');
    const question = await b.page.waitForSelector('.question.closeask[role="dialog"]');
    expect(await question.textContent()).toMatch(/Save changes to .+ before closing\?/);
    await b.page.click('.question.closeask button.cancel');
    await b.page.waitForSelector('.question.closeask', { state: 'detached' });
    expect(await tabs()).toEqual(['t1']);
    expect(await b.page.$('[data-tab="t1"] .dot')).not.toBeNull();
    await b.page.click('[data-tab="t1"] .tabx');
    await b.page.click('.question.closeask button.discard');
    await b.page.waitForSelector('[data-tab="t1"]', { state: 'detached' });
    expect(await active()).toBe('home');
  });

  it('offers no certificate signing: the key lives in the host', async () => {
    await openFromHome(1);
    await b.page.waitForSelector('.pane:not([hidden]) .sidebar');
    expect(await b.page.$$('.pane:not([hidden]) .certsign')).toHaveLength(0);
  });

  it('never calls the host and logs no errors', () => {
    expect(b.server.requests.filter((r) => r.includes('/__cmd/') || r.includes('/__shell/'))).toEqual([]);
    expect(b.messages.filter((m) => m.startsWith('error') || m.startsWith('pageerror'))).toEqual([]);
  });
});
