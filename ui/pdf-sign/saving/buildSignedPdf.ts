// Builds the signed copy from the bytes of the file as it was opened. First a direct edit:
// the file itself with the items drawn into its pages, so its text, forms and structure stay.
// When the file can't be edited that way (an encrypted one, for instance), a new PDF of page
// pictures with the items drawn on top.
import {
  createPictureDocument,
  cropBox,
  isEncryptedError,
  isUnreadableResources,
  openForEditing,
  rotation,
  saveBytes,
  signedFacts,
  type SignedFacts,
} from '../engine/engine';
import { failureText, type FieldValues } from '../document/document';
import { fillFields, isUnshowableField } from '../forms/fillFields';
import type { OverlayItem } from '../types';
import { isUnshowableText, prepareItems, type SaveFonts } from './drawItems';
import { recordDrawnItems } from './recordItems';
import type { PageFrame } from './pdfPoint';
import { mentionsSignature, signedSaveQuestion } from './signedChanges';

export interface BuildResult {
  bytes: Uint8Array;
  /** True when the pages were saved as pictures. */
  flattened: boolean;
  /** Why the direct edit was given up, when it was: the file is encrypted, or another failure. */
  flattenedBecause?: { encrypted: boolean; reason: string };
  /** Pages (1-based) of the page-image path whose pictures lack an image that was too large to render. */
  pagesMissingImages?: number[];
  /**
   * True when the direct edit rewrote the file whole because its structure was broken (readers
   * repaired it); otherwise the items were appended to the file's own bytes as an update.
   */
  rewritten?: boolean;
}

/** The user declined a save that would break a signature already on the file: nothing is written. */
export class SaveDeclinedError extends Error {
  constructor() {
    super('The save was declined.');
    this.name = 'SaveDeclinedError';
  }
}

export function isSaveDeclined(failure: unknown): failure is SaveDeclinedError {
  return failure instanceof SaveDeclinedError;
}

/** One page of the reading side as a picture, with the size it is shown at (points, rotation applied). */
export interface PageImage {
  jpeg: Uint8Array;
  width: number;
  height: number;
  /** The render left out an image too large to decode. */
  imageLeftOut?: boolean;
}

/** The reading side's pages, as the page-image path needs them. */
export interface PageImages {
  readonly pageCount: number;
  /** Page n (1-based) rendered to a JPEG picture. */
  render(n: number): Promise<PageImage>;
}

export interface BuildServices {
  fonts: SaveFonts;
  /** Where the page-image path's warning goes; the web view's console. */
  warn(message: string, failure: unknown): void;
  /** The shell's modal yes/no question; true for yes. */
  confirm(question: string): Promise<boolean>;
  /** The time a save records of itself; the clock's when not given. */
  now?(): Date;
}

/**
 * The opened file's bytes with every item drawn in. Fails with UnshowableTextError for text
 * its font can't show (nothing else is tried then), and with the page-image path's failure
 * when that path fails too.
 */
export async function buildSignedPdf(
  bytes: Uint8Array,
  items: readonly OverlayItem[],
  reading: PageImages,
  services: BuildServices,
  /** The form fields the user changed; the page-image path paints them through `reading`. */
  fields: FieldValues = new Map(),
  /** A certificate signature will be added to the result. */
  signing = false,
): Promise<BuildResult> {
  let flattenedBecause: BuildResult['flattenedBecause'];
  let facts: SignedFacts | undefined;
  try {
    const edited = await directEdit(bytes, items, services, fields, signing, (f) => (facts = f));
    return { bytes: edited.bytes, flattened: false, ...(edited.rewritten ? { rewritten: true } : {}) };
  } catch (failure) {
    if (isUnshowableText(failure) || isUnshowableField(failure) || isSaveDeclined(failure) || isUnreadableResources(failure)) throw failure;
    services.warn('direct edit failed, saving as page images', failure);
    flattenedBecause = { encrypted: isEncryptedError(failure), reason: failureText(failure) };
  }
  // Page images make a new file: every signature on this one ends there. A file the writer
  // couldn't read is looked at for a signature's own key.
  const question = facts ? signedSaveQuestion(facts, { pageContent: true, fields: [], signing, rewrite: true }) : mentionsSignature(bytes) ? signedSaveQuestion({ signatures: [], sigFlags: true }, { pageContent: true, fields: [], signing, rewrite: true }) : null;
  if (question !== null && !(await services.confirm(question))) throw new SaveDeclinedError();
  const pages = await pageImagePdf(items, reading, services.fonts);
  return { bytes: pages.bytes, flattened: true, flattenedBecause, pagesMissingImages: pages.missingImages };
}

/**
 * The question to ask before signing `bytes` as they are (nothing else changes), or null when
 * the signature breaks nothing already on the file (a certification allowing no changes would).
 */
export async function signingQuestion(bytes: Uint8Array): Promise<string | null> {
  try {
    const doc = await openForEditing(bytes);
    return signedSaveQuestion(signedFacts(doc), { pageContent: false, fields: [], signing: true, rewrite: false });
  } catch {
    // A file that can't be opened here fails at the signature's own preparation, with its reason.
    return null;
  }
}

/**
 * The opened file with the items appended to it as an update: its own bytes stay as they were,
 * so signatures on it keep verifying. A change a signature on the file doesn't allow, or a
 * rewrite of a signed file, asks first.
 */
async function directEdit(
  bytes: Uint8Array,
  items: readonly OverlayItem[],
  { fonts, confirm, now }: BuildServices,
  fields: FieldValues,
  signing: boolean,
  read: (facts: SignedFacts) => void,
): Promise<{ bytes: Uint8Array; rewritten: boolean }> {
  // The document information stays as it was; pages keep their boxes, rotation and content.
  const doc = await openForEditing(bytes);
  const facts = signedFacts(doc);
  read(facts);
  const question = signedSaveQuestion(facts, { pageContent: items.length > 0, fields: [...fields.keys()], signing, rewrite: doc.repaired });
  if (question !== null && !(await confirm(question))) throw new SaveDeclinedError();
  const prepared = await prepareItems(doc, items, fonts);
  prepared.draw((_, page): PageFrame => {
    const box = cropBox(page);
    return { box: [box.x, box.y, box.x + box.width, box.y + box.height], rotation: rotation(page) };
  });
  // The fields stay fields: their values and appearances change, nothing is flattened.
  if (fields.size > 0) await fillFields(doc, fields, fonts);
  // An update appended to the file records what it drew, so that opening the result again can
  // give the items back. A signed save is final, and a rewrite has no earlier revision to return to.
  if (!doc.repaired && !signing) await recordDrawnItems(doc, bytes, prepared, fields, now?.() ?? new Date());
  return { bytes: await saveBytes(doc), rewritten: doc.repaired };
}

/**
 * A new PDF of page pictures, each page upright at the size it is shown, with the items drawn
 * unrotated on top. The items are embedded and checked before any page is rendered, so an item
 * that can't be saved fails at once rather than after every page. Each picture goes into the
 * output as it comes, so the memory a save takes grows with the output alone.
 */
async function pageImagePdf(items: readonly OverlayItem[], reading: PageImages, fonts: SaveFonts): Promise<{ bytes: Uint8Array; missingImages: number[] }> {
  const pictures = await createPictureDocument(reading.pageCount);
  const prepared = await prepareItems(pictures.doc, items, fonts);
  const sizes: Array<readonly [number, number]> = [];
  const missingImages: number[] = [];
  // The next page renders while this one is encoded and embedded: the reading side's worker,
  // the painting and the encoder then overlap. Two rasters at most are alive at a time.
  let next = reading.pageCount >= 1 ? reading.render(1) : null;
  for (let n = 1; next; n++) {
    const current = next;
    next = n < reading.pageCount ? reading.render(n + 1) : null;
    // A failure of the page after this one is taken up in the next turn, or dropped with the save.
    next?.catch(() => {});
    const { jpeg, width, height, imageLeftOut } = await current;
    if (imageLeftOut) missingImages.push(n);
    await pictures.addPicturePage(jpeg, width, height);
    sizes.push([width, height]);
  }
  prepared.draw((index) => {
    const [width, height] = sizes[index] ?? [0, 0];
    return { box: [0, 0, width, height], rotation: 0 };
  });
  return { bytes: await pictures.finish(), missingImages };
}
