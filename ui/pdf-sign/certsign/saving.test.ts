// The save command with a certificate signature placed: the box is left out of the drawing,
// the bytes go to the signature's own save, and an unchanged file is signed as it was opened.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it, vi } from 'vitest';
import { ToolController, type CertSignFeature, type ToolServices } from '../controller';
import { createSavePdf } from '../saving/savePdf';
import type { OverlayItem } from '../types';
import { stubServices } from '../../../tests/toolServices';

const services: ToolServices = stubServices({
  readHostFile: async () => {
    throw 'unused';
  },
});

const box: OverlayItem = { id: 'box', page: 0, kind: 'image', src: 'data:image/png;base64,', w: 180, h: 54, x: 10, y: 10 };
const text: OverlayItem = { id: 't', page: 0, kind: 'text', x: 1, y: 2, text: 'hi', font: { family: '', bold: false, italic: false, std: 'Helvetica' }, size: 11, color: '#000000' };
const encrypted = new Uint8Array(readFileSync(resolve(__dirname, '../../../tests/fixtures/pdf/encrypted.pdf')));

async function saveWith(items: OverlayItem[], bytes: Uint8Array, confirmSigning?: (bytes: Uint8Array) => Promise<boolean>) {
  const signed: Uint8Array[] = [];
  const certSign: CertSignFeature = {
    isArmed: () => false,
    place: () => {},
    pending: (_tool, list) =>
      list.includes(box)
        ? {
            items: list.filter((i) => i !== box),
            save: async (b) => {
              signed.push(b);
              return '/out/a-signed.pdf';
            },
          }
        : null,
  };
  const tool = new ToolController(services, () => ({ onTitle: () => {}, onDirty: () => {}, onOpenInNewTab: () => {} }), () => 1200, { certSign });
  await tool.openDocument({ name: 'a.pdf', bytes, path: '/docs/a.pdf' });
  tool.changeItems(items);
  const built: Array<readonly OverlayItem[]> = [];
  const signingBuilds: boolean[] = [];
  const plainSave = vi.fn(async () => '/out/plain.pdf');
  await createSavePdf({
    ...(confirmSigning ? { confirmSigning } : {}),
    build: async (_d, list, _fields, signing) => {
      built.push(list);
      signingBuilds.push(signing);
      return { bytes: new Uint8Array([7]), flattened: false };
    },
    savePdfFile: plainSave,
  })(tool);
  return { built, signed, plainSave, tool, signingBuilds };
}

describe('saving with a certificate signature', () => {
  const plain = new Uint8Array([37, 80, 68, 70]);
  it.each([
    ['other items are drawn, the box is not', [text, box], plain, [[text]], [7]],
    ['an unchanged file is signed as opened', [box], plain, [], [37, 80, 68, 70]],
    ['an encrypted file is built first', [box], encrypted, [[]], [7]],
  ])('%s', async (_what, items, bytes, builds, signedBytes) => {
    const { built, signed, plainSave, tool } = await saveWith(items, bytes);
    expect(built).toEqual(builds);
    expect(signed.map((b) => [...b])).toEqual([signedBytes]);
    expect(plainSave).not.toHaveBeenCalled();
    expect(tool.state.toast?.msg).toBe('Signed and saved as a-signed.pdf. Further changes will need a new signature.');
  });

  it('asks before signing an unchanged file as opened; a no writes nothing', async () => {
    const asked: Uint8Array[] = [];
    const { built, signed, tool } = await saveWith([box], plain, async (b) => {
      asked.push(b);
      return false;
    });
    expect(asked.map((b) => [...b])).toEqual([[37, 80, 68, 70]]);
    expect(built).toEqual([]);
    expect(signed).toEqual([]);
    expect(tool.state.toast).toBeFalsy();
    expect(tool.state.dirty).toBe(true);
  });

  it('tells the build a signature will be added', async () => {
    expect((await saveWith([text, box], plain)).signingBuilds).toEqual([true]);
    expect((await saveWith([text], plain)).signingBuilds).toEqual([false]);
  });

  it('saves as before when no signature is placed', async () => {
    const { built, signed, plainSave, tool } = await saveWith([text], plain);
    expect(built).toEqual([[text]]);
    expect(signed).toEqual([]);
    expect(plainSave).toHaveBeenCalledTimes(1);
    expect(tool.state.toast?.msg).toBe('Saved plain.pdf');
  });
});
