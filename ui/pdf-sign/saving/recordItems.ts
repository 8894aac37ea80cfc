// What a save appended records of itself: the items it drew, the form values it wrote and the
// revision it appended to (length and SHA-256), in the piece data of every page it drew on.
import { imageRef, writePieceInfo, type EditDocument } from '../engine/engine';
import { contentKey, formValuesOf } from '../document/journal';
import type { FieldValues } from '../document/document';
import { encodeRecord } from '../resume/record';
import type { PreparedItems } from './drawItems';

export async function recordDrawnItems(doc: EditDocument, previous: Uint8Array, prepared: PreparedItems, fields: FieldValues, now = new Date()): Promise<void> {
  const drawn = prepared.drawn;
  if (drawn.length === 0) return;
  const sha256 = await contentKey(previous);
  const record = encodeRecord(drawn, formValuesOf(fields), { length: previous.length, sha256 }, now.getTime(), (src) => {
    const image = prepared.pictureOf(src);
    if (!image) throw new Error('A picture was drawn without being embedded.');
    return imageRef(image);
  });
  writePieceInfo(
    doc,
    drawn.map((item) => item.page),
    record,
    now,
  );
}
