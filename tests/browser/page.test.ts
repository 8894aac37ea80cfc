import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openPage, type BrowserPage } from './harness';

describe('the page without a host', () => {
  let b: BrowserPage;
  beforeAll(async () => {
    b = await openPage();
  });
  afterAll(async () => {
    await b?.close();
  });

  it('loads into #root with no errors and makes no host calls', async () => {
    await b.page.waitForSelector('#root > *');
    expect(await b.page.title()).toBe('Quiverly');
    expect(await b.page.evaluate(() => document.documentElement.lang)).toBe('en');
    expect(b.messages.filter((m) => m.startsWith('error') || m.startsWith('pageerror'))).toEqual([]);
    expect(b.server.requests.filter((r) => r.includes('/__cmd/') || r.includes('/__shell/'))).toEqual([]);
  });
});
