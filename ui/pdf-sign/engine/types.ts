// The engine's handles and errors: what callers of the reading and writing sides hold.
// Nothing from the PDF libraries appears here.

/** A document opened for reading and rendering. */
export interface PdfDocument {
  readonly pageCount: number;
  /** 1-based, like the page numbers a reader sees. */
  pageAt(n: number): Promise<PdfPage>;
  /** Frees the worker's copy of the document; its pages are unusable afterwards. */
  destroy(): Promise<void>;
}

/**
 * A document's bytes where they live, read piece by piece as the engine needs them. `read`
 * resolves to exactly `length` bytes from `offset`, or rejects.
 */
export interface ByteSource {
  readonly size: number;
  read(offset: number, length: number): Promise<Uint8Array>;
}

/** A page of a reading document; opaque outside this module. */
export interface PdfPage {
  /** 1-based. */
  readonly pageNumber: number;
}

/**
 * The page's view frame at one scale: its crop box clipped to its media box,
 * turned by its rotation, origin top-left, y down, in points × scale.
 */
export interface Viewport {
  readonly scale: number;
  readonly width: number;
  readonly height: number;
  /** User space (points, y up) to this view frame. */
  toView(x: number, y: number): [number, number];
}

/** A render under way; `cancel` makes `promise` reject. */
export interface RenderTask {
  readonly promise: Promise<void>;
  cancel(): void;
  /**
   * True once the render left out an image that was too large to decode within the
   * document's limits (read after `promise` resolves). While several pages render at once
   * each of them is marked, so a page may be named for its neighbour's image.
   */
  imagesLeftOut(): boolean;
}

/** A page's text layer being laid out; `cancel` stops it and makes `promise` reject. */
export interface TextLayerTask {
  readonly promise: Promise<void>;
  cancel(): void;
}

export type GenericFamily = 'serif' | 'sans-serif' | 'monospace';

export interface PageTextItem {
  str: string;
  /** Text matrix [a, b, c, d, e, f] in user space. */
  transform: [number, number, number, number, number, number];
  /** Advance width in user-space units. */
  width: number;
  fontKey: string;
}

export interface PageText {
  items: PageTextItem[];
  /** Generic family per font key, where the engine knows one. */
  families: Map<string, GenericFamily>;
  /**
   * Ascent and descent per font key, as fractions of the font size (descent
   * positive, below the baseline), where the engine knows them.
   */
  metrics: Map<string, { ascent: number; descent: number }>;
}

export interface FontFacts {
  /** PostScript name; may carry a subset prefix ("ABCDEF+"). */
  name: string;
  bold: boolean;
  italic: boolean;
  serif: boolean;
  monospace: boolean;
  /** The font object in the file ("num gen"), for a font the file embeds, where it could be told. */
  ref?: string;
}

/** A document opened (or made) for writing. */
export interface EditDocument {
  readonly pageCount: number;
  /**
   * True when the file's cross-reference data was broken, so its save is a rewrite of the whole
   * file (as readers repaired it) rather than an update appended to the file's own bytes.
   */
  readonly repaired: boolean;
  /**
   * True when the file carries signatures (/SigFlags, a certification, a signed field): a save
   * that rewrites it whole (`repaired`) leaves them no longer valid.
   */
  readonly signed: boolean;
}

/** A page of an editable document; opaque outside this module. */
export interface EditPage {
  readonly index: number;
}

export interface EmbeddedImage {
  readonly width: number;
  readonly height: number;
}

/** A font ready to draw with; `standard` tells the twelve built-ins from embedded files. */
export interface EmbeddedFont {
  readonly standard: boolean;
}

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Components in 0..1. */
export interface Rgb {
  r: number;
  g: number;
  b: number;
}

/** A load that failed for want of the right password. */
export class PasswordError extends Error {
  /** True when a password was given and it was wrong; false when none was given. */
  readonly wrong: boolean;
  constructor(wrong: boolean) {
    super(wrong ? 'Wrong password for this PDF.' : 'This PDF is protected by a password.');
    this.name = 'PasswordError';
    this.wrong = wrong;
  }
}

export function isPasswordError(e: unknown): e is PasswordError {
  return e instanceof PasswordError;
}

/** An encrypted file offered for editing: the writing side can't decrypt it. */
export class EncryptedPdfError extends Error {
  constructor() {
    super('This PDF is encrypted and cannot be edited.');
    this.name = 'EncryptedPdfError';
  }
}

export function isEncryptedError(e: unknown): e is EncryptedPdfError {
  return e instanceof EncryptedPdfError;
}


/** The text of a library failure, or a plain sentence when it has none. */
export function errorMessage(e: unknown): string {
  if (e instanceof Error && e.message) return e.message;
  if (typeof e === 'string' && e) return e;
  return 'The PDF could not be read.';
}

/** The fields a signed signature field locks (its FieldMDP /Lock). */
export interface FieldLock {
  action: 'All' | 'Include' | 'Exclude';
  /** Fully qualified field names, for Include and Exclude. */
  fields: string[];
}

/** The signatures already on a file, and what they allow. */
export interface SignedFacts {
  /** The certifying signature's DocMDP permission and who certified. */
  certification?: { p: 1 | 2 | 3; signer: string };
  /** Every signed signature field: its name, its signer and the fields it locks. */
  signatures: Array<{ field: string; signer: string; lock?: FieldLock }>;
  /** The form says the file is signed (/SigFlags). */
  sigFlags: boolean;
}
