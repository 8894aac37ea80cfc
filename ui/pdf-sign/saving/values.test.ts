import { describe, expect, it } from 'vitest';
import { dataUrlBytes, hexToRgb, suggestedName } from './values';

describe('suggestedName', () => {
  it.each([
    ['Lease.PDF', 'Lease-signed.pdf'],
    ['contract.pdf', 'contract-signed.pdf'],
    ['notes.pdf.pdf', 'notes.pdf-signed.pdf'],
    ['README', 'README-signed.pdf'],
    ['scan.pdf.txt', 'scan.pdf.txt-signed.pdf'],
    ['Übersicht 2024.Pdf', 'Übersicht 2024-signed.pdf'],
  ])('%s → %s', (name, suggested) => {
    expect(suggestedName(name)).toBe(suggested);
  });
});

describe('hexToRgb', () => {
  it.each([
    ['#000000', { r: 0, g: 0, b: 0 }],
    ['#ffffff', { r: 1, g: 1, b: 1 }],
    ['#FF8000', { r: 1, g: 128 / 255, b: 0 }],
    ['#1a2b3c', { r: 0x1a / 255, g: 0x2b / 255, b: 0x3c / 255 }],
  ])('%s → %o', (hex, rgb) => {
    expect(hexToRgb(hex)).toEqual(rgb);
  });
});

describe('dataUrlBytes', () => {
  it('decodes the Base64 text after the first comma', () => {
    expect([...dataUrlBytes('data:image/png;base64,iVBORw0KGgo=')]).toEqual([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    expect([...dataUrlBytes('data:application/octet-stream;base64,AP8sAA==')]).toEqual([0, 255, 44, 0]);
  });

  it('refuses text that is not Base64', () => {
    expect(() => dataUrlBytes('data:image/png;base64,not base64!')).toThrow();
  });
});
