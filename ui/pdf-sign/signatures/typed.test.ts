import { describe, expect, it } from 'vitest';
import { cleanName, MAX_NAME_LENGTH, typedLayout, TYPED_MARGIN, TYPED_SIZE } from './typed';

describe('a typed name', () => {
  it('is laid out in a box around its ink, with its origin where the ink starts', () => {
    // Ink that starts 3 left of the origin (a swash) and reaches 40 up and 15 down.
    const typed = typedLayout('  Ada   Lovelace ', 'great-vibes', '#000000', { left: 3, right: 200.5, ascent: 40, descent: 15 })!;
    expect(typed).toEqual({
      w: Math.ceil(203.5 + 2 * TYPED_MARGIN),
      h: 55 + 2 * TYPED_MARGIN,
      text: 'Ada Lovelace',
      face: 'great-vibes',
      size: TYPED_SIZE,
      x: TYPED_MARGIN + 3,
      baseline: TYPED_MARGIN + 40,
      color: '#000000',
    });
  });

  it('is nothing when blank, and never longer than the field takes', () => {
    expect(typedLayout(' \n ', 'caveat', '#000000', { left: 0, right: 0, ascent: 0, descent: 0 })).toBeNull();
    expect(cleanName('A'.repeat(200))).toHaveLength(MAX_NAME_LENGTH);
  });
});
