// Ink goes only where it was placed: whatever shape the page tree has, an item saved on page n
// is on the page the reading side shows as page n, and on no other; pages sharing content or
// resources don't share what is added. Read back page by page with poppler and mupdf.
import { execFileSync } from 'node:child_process';
import { describe, expect, it, vi } from 'vitest';
import { pdfFile, qpdfCheck } from '../../../tests/readback';
import { countsThatMislead, loopingTree, pageTreeShapes, sharedPages, unreadableResources } from '../../../tests/pageTrees';
import type { FontSpec, OverlayItem, ResolvedFont } from '../types';
import { buildSignedPdf, type BuildServices, type PageImages } from './buildSignedPdf';

vi.setConfig({ testTimeout: 60_000 });

function services(): BuildServices & { warnings: unknown[][] } {
  const warnings: unknown[][] = [];
  return {
    warnings,
    warn: (...args) => warnings.push(args),
    confirm: async () => true,
    fonts: {
      resolveFont: async (spec: FontSpec): Promise<ResolvedFont> => ({ key: spec.family, css: 'x', weight: 400, style: 'normal', label: 'Helvetica (built-in)', ascentRatio: 0.718, lineRatio: 1.2 }),
      fontBytes: () => Promise.reject(new Error('no installed faces here')),
    },
  };
}

const noPages: PageImages = { pageCount: 0, render: () => Promise.reject(new Error('page images were not expected')) };
/** The page-image path, stopped at its first render: reaching it is what a test looks for. */
const painted: PageImages = { pageCount: 1, render: () => Promise.reject(new Error('painted from the reading side')) };

const mark = (page: number, text = `Mark${page + 1}`): OverlayItem => ({
  id: `m${page}`,
  page,
  kind: 'text',
  x: 20,
  y: 100,
  text,
  font: { family: '', bold: false, italic: false, std: 'Helvetica' },
  size: 12,
  color: '#0000ff',
});

/** Each page's text, as poppler and as mupdf read it (words sorted). */
function pageTexts(file: string, pages: number): { poppler: string[]; mupdf: string[] } {
  const sorted = (text: string) => text.split(/\s+/).filter(Boolean).sort().join(' ');
  const poppler: string[] = [];
  const mupdf: string[] = [];
  for (let n = 1; n <= pages; n++) {
    poppler.push(sorted(execFileSync('pdftotext', ['-f', String(n), '-l', String(n), file, '-'], { encoding: 'utf8' })));
    mupdf.push(sorted(execFileSync('mutool', ['draw', '-F', 'txt', '-o', '-', file, String(n)], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] })));
  }
  return { poppler, mupdf };
}

function expectChecked(file: string): void {
  const check = qpdfCheck(file);
  expect(check.status, check.output).toBe(0);
  expect(check.output).toMatch(/No syntax or stream encoding errors found/);
}

describe('an item is saved on the page it was placed on', () => {
  it.each(Object.entries(pageTreeShapes))('in a file with %s', async (name, { file, pages }) => {
    const input = file();
    const before = pageTexts(pdfFile(input, 'tree-in'), pages);
    expect(before.poppler).toEqual(Array.from({ length: pages }, (_, i) => `${i + 1} Sheet`));
    // Placed last page first, so nothing leans on the order of the list.
    const items = Array.from({ length: pages }, (_, i) => mark(pages - 1 - i));
    const result = await buildSignedPdf(input, items, noPages, services());
    expect(result.flattened).toBe(false);
    const out = pdfFile(result.bytes, name.replace(/ /g, '-'));
    expectChecked(out);
    const after = pageTexts(out, pages);
    const expected = Array.from({ length: pages }, (_, i) => `${i + 1} Mark${i + 1} Sheet`);
    expect(after.poppler).toEqual(expected);
    expect(after.mupdf).toEqual(expected);
  });

  it.each([
    ['counts that make the two ways of reading the tree disagree', countsThatMislead(), 1],
    ['a branch that is its own kid', loopingTree(), 1],
  ])('with %s, paints what was shown instead of guessing', async (_name, input, page) => {
    const s = services();
    await expect(buildSignedPdf(input, [mark(page)], painted, s)).rejects.toThrow('painted from the reading side');
    expect(String(s.warnings[0]?.[1])).toMatch(/page tree can't be followed soundly/);
  });
});

describe('what one page draws stays on that page', () => {
  it.each(['contents array', 'contents stream', 'resources'] as const)('pages sharing their %s', async (share) => {
    const input = sharedPages(share);
    const inFile = pdfFile(input, 'shared-in');
    const before = pageTexts(inFile, 3);
    const result = await buildSignedPdf(input, [mark(0)], noPages, services());
    expect(Buffer.from(result.bytes.subarray(0, input.length)).equals(Buffer.from(input))).toBe(true);
    const out = pdfFile(result.bytes, `shared-${share.replace(' ', '-')}`);
    expectChecked(out);
    const after = pageTexts(out, 3);
    const expected = [`${before.poppler[0]} Mark1`.split(' ').sort().join(' '), before.poppler[1], before.poppler[2]];
    expect(after.poppler).toEqual(expected);
    expect(after.mupdf).toEqual(expected);
    // The shared objects (the content list 7, the resources 5 and their fonts 6) are not in
    // the update: the other pages' objects are as they were.
    const update = Buffer.from(result.bytes.subarray(input.length)).toString('latin1');
    expect(update).not.toMatch(/(^|\s)[567] 0 obj/);
    expect(execFileSync('pdffonts', ['-f', '2', '-l', '3', out], { encoding: 'utf8' }).split('\n').slice(2).filter(Boolean)).toHaveLength(1);
  });

  it.each(['missing', 'not a dictionary', 'fonts missing'] as const)('fails with words when a page\'s resources are %s, writing nothing', async (named) => {
    const s = services();
    await expect(buildSignedPdf(unreadableResources(named), [mark(1)], painted, s)).rejects.toThrow("The resources of page 2 can't be read");
    expect(s.warnings).toEqual([]);
    // Page 1's resources are sound: it saves.
    const result = await buildSignedPdf(unreadableResources(named), [mark(0)], noPages, services());
    expect(pageTexts(pdfFile(result.bytes, 'resources-ok'), 1).poppler).toEqual(['1 Mark1 Sheet']);
  });
});
