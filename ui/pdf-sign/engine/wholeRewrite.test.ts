// The page's side of a whole rewrite: whatever the worker does or fails to do, the page gets one
// outcome, in time, and the worker is ended.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { rewriteInWorker } from './wholeRewrite';
import { REWRITE_FAILED, REWRITE_TOO_LONG, type RewriteReply } from './rewriteProtocol';

interface Fake {
  onerror: ((e: { preventDefault(): void; message: string }) => void) | null;
  terminated: boolean;
  reply(data: RewriteReply): void;
}

/** A worker that answers a request as `answer` says, or never. */
function fakeWorker(answer: (self: Fake) => void) {
  const made: Fake[] = [];
  class FakeWorker implements Fake {
    onmessage: ((e: { data: RewriteReply }) => void) | null = null;
    onerror: ((e: { preventDefault(): void; message: string }) => void) | null = null;
    terminated = false;
    received: unknown[] = [];
    constructor() {
      made.push(this);
    }
    postMessage(message: { bytes: ArrayBuffer }) {
      this.received.push(message);
      queueMicrotask(() => answer(this));
    }
    terminate() {
      this.terminated = true;
    }
    reply(data: RewriteReply) {
      this.onmessage?.({ data });
    }
  }
  vi.stubGlobal('Worker', FakeWorker);
  return made;
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('a whole rewrite in a worker', () => {
  it.each([
    ['the rewritten bytes', (w: Fake) => w.reply({ kind: 'done', bytes: new Uint8Array([7, 8]).buffer }), { kind: 'done', bytes: new Uint8Array([7, 8]) }],
    ['an encrypted file', (w: Fake) => w.reply({ kind: 'encrypted' }), { kind: 'encrypted' }],
    ["the writer's reason", (w: Fake) => w.reply({ kind: 'failed', message: 'No PDF header found' }), { kind: 'failed', message: 'No PDF header found' }],
    [
      'a worker that fails to run',
      (w: Fake) => w.onerror?.({ preventDefault() {}, message: 'SyntaxError' }),
      { kind: 'failed', message: REWRITE_FAILED },
    ],
    ['a worker that never answers', () => {}, { kind: 'failed', message: REWRITE_TOO_LONG }],
  ] as const)('gives %s and ends the worker', async (_, answer, outcome) => {
    const made = fakeWorker(answer);
    const bytes = new Uint8Array([1, 2, 3]);
    await expect(rewriteInWorker(bytes, 50)).resolves.toEqual(outcome);
    expect(made).toHaveLength(1);
    expect(made[0]!.terminated).toBe(true);
    // The page keeps its own bytes: the worker was handed a copy.
    expect(Array.from(bytes)).toEqual([1, 2, 3]);
  });

  it('leaves the work to the caller where there are no workers', () => {
    vi.stubGlobal('Worker', undefined);
    expect(rewriteInWorker(new Uint8Array(1))).toBeUndefined();
  });
});
