// From opening a document to page 1's text runs, as a page view gets them: load,
// render page 1, then its runs. styled=1 is the tool's path (facts from the font
// descriptors and programs too); styled=0 takes the facts pdf.js hands over
// without reading any descriptor, the reference the cost is measured against.
import { fontFacts, loadDocument, pageText, renderPage, viewport } from '../../ui/pdf-sign/engine/engine';
import { extractRuns, runsFromText } from '../../ui/pdf-sign/fonts/runs';
import { fail, fetchBytes, params, report } from './common';

const scale = Number(params.get('scale') ?? '2');
const styled = params.get('styled') !== '0';

async function main(): Promise<void> {
  const bytes = await fetchBytes(params.get('file')!);
  const t0 = performance.now();
  const doc = await loadDocument(bytes.slice(), undefined, { source: bytes });
  const page = await doc.pageAt(1);
  const v = viewport(page, scale);
  const canvas = document.createElement('canvas');
  canvas.width = Math.ceil(v.width);
  canvas.height = Math.ceil(v.height);
  document.body.append(canvas);
  await renderPage(page, canvas, v, '#ffffff').promise;
  const tRendered = performance.now();
  let runs;
  if (styled) {
    runs = await extractRuns(page);
  } else {
    const frame = viewport(page, 1);
    const text = await pageText(page);
    runs = runsFromText({
      items: text.items,
      genericFamily: (key) => text.families.get(key),
      fontFacts: (key) => fontFacts(page, key),
      toView: (x, y) => frame.toView(x, y),
      metrics: (key) => text.metrics.get(key),
    });
  }
  const tRuns = performance.now();
  report({
    rendered: tRendered - t0,
    runs: tRuns - t0,
    runsAfterRender: tRuns - tRendered,
    count: runs.length,
    bold: runs.filter((r) => r.font.bold).length,
  });
}

main().catch(fail);
