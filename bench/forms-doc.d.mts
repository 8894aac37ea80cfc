/** Writes the 200-field, 20-page form to `file` unless it is there already. */
export function makeFormsPdf(file: string): Promise<void>;
