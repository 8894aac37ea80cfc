// PageView on its own, laid out as the tool lays it out, with hooks on the window
// so a test can open a document, change the scale and read what the views did.
import { render } from 'preact';
import { useState } from 'preact/hooks';
import * as engine from '../../../ui/pdf-sign/engine/engine';
import { PageView } from '../../../ui/pdf-sign/view/PageView';
import type { TextRun } from '../../../ui/pdf-sign/types';
import '../../../ui/pdf-sign/pdfsign.css';

interface Shown {
  pages: engine.PdfPage[];
  scale: number;
  keepMargin?: number;
}

export interface PageViewHarness {
  /** Opens a fixture and shows all its pages; resolves with the page count. */
  open(name: string, scale: number, keepMargin?: number): Promise<number>;
  setScale(scale: number): void;
  runs: Array<[number, TextRun[]]>;
  presses: Array<{ index: number; x: number; y: number; button: number }>;
  drops: Array<{ index: number; id: string; x: number; y: number }>;
  /** Drops that went past the pages to the area around them. */
  bubbled: number;
  /** Pixel sizes of every page's on-screen canvas, by index. */
  bitmaps(): Array<[number, number]>;
  /** Scrolls page `index` to the top of the view and waits for its bitmap. */
  showPage(index: number): Promise<void>;
  /** Hides the whole page area, as the tab shell hides a tab that isn't shown. */
  hide(hidden: boolean): void;
  /** Pages holding a bitmap, and the bytes of those bitmaps. */
  kept(): { pages: number; bytes: number };
}

declare global {
  interface Window {
    pv: PageViewHarness;
    pvReady: boolean;
  }
}

let show: (s: Shown) => void = () => undefined;
let current: Shown = { pages: [], scale: 1 };

const harness: PageViewHarness = {
  async open(name, scale, keepMargin) {
    const bytes = new Uint8Array(await (await fetch(`fixtures/${name}`)).arrayBuffer());
    const doc = await engine.loadDocument(bytes);
    const pages = await Promise.all(Array.from({ length: doc.pageCount }, (_, i) => doc.pageAt(i + 1)));
    current = { pages, scale, keepMargin };
    show(current);
    return pages.length;
  },
  setScale(scale) {
    current = { ...current, scale };
    show(current);
  },
  runs: [],
  presses: [],
  drops: [],
  bubbled: 0,
  bitmaps() {
    return Array.from(document.querySelectorAll<HTMLCanvasElement>('.page > canvas'), (c) => [c.width, c.height]);
  },
  async showPage(index) {
    const box = document.querySelector(`.page[data-page="${index}"]`);
    if (!box) throw new Error(`no page ${index}`);
    box.scrollIntoView({ block: 'start' });
    const canvas = box.querySelector('canvas')!;
    while (canvas.width === 0) await new Promise((r) => requestAnimationFrame(r));
  },
  hide(hidden) {
    document.querySelector<HTMLElement>('.pdfsign')!.style.display = hidden ? 'none' : '';
  },
  kept() {
    let pages = 0;
    let bytes = 0;
    for (const [w, h] of harness.bitmaps()) {
      if (w * h === 0) continue;
      pages++;
      bytes += w * h * 4;
    }
    return { pages, bytes };
  },
};

function Harness() {
  const [shown, setShown] = useState<Shown>(current);
  show = setShown;
  return (
    <div class="pdfsign" style={{ height: '100vh' }}>
      <div class="sources" style={{ position: 'fixed', right: '0px', top: '0px', zIndex: 5, background: '#fff' }}>
        <div id="sig" draggable onDragStart={(e) => e.dataTransfer?.setData('application/x-sig', 'abc')}>
          signature
        </div>
        <div id="words" draggable onDragStart={(e) => e.dataTransfer?.setData('text/plain', 'hello')}>
          words
        </div>
      </div>
      <div class="body">
        <div class="pages" onDrop={() => harness.bubbled++}>
          <div class="column">
            {shown.pages.map((page, index) => (
              <PageView
                key={index}
                page={page}
                index={index}
                scale={shown.scale}
                cursor="text"
                keepMargin={shown.keepMargin}
                onRuns={(i, runs) => harness.runs.push([i, runs])}
                onBlankPointerDown={(press, i, x, y) => harness.presses.push({ index: i, x, y, button: press.button })}
                onDropSig={(i, id, x, y) => harness.drops.push({ index: i, id, x, y })}
              >
                {index === 0 && (
                  <div class="item" style={{ position: 'absolute', left: '0px', top: '0px', width: '50px', height: '50px' }} />
                )}
              </PageView>
            ))}
          </div>
        </div>
      </div>
    </div>
  );
}

window.pv = harness;
render(<Harness />, document.getElementById('root')!);
window.pvReady = true;
