import { describe, expect, it, vi } from 'vitest';
import type { TypedName } from '../types';
import { drawPicture, measuresAsLaidOut } from './pictureDrawing';
import { drawnPicture, typedPicture } from './pictures';
import type { PictureRequest } from './protocol';
import { typedLayout } from './typed';

const ink = { w: 120, h: 40, color: '#000000', strokes: [[4, 4, 2.6, 100, 30, 2.6]] };

describe('a signature picture made off the click', () => {
  it('takes the worker’s picture of the strokes', async () => {
    const inWorker = vi.fn(async (_: PictureRequest) => 'data:image/png;base64,d29ya2Vy');
    expect(await drawnPicture(ink, inWorker)).toBe('data:image/png;base64,d29ya2Vy');
    expect(inWorker).toHaveBeenCalledWith({ kind: 'drawn', ink });
  });

  it('hands the worker a copy of the face, so the page’s own bytes outlive the transfer', async () => {
    const face = new Uint8Array([1, 2, 3, 4]);
    const typed = typedLayout('Ada', 'caveat', '#000000', { left: 1, right: 80, ascent: 40, descent: 12 })!;
    let sent: ArrayBuffer | null = null;
    const inWorker = async (request: PictureRequest) => {
      if (request.kind === 'typed') sent = request.face;
      // The worker takes the buffer over: the sender's view of it is gone.
      if (sent) structuredClone(sent, { transfer: [sent] });
      return 'data:image/png;base64,dHlwZWQ=';
    };
    expect(await typedPicture(typed, { css: 'Face', bytes: async () => face }, inWorker)).toBe('data:image/png;base64,dHlwZWQ=');
    expect(sent).not.toBe(face.buffer);
    expect([...face]).toEqual([1, 2, 3, 4]);
  });
});

it('refuses a stored size no canvas should take, before making one', () => {
  const makeCanvas = vi.fn();
  for (const [w, h] of [[9000, 10], [10, 9000], [5000, 5000]] as const)
    expect(() => drawPicture({ kind: 'drawn', ink: { ...ink, w, h } }, makeCanvas)).toThrow('too large');
  expect(makeCanvas).not.toHaveBeenCalled();
});

describe('a worker knows it draws in the face the page measured', () => {
  const typed: TypedName = typedLayout('Ada Lovelace', 'caveat', '#000000', { left: 2.4, right: 310.3, ascent: 48.2, descent: 14.6 })!;
  const probe = (left: number, right: number) => {
    const ctx = { font: '', measureText: vi.fn(() => ({ actualBoundingBoxLeft: left, actualBoundingBoxRight: right })) };
    return ctx as unknown as CanvasRenderingContext2D;
  };

  it.each([
    ['the same face, measured alike', 2.4, 310.3, true],
    ['the same face, a rounding apart', 2.9, 310.3, true],
    ['a fallback face, a little narrower', 2, 300, false],
    ['a fallback face, wider', 3, 330, false],
  ])('%s', (_, left, right, same) => {
    const ctx = probe(left, right);
    expect(measuresAsLaidOut(ctx, typed, 'Face')).toBe(same);
    expect(ctx.font).toBe('64px "Face"');
  });

});
