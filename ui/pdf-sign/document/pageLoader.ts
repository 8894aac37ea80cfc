// Page handles, asked of the engine in bounded batches and only while the view wants more.
// A document of 200,000 small pages must not ask for 200,000 handles at once: each is a
// request to the engine's worker and an object on both sides, and all of them together
// took the web process to gigabytes and froze every tab.

import type { PdfDocument, PdfPage } from '../engine/engine';

/** Handles asked for at once; the page column grows by this many pages at a time. */
export const PAGE_BATCH = 64;

/** Lets the window handle input and paint before the next batch. */
const yieldToWindow = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

export interface PageSink {
  /** A batch of handles, in page order, after those already given; false when nobody wants them any more. */
  join(pages: PdfPage[]): boolean;
  /** A handle failed: the pages before it were joined, none after it will be. */
  fail(reason: unknown): void;
}

export class PageLoader {
  private near = false;
  private running = false;
  private stopped = false;

  constructor(
    private readonly pdf: PdfDocument,
    /** Handles the document already has (page 1 at least). */
    private have: number,
    private readonly sink: PageSink,
  ) {}

  /** True while there are pages left to ask for. */
  get pending(): boolean {
    return !this.stopped && this.have < this.pdf.pageCount;
  }

  /** The view tells whether the pages not laid out yet are near the visible area. */
  setNear(near: boolean): void {
    this.near = near;
    if (near) void this.run();
  }

  stop(): void {
    this.stopped = true;
  }

  /** Asks for one batch, and more for as long as the view wants them. */
  async run(): Promise<void> {
    if (this.running) return;
    this.running = true;
    try {
      let first = true;
      while (this.pending && (first || this.near)) {
        if (!first) await yieldToWindow();
        first = false;
        if (!this.pending) return;
        const end = Math.min(this.pdf.pageCount, this.have + PAGE_BATCH);
        const requests: Array<Promise<PdfPage>> = [];
        for (let n = this.have + 1; n <= end; n++) requests.push(this.pdf.pageAt(n));
        // A handle may fail while an earlier one is still awaited, or after the tab gave up.
        for (const request of requests) request.catch(() => {});
        const pages: PdfPage[] = [];
        let failure: { reason: unknown } | null = null;
        for (const request of requests) {
          try {
            pages.push(await request);
          } catch (reason) {
            failure = { reason };
            break;
          }
        }
        if (this.stopped) return;
        if (!this.sink.join(pages)) {
          this.stopped = true;
          return;
        }
        this.have += pages.length;
        if (failure) {
          this.stopped = true;
          this.sink.fail(failure.reason);
          return;
        }
      }
    } finally {
      this.running = false;
    }
  }
}
