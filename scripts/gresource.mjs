// Writes a GResource description of every file in the built page folder, each compressed
// and keyed by its path from the site root: node gresource.mjs <page dir> <out.xml> <prefix>
import { readdirSync, writeFileSync } from 'node:fs';
import { join, relative, sep } from 'node:path';

const [dir, out, prefix] = process.argv.slice(2);
if (!dir || !out || !prefix) {
  console.error('usage: gresource.mjs <page dir> <out.xml> <prefix>');
  process.exit(2);
}

function* files(folder) {
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) yield* files(path);
    else if (entry.isFile()) yield relative(dir, path).split(sep).join('/');
  }
}

const escape = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
const entries = [...files(dir)].sort().map((f) => `    <file compressed="true">${escape(f)}</file>`);
writeFileSync(out, `<?xml version="1.0" encoding="UTF-8"?>\n<gresources>\n  <gresource prefix="${escape(prefix)}">\n${entries.join('\n')}\n  </gresource>\n</gresources>\n`);
