import { describe, expect, it } from 'vitest';
import { changesSince, endsAtEof, pdfDateSeconds, readSignatures, type RevisionChange } from './signedRevisions';
import { HandPdf, signedLetter, stream } from '../../../tests/handPdf';
import { prepareSignature } from './signature';

describe('readSignatures', () => {
  it('reads a signature field: name, page, range, claimed time, reason, and that it covers its revision', async () => {
    const pdf = signedLetter().bytes();
    const found = await readSignatures(pdf);
    expect(found?.signatures).toHaveLength(1);
    const s = found!.signatures[0]!;
    expect(s).toMatchObject({
      fieldName: 'Signature1',
      page: 1,
      subFilter: 'ETSI.CAdES.detached',
      claimed: Date.UTC(2026, 11, 13, 19, 0, 0) / 1000,
      reason: 'I agree',
      location: 'Paris',
      certification: null,
      documentTimestamp: false,
      holeIsContents: true,
      endsARevision: true,
    });
    expect(s.byteRange![0]).toBe(0);
    expect(s.byteRange![2] + s.byteRange![3]).toBe(pdf.length);
  });

  it('reads a certification and its /P', async () => {
    const pdf = signedLetter(' /Reference [<< /Type /SigRef /TransformMethod /DocMDP /TransformParams << /Type /TransformParams /P 1 /V /1.2 >> >>]').bytes();
    expect((await readSignatures(pdf))?.signatures[0]?.certification).toBe(1);
  });

  it('says nothing of a file without signed fields', async () => {
    const unsigned = new HandPdf().revision({
      1: '<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [3 0 R] >> >>',
      2: '<< /Type /Pages /Kids [] /Count 0 >>',
      3: '<< /FT /Sig /T (Empty) >>',
    });
    expect(await readSignatures(unsigned.bytes())).toBeNull();
    expect(await readSignatures(new TextEncoder().encode('not a pdf at all'))).toBeNull();
  });

  it('tells a range that stops short of its revision, or whose hole is not its /Contents', async () => {
    const pdf = signedLetter().bytes();
    const [, hole, holeEnd, rest] = (await readSignatures(pdf))!.signatures[0]!.byteRange!;
    const withRange = (range: string) => {
      const letter = signedLetter();
      const at = letter.text.lastIndexOf('/ByteRange [') + 11;
      letter.text = letter.text.slice(0, at) + range.padEnd(37, ' ') + letter.text.slice(at + 37);
      return readSignatures(letter.bytes()).then((f) => f!.signatures[0]!);
    };
    expect(await withRange(`[0 ${hole} ${holeEnd} ${rest - 6}]`)).toMatchObject({ endsARevision: false, holeIsContents: true });
    expect(await withRange(`[0 ${hole + 2} ${holeEnd} ${rest}]`)).toMatchObject({ endsARevision: true, holeIsContents: false });
    expect(endsAtEof(pdf, pdf.length - 1)).toBe(true);
    expect(endsAtEof(pdf, pdf.length - 2)).toBe(false);
  });
});

describe('changesSince', () => {
  const cases: Array<[string, Record<number, string>, RevisionChange[]]> = [
    ['a field filled with its appearance', { 9: '<< /Type /Annot /Subtype /Widget /FT /Tx /T (Name) /V (Ann) /Rect [0 0 80 20] /P 4 0 R /AP << /N 10 0 R >> >>', 10: stream('(Ann) Tj', ' /Type /XObject /Subtype /Form /BBox [0 0 80 20]') }, [{ kind: 'form' }]],
    ['page two drawn over', { 7: stream('BT /F1 12 Tf 20 100 Td (Changed!) Tj ET') }, [{ kind: 'page-content', page: 2 }]],
    ['page two given new content', { 4: '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents [7 0 R 11 0 R] /Resources << /Font << /F1 15 0 R >> >> /Annots [9 0 R] >>', 11: stream('0 0 m 10 10 l S') }, [{ kind: 'page-content', page: 2 }]],
    ['a font the page uses replaced', { 15: '<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>' }, [{ kind: 'page-resources', page: 2 }]],
    ['a page resized', { 3: '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 6 0 R /Annots [5 0 R] >>' }, [{ kind: 'page-box', page: 1 }]],
    ['a note added', { 4: '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 7 0 R /Resources << /Font << /F1 15 0 R >> >> /Annots [9 0 R 12 0 R] >>', 12: '<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /Contents (Hm) >>' }, [{ kind: 'annotation' }]],
    [
      'a second signature field signed',
      {
        1: '<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R 9 0 R 13 0 R] /SigFlags 3 >> >>',
        4: '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 7 0 R /Resources << /Font << /F1 15 0 R >> >> /Annots [9 0 R 13 0 R] >>',
        13: '<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signature2) /Rect [0 0 50 20] /P 4 0 R /V 16 0 R >>',
        16: '<< /Type /Sig /ByteRange [0 1 2 3] /Contents <00> >>',
      },
      [{ kind: 'signature' }],
    ],
    [
      'a document timestamp with validation data',
      {
        1: '<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R 9 0 R 13 0 R] /SigFlags 3 >> /DSS 14 0 R >>',
        13: '<< /Type /Annot /Subtype /Widget /FT /Sig /T (Timestamp) /Rect [0 0 0 0] /V 16 0 R >>',
        14: '<< /Type /DSS /Certs [] >>',
        16: '<< /Type /DocTimeStamp /SubFilter /ETSI.RFC3161 /ByteRange [0 1 2 3] /Contents <00> >>',
      },
      [{ kind: 'timestamp' }, { kind: 'validation' }],
    ],
    ['a page taken out', { 2: '<< /Type /Pages /Kids [3 0 R] /Count 1 >>' }, [{ kind: 'pages' }]],
    ['the catalog given an open action', { 1: '<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R 9 0 R] /SigFlags 3 >> /OpenAction [3 0 R /Fit] >>' }, [{ kind: 'structure' }]],
  ];

  it.each(cases)('%s', async (_, update, expected) => {
    const letter = signedLetter();
    const signed = letter.bytes();
    const whole = letter.revision(update).bytes();
    const changes = await changesSince(signed, whole);
    expect(new Set(changes!.map((c) => JSON.stringify(c)))).toEqual(new Set(expected.map((c) => JSON.stringify(c))));
  });

  it('reads our own signing update after a signature as a further signature and nothing else', async () => {
    const signed = signedLetter().bytes();
    const prepared = await prepareSignature(signed, {
      page: 1,
      rectFor: ({ box }) => [box[0] + 10, box[1] + 10, box[0] + 110, box[1] + 40],
      width: 100,
      height: 30,
      lines: ['Digitally signed by Bo'],
      signer: 'Bo',
      date: new Date(Date.UTC(2026, 11, 13, 21)),
    });
    expect(await changesSince(signed, prepared)).toEqual([{ kind: 'signature' }]);
    const found = await readSignatures(prepared);
    // The new widget is on its page: the page took it in its annotations.
    expect(found?.signatures.find((s) => s.fieldName !== 'Signature1')?.page).toBe(2);
  });

  it('finds nothing when an update only rewrites objects as they were', async () => {
    const letter = signedLetter();
    const signed = letter.bytes();
    const whole = letter.revision({ 15: '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>' }).bytes();
    expect(await changesSince(signed, whole)).toEqual([]);
  });
});

describe('pdfDateSeconds', () => {
  it.each<[string | null, number | null]>([
    ['D:20261213200000Z', Date.UTC(2026, 11, 13, 20) / 1000],
    ["D:20261213200000-05'30'", Date.UTC(2026, 11, 14, 1, 30) / 1000],
    ['D:2026', Date.UTC(2026, 0, 1) / 1000],
    ['D:20xx', null],
    ['', null],
    [null, null],
  ])('%s', (text, seconds) => {
    expect(pdfDateSeconds(text)).toBe(seconds);
  });
});
