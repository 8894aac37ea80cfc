// @vitest-environment jsdom
// The bar in the tab: a crash journal's offer comes first, the save's items after it; Edit
// brings them back as items and the bar goes.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { render, type ComponentChildren } from 'preact';
import { act } from 'preact/test-utils';
import { blankDocument, stubServices } from '../../../tests/toolServices';
import type { JournalHost } from '../document/journalKeeper';
import type { MarkItem } from '../types';
import type { ResumeOffer } from './offer';

vi.mock('../view/PageView', () => ({
  PageView: (p: { index: number; children?: ComponentChildren }) => (
    <div class="page" data-page={p.index}>
      {p.children}
    </div>
  ),
}));
vi.mock('../fonts/fonts', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../fonts/fonts')>()),
  watchResolvedFont: () => undefined,
}));

const { PdfSignTool } = await import('../PdfSignTool');

const tick: MarkItem = { id: 'saved-tick', page: 0, kind: 'mark', mark: 'check', x: 5, y: 5, w: 10, h: 10, color: '#000000' };
const offer: ResumeOffer = { items: [tick], forms: {}, length: 3, saved: Date.UTC(2026, 11, 14), unreadable: 0 };

function journalHost(): JournalHost {
  return {
    fileKey: async () => 'k'.repeat(64),
    find: async () => ({
      slot: 'other',
      journal: { format: 'quiverly-journal', version: 1, name: 'letter.pdf', path: null, saved: 1, items: [{ ...tick, id: 'journaled' }], pictures: [], forms: {} },
      pictures: {},
    }),
    write: async () => {},
    putPicture: async () => {},
    remove: async () => {},
    ageOut: async () => {},
  };
}

let host: HTMLDivElement | null = null;

async function settle() {
  for (let i = 0; i < 8; i++) {
    await act(async () => {
      await new Promise((r) => setTimeout(r, 0));
    });
  }
}

afterEach(() => {
  if (host) render(null, host);
  host?.remove();
  host = null;
});

describe('the resume bar', () => {
  it('waits for the crash journal\'s offer, then Edit puts the saved items back', async () => {
    host = document.createElement('div');
    document.body.append(host);
    await act(async () => {
      render(
        <PdfSignTool
          active
          initial={{ file: { name: 'letter.pdf', bytes: new Uint8Array([1, 2, 3, 4]) } }}
          onTitle={() => {}}
          onDirty={() => {}}
          onOpenInNewTab={() => {}}
          services={stubServices({ loadDocument: async () => blankDocument(1) })}
          journals={journalHost()}
          findResume={async () => offer}
        />,
        host!,
      );
    });
    await settle();
    const root = host.querySelector('.pdfsign')!;
    expect(root.querySelector('.recover')).not.toBeNull();
    expect(root.querySelector('.resumebar')).toBeNull();

    await act(async () => root.querySelector<HTMLButtonElement>('.recover .discard')!.click());
    await settle();
    const bar = root.querySelector('.resumebar');
    expect(bar?.querySelector('.msg')?.textContent).toMatch(/^This file has 1 item added by Quiverly on .+\. Edit them again\?$/);
    expect([...bar!.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['Edit', 'Not now']);

    await act(async () => bar!.querySelector<HTMLButtonElement>('button.resume')!.click());
    await settle();
    expect(root.querySelector('.resumebar')).toBeNull();
    expect(root.querySelector('[data-id="saved-tick"]')).not.toBeNull();
  });
});
