// Small conversions saving needs: colours, picture data and the name offered for the file.

/** "#rrggbb" → red, green and blue in 0..1. */
export function hexToRgb(color: string): { r: number; g: number; b: number } {
  const pair = (at: number) => parseInt(color.slice(at, at + 2), 16) / 255;
  return { r: pair(1), g: pair(3), b: pair(5) };
}

/** The bytes of a Base64 data URL: the text after its first comma, decoded. */
export function dataUrlBytes(url: string): Uint8Array {
  const text = atob(url.slice(url.indexOf(',') + 1));
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}

/** The name offered for the signed copy: the file's name without a final ".pdf" (any case), then "-signed.pdf". */
export function suggestedName(fileName: string): string {
  return fileName.replace(/\.pdf$/i, '') + '-signed.pdf';
}
