// The engine adapter driven the way the tool drives it: load, all page handles
// at once, every page box laid out, then pages rendered when near the window.
// mode=open times the first paint; mode=scroll walks to the last page and back
// so the driver can read the web process's peak memory. text=1 lays each page's text layer
// once its first render has finished, as the page view does.
import { loadDocument, renderPage, renderTextLayer, viewport, type PdfPage, type RenderTask } from '../../ui/pdf-sign/engine/engine';
import '../../ui/pdf-sign/view/textLayer.css';
import { fail, fetchBytes, nextFrame, params, report } from './common';

const scale = Number(params.get('scale') ?? '2');
// keep=1 keeps every finished bitmap, as a page view does; keep=0 drops a bitmap
// once its page leaves the render margin.
const keep = params.get('keep') !== '0';
const withText = params.get('text') === '1';

interface Box {
  div: HTMLDivElement;
  canvas: HTMLCanvasElement;
  page: PdfPage;
  task?: RenderTask;
  painted: boolean;
  waiters: Array<() => void>;
  /** The text layer's container, once laid out or being laid out. */
  text?: HTMLDivElement;
  textDone?: Promise<void>;
}

function layText(box: Box): void {
  if (!withText || box.text) return;
  const layer = document.createElement('div');
  layer.className = 'textLayer';
  layer.style.setProperty('--total-scale-factor', String(scale));
  box.div.append(layer);
  box.text = layer;
  box.textDone = renderTextLayer(box.page, layer, viewport(box.page, 1)).promise.catch(() => undefined);
}

function render(box: Box): void {
  if (box.task) return;
  const v = viewport(box.page, scale);
  const off = document.createElement('canvas');
  off.width = Math.ceil(v.width);
  off.height = Math.ceil(v.height);
  const task = renderPage(box.page, off, v, '#ffffff');
  box.task = task;
  task.promise.then(
    () => {
      box.canvas.width = off.width;
      box.canvas.height = off.height;
      box.canvas.getContext('2d')!.drawImage(off, 0, 0);
      off.width = 0;
      box.painted = true;
      layText(box);
      for (const w of box.waiters.splice(0)) w();
    },
    () => undefined,
  ).finally(() => {
    if (box.task === task) box.task = undefined;
  });
}

async function main(): Promise<void> {
  const bytes = await fetchBytes(params.get('file')!);
  const tBytes = performance.now();
  const doc = await loadDocument(bytes);
  const tLoaded = performance.now();
  const pages = await Promise.all(Array.from({ length: doc.pageCount }, (_, i) => doc.pageAt(i + 1)));
  const boxes: Box[] = pages.map((page) => {
    const v = viewport(page, scale);
    const div = document.createElement('div');
    div.className = 'page';
    div.style.width = `${v.width}px`;
    div.style.height = `${v.height}px`;
    const canvas = document.createElement('canvas');
    div.append(canvas);
    document.body.append(div);
    return { div, canvas, page, painted: false, waiters: [] };
  });
  await nextFrame();
  const tBoxes = performance.now();
  const byDiv = new Map(boxes.map((b) => [b.div as Element, b]));
  const observer = new IntersectionObserver(
    (entries) => {
      for (const e of entries) {
        const box = byDiv.get(e.target)!;
        if (e.isIntersecting) render(box);
        else {
          box.task?.cancel();
          if (!keep && box.painted) {
            box.canvas.width = 0;
            box.canvas.height = 0;
            box.painted = false;
          }
        }
      }
    },
    { rootMargin: '800px' },
  );
  for (const b of boxes) observer.observe(b.div);
  const first = boxes[0]!;
  if (!first.painted) await new Promise<void>((r) => first.waiters.push(r));
  await nextFrame();
  const tFirst = performance.now();
  if (params.get('mode') !== 'scroll') {
    await first.textDone;
    const tText = first.textDone ? performance.now() : null;
    const spans = first.text?.querySelectorAll('span').length ?? 0;
    report({ bytes: tBytes, loaded: tLoaded, boxes: tBoxes, first: tFirst, text: tText, spans, pages: doc.pageCount, width: first.canvas.width });
    return;
  }
  const visit = async (b: Box): Promise<void> => {
    b.div.scrollIntoView({ block: 'center' });
    if (!b.painted) await new Promise<void>((r) => b.waiters.push(r));
    await nextFrame();
  };
  const t0 = performance.now();
  for (const b of boxes) await visit(b);
  for (const b of [...boxes].reverse()) await visit(b);
  report({ scrolled: performance.now() - t0, pages: doc.pageCount, keep });
}

main().catch(fail);
