// The engine's library line, read from its own sources: the PDF libraries' code is loaded by one
// module each (pdf.js by read.ts and its worker, the writer library by write.ts), and the reader
// of a file's own structure loads neither, not even their types.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

const dir = __dirname;
const sources = readdirSync(dir).filter((f) => f.endsWith('.ts') && !f.endsWith('.test.ts'));
const text = (f: string) => readFileSync(join(dir, f), 'utf8');

/** Imports that load a package's code: `import … from 'x'` (not `import type`) and `import('x')` outside a type. */
function loads(source: string, pkg: RegExp): boolean {
  for (const line of source.split('\n')) {
    if (/^\s*import\s+(?!type\b)[^;]*\bfrom\s+'([^']+)'/.test(line) && pkg.test(/from\s+'([^']+)'/.exec(line)![1]!)) return true;
    const bare = /^\s*import\s+'([^']+)'/.exec(line);
    if (bare && pkg.test(bare[1]!)) return true;
    for (const m of line.matchAll(/(?<!typeof )\bimport\('([^']+)'\)/g)) if (pkg.test(m[1]!)) return true;
  }
  return false;
}

describe('the engine library line', () => {
  it.each([
    ['the writer library', /^@cantoo\/pdf-lib$|^@pdf-lib\//, ['write.ts']],
    ['pdf.js', /^pdfjs-dist/, ['read.ts', 'pdf-worker.ts', 'pdfjs-assets.ts']],
  ])('%s is loaded only by its own module', (_, pkg, owners) => {
    expect(sources.filter((f) => loads(text(f), pkg))).toEqual(expect.arrayContaining([owners[0]]));
    expect(sources.filter((f) => loads(text(f), pkg)).filter((f) => !owners.includes(f))).toEqual([]);
  });

  it.each(['crossReferences.ts', 'pdfSyntax.ts', 'streamFilters.ts', 'rawPdf.ts'])('%s names neither library', (f) => {
    expect(text(f)).not.toMatch(/pdfjs-dist|pdf-lib/);
  });
});
