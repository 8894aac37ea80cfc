// Loading by ranges in Chromium: the engine adapter reads a document through a stand-in for
// the host that serves ranges from memory and counts them.

import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { makeLargePdf } from '../fixtures/pdf/large';
import { buildEnginePage, openEnginePage, type EnginePage } from './engine-page/build';

let engine: EnginePage;
let page: Page;

beforeAll(async () => {
  const dir = await buildEnginePage();
  writeFileSync(join(dir, 'fixtures', 'large.pdf'), await makeLargePdf(30));
  engine = await openEnginePage(dir);
  page = engine.page;
}, 120_000);

afterAll(() => engine?.close());

it('draws page 1 of a large file after reading a small part of it', async () => {
  const got = await page.evaluate(async () => {
    const e = window.engine;
    const bytes = new Uint8Array(await (await fetch('fixtures/large.pdf')).arrayBuffer());
    const reads: Array<[number, number]> = [];
    const source = {
      size: bytes.length,
      read: async (offset: number, length: number) => {
        reads.push([offset, length]);
        return bytes.slice(offset, offset + length);
      },
    };
    const doc = await e.loadDocument(source);
    const p = await doc.pageAt(1);
    const vp = e.viewport(p, 1);
    const canvas = document.createElement('canvas');
    canvas.width = Math.ceil(vp.width);
    canvas.height = Math.ceil(vp.height);
    await e.renderPage(p, canvas, vp, '#ffffff').promise;
    const text = (await e.pageText(p)).items.map((i) => i.str).join('');
    const pixels = canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height).data;
    let ink = 0;
    for (let i = 0; i < pixels.length; i += 4) if (pixels[i]! < 128) ink++;
    const pageCount = doc.pageCount;
    await doc.destroy();
    return { size: bytes.length, read: reads.reduce((n, [, l]) => n + l, 0), calls: reads.length, text, ink, pageCount };
  });
  expect(got.size).toBeGreaterThan(30 * 1024 * 1024);
  expect(got.text).toBe('Dear tenant, please sign below.');
  expect(got.ink).toBeGreaterThan(100);
  expect(got.pageCount).toBeGreaterThan(20);
  // The trailer, the cross-reference table, each page's dictionary (pdf.js walks the page
  // tree to the last page at load) and page 1's objects: a small part, never the file.
  expect(got.read).toBeLessThan(got.size / 10);
});

it('fails the load with the reason a range could not be read', async () => {
  const message = await page.evaluate(async () => {
    const e = window.engine;
    const bytes = new Uint8Array(await (await fetch('fixtures/large.pdf')).arrayBuffer());
    let served = 0;
    const source = {
      size: bytes.length,
      // The first piece arrives; then the file changes under the reader.
      read: async (offset: number, length: number) => {
        if (served++ > 0) throw 'large.pdf changed on disk since it was opened. Reopen it to keep working.';
        return bytes.slice(offset, offset + length);
      },
    };
    try {
      await e.loadDocument(source);
      return 'loaded';
    } catch (failure) {
      return failure instanceof Error ? failure.message : String(failure);
    }
  });
  expect(message).toBe('large.pdf changed on disk since it was opened. Reopen it to keep working.');
});

it('reads a small file whole in one call, and fails its load with the reason that read failed', async () => {
  const got = await page.evaluate(async () => {
    const e = window.engine;
    const bytes = new Uint8Array(await (await fetch('fixtures/form.pdf')).arrayBuffer());
    const reads: Array<[number, number]> = [];
    const doc = await e.loadDocument({
      size: bytes.length,
      read: async (offset: number, length: number) => {
        reads.push([offset, length]);
        return bytes.slice(offset, offset + length);
      },
    });
    const fields = (await e.pageFields(await doc.pageAt(1))).length;
    await doc.destroy();
    let failure = '';
    try {
      await e.loadDocument({ size: bytes.length, read: async () => Promise.reject('form.pdf changed on disk since it was opened. Reopen it to keep working.') });
    } catch (error) {
      failure = error instanceof Error ? error.message : String(error);
    }
    return { size: bytes.length, reads, fields, failure };
  });
  expect(got.reads).toEqual([[0, got.size]]);
  expect(got.fields).toBeGreaterThan(5);
  expect(got.failure).toBe('form.pdf changed on disk since it was opened. Reopen it to keep working.');
});
