/** Line `n` of page `p` (0-based): twelve words, different on every line and page. */
export function textLine(p: number, n: number): string;
/** Writes `pages` pages of plain text to `file` unless it is there already. */
export function makeTextPdf(file: string, pages: number): Promise<void>;
