// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { windowPointer } from './drag';

// jsdom has no PointerEvent; a mouse event of the pointer's type carries what is read.
const pointer = (type: string, buttons: number, x = 0) => window.dispatchEvent(new MouseEvent(type, { buttons, clientX: x, clientY: 2 * x }));

describe('following the pointer', () => {
  it('reports moves until the release, then nothing more', () => {
    const onMove = vi.fn();
    const onEnd = vi.fn();
    windowPointer.follow(onMove, onEnd);
    pointer('pointermove', 1, 5);
    pointer('pointerup', 0, 6);
    pointer('pointermove', 1, 7);
    pointer('pointerup', 0, 8);
    expect(onMove.mock.calls).toEqual([[5, 10]]);
    expect(onEnd).toHaveBeenCalledTimes(1);
  });

  it('ends when a move comes without the button, as after a release outside the window', () => {
    const onMove = vi.fn();
    const onEnd = vi.fn();
    windowPointer.follow(onMove, onEnd);
    pointer('pointermove', 0, 5);
    pointer('pointermove', 1, 6);
    expect(onMove).not.toHaveBeenCalled();
    expect(onEnd).toHaveBeenCalledTimes(1);
  });

  it('takes the focus from an editor, which then commits', () => {
    const editor = document.body.appendChild(document.createElement('div'));
    editor.setAttribute('contenteditable', 'plaintext-only');
    const onBlur = vi.fn();
    editor.addEventListener('blur', onBlur);
    editor.focus();
    windowPointer.releaseFocus();
    expect(onBlur).toHaveBeenCalledTimes(1);
    expect(document.activeElement).toBe(document.body);
    editor.remove();
  });
});
