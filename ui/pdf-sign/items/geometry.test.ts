import { describe, expect, it } from 'vitest';
import { lineBaseline, textLines, textTop } from './geometry';

describe('text geometry', () => {
  const item = { y: 100, size: 10 };
  const metrics = { ascentRatio: 0.9, lineRatio: 1.15 };

  it('puts line i one line height per line below the first baseline', () => {
    expect([0, 1, 2].map((i) => lineBaseline(item, metrics, i))).toEqual([100, 111.5, 123]);
  });

  it('puts the box top an ascent above the first baseline', () => {
    expect(textTop(item, metrics)).toBe(91);
  });

  it('keeps empty lines in their place', () => {
    expect(textLines('a\n\nb')).toEqual(['a', '', 'b']);
  });
});
