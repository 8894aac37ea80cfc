// The page tree's walk tells a page from its bytes without the writer reading it whole. Whatever
// a kid is, that must give the verdicts a walk over whole reads gives: how many pages the tree
// holds and which pages can be drawn on, or why not.
import { describe, expect, it } from 'vitest';
import { PDFDocument } from 'pdf-lib';
import { editablePage, editDocumentOf, openForEditing } from './write';

const bytesOf = (s: string) => new Uint8Array(Buffer.from(s, 'latin1'));

/** Objects 1… in order, with a classic cross-reference table. */
function handWritten(objects: string[]): Uint8Array {
  let s = '%PDF-1.7\n';
  const offsets: number[] = [];
  objects.forEach((body, i) => {
    offsets.push(s.length);
    s += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = s.length;
  s += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n${offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`).join('')}`;
  s += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return bytesOf(s);
}

const page = '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>';

/** A tree of three kids whose middle one, object 5, is `kid`; object 6 is there for it to name. */
function treeWith(kid: string, six = page): Uint8Array {
  return handWritten(['<< /Type /Catalog /Pages 2 0 R >>', '<< /Type /Pages /Kids [3 0 R 5 0 R 4 0 R] /Count 3 >>', page, page, kid, six]);
}

/** How many pages the document counts, and what drawing on each of the first three gives. */
async function verdicts(bytes: Uint8Array, readWhole: boolean) {
  const doc = await openForEditing(bytes);
  if (readWhole) {
    // Every object asked for first: the walk then finds each one read.
    const { lib, doc: d } = editDocumentOf(doc);
    for (let n = 1; n <= 6; n++) d.context.lookup(lib.PDFRef.of(n, 0));
  }
  const pages = [0, 1, 2].map((i) => {
    try {
      editablePage(doc, i);
      return 'drawable';
    } catch (e) {
      return (e as Error).message;
    }
  });
  return { count: doc.pageCount, pages };
}

/** The same objects, with everything but the streams packed into object streams. */
async function inObjectStreams(bytes: Uint8Array): Promise<Uint8Array> {
  const doc = await PDFDocument.load(bytes, { updateMetadata: false });
  return doc.save({ useObjectStreams: true, addDefaultPage: false, updateFieldAppearances: false });
}

describe('a page told from its bytes', { timeout: 60_000 }, () => {
  it.each([
    ['a page', page, 3],
    ['a page without /Type', '<< /Parent 2 0 R /MediaBox [0 0 200 200] >>', 3],
    ['a page whose /Type is named by reference', '<< /Type 6 0 R /Parent 2 0 R /MediaBox [0 0 200 200] >>', 3, '/Page'],
    ['a page that has /Kids', '<< /Type /Page /Kids [] /Parent 2 0 R /MediaBox [0 0 200 200] >>', 3],
    ['a page whose /Type is escaped', '<< /Ty#70e /P#61ge /Parent 2 0 R /MediaBox [0 0 200 200] >>', 3],
    ['a stream that says it is a page', '<< /Type /Page /Parent 2 0 R /Length 0 >>\nstream\n\nendstream', 1],
    ['an empty branch', '<< /Type /Pages /Kids [] /Count 0 /Parent 2 0 R >>', 2],
    ['a branch without /Type', '<< /Kids [6 0 R] /Count 1 /Parent 2 0 R >>', 3],
    ['a branch whose kids are null', '<< /Type /Pages /Kids null /Count 1 /Parent 2 0 R >>', 3],
    ['a number', '12', 1],
    ['a dictionary left open', '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200', undefined],
  ] as const)('%s gives the verdicts of a whole read', async (_, kid, count, six?: string) => {
    const bytes = treeWith(kid, six);
    for (const file of [bytes, await inObjectStreams(bytes).catch(() => undefined)]) {
      if (!file) continue;
      const told = await verdicts(file, false);
      expect(told).toEqual(await verdicts(file, true));
      if (count !== undefined) expect(told.count).toBe(count);
    }
  });
});
