// @vitest-environment jsdom
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

// The page's half of the shell over a fake host: the host's start-up object is in place
// before the module loads, and fetch stands in for the app:// channel.
type ShellModule = typeof import('./shell');
let shell: ShellModule;
const host: { host: boolean; pending: unknown[]; closeRequested?: () => Promise<boolean> } = { host: true, pending: [] };

interface Sent {
  url: string;
  body: unknown;
  answer: (response: Response) => void;
}
let sent: Sent[] = [];

beforeAll(async () => {
  (window as unknown as { __quiverly: typeof host }).__quiverly = host;
  vi.stubGlobal('fetch', (url: string, init: RequestInit) => {
    return new Promise<Response>((answer) => {
      sent.push({ url, body: typeof init.body === 'string' ? JSON.parse(init.body) : init.body, answer });
    });
  });
  shell = await import('./shell');
});

beforeEach(() => {
  sent = [];
});

const json = (value: unknown) => new Response(JSON.stringify(value), { headers: { 'Content-Type': 'application/json' } });
const settled = async <T>(promise: Promise<T>) => {
  let done = false;
  void promise.then(() => (done = true));
  for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
  return done;
};

describe('the page side of the shell', () => {
  it('tells the host once per event name when it starts and stops listening', async () => {
    const stopA = shell.listen('open-file', () => {});
    const stopB = shell.listen('open-file', () => {});
    expect(sent.map((s) => [s.url, s.body])).toEqual([['/__shell/listen', { event: 'open-file' }]]);
    stopA();
    stopA();
    expect(sent).toHaveLength(1);
    stopB();
    expect(sent.map((s) => [s.url, s.body])).toEqual([
      ['/__shell/listen', { event: 'open-file' }],
      ['/__shell/unlisten', { event: 'open-file' }],
    ]);
    sent.forEach((s) => s.answer(json(null)));
  });

  it('answers a close request only once the writes under way have finished', async () => {
    shell.onCloseRequested(() => true);
    const write = shell.invoke('write_file', new Uint8Array([1, 2, 3]), { path: '%2Ftmp%2Fa.pdf' });
    const answer = host.closeRequested!();
    expect(await settled(answer)).toBe(false);
    sent[0]!.answer(json(null));
    await write;
    expect(await answer).toBe(true);
    // With nothing under way it answers at once.
    expect(await settled(host.closeRequested!())).toBe(true);
  });
});
