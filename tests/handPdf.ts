// PDFs written by hand, revision by revision, for the tests of signature checking.

/** A PDF written by hand, revision by revision, so each update holds exactly what a case needs. */
export class HandPdf {
  text = '%PDF-1.7\n%\u00e2\u00e3\u00cf\u00d3\n';
  private lastXref = -1;
  private size = 0;

  /** Appends a revision holding `objects` (by number), with its cross-reference table and trailer. */
  revision(objects: Record<number, string>, trailerExtra = ''): this {
    const offsets: Array<[number, number]> = [];
    for (const [n, body] of Object.entries(objects)) {
      offsets.push([Number(n), this.text.length]);
      this.text += `${n} 0 obj\n${body}\nendobj\n`;
      this.size = Math.max(this.size, Number(n) + 1);
    }
    const xref = this.text.length;
    this.text += 'xref\n';
    if (this.lastXref < 0) this.text += '0 1\n0000000000 65535 f \n';
    for (const [n, offset] of offsets) this.text += `${n} 1\n${String(offset).padStart(10, '0')} 00000 n \n`;
    const prev = this.lastXref >= 0 ? ` /Prev ${this.lastXref}` : '';
    this.text += `trailer\n<< /Size ${this.size} /Root 1 0 R${prev}${trailerExtra} >>\nstartxref\n${xref}\n%%EOF\n`;
    this.lastXref = xref;
    return this;
  }

  /** Fills the last signature's /ByteRange placeholder: everything so far but its hole. */
  sign(): this {
    const at = this.text.lastIndexOf('/ByteRange [0 AAAAAAAAAA BBBBBBBBBB CCCCCCCCCC]');
    const hole = this.text.indexOf('/Contents <', at) + 10;
    const holeEnd = this.text.indexOf('>', hole) + 1;
    const range = `[0 ${hole} ${holeEnd} ${this.text.length - holeEnd}]`.padEnd(37, ' ');
    this.text = this.text.slice(0, at + 11) + range + this.text.slice(at + 11 + 37);
    return this;
  }

  bytes(): Uint8Array {
    return Uint8Array.from(this.text, (ch) => ch.charCodeAt(0));
  }
}

export const stream = (data: string, extra = '') => `<< /Length ${data.length}${extra} >>\nstream\n${data}\nendstream`;

/** A two-page letter with a text field and one signature field, signed (a placeholder CMS) as its first revision. */
export function signedLetter(reference = ''): HandPdf {
  return new HandPdf()
    .revision({
      1: '<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R 9 0 R] /SigFlags 3 >> >>',
      2: '<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>',
      3: '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 6 0 R /Annots [5 0 R] >>',
      4: '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 7 0 R /Resources << /Font << /F1 15 0 R >> >> /Annots [9 0 R] >>',
      5: '<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signature1) /Rect [0 0 50 20] /P 3 0 R /V 8 0 R >>',
      6: stream('BT /F1 12 Tf 20 100 Td (Dear Sir) Tj ET'),
      7: stream('BT /F1 12 Tf 20 100 Td (Page two) Tj ET'),
      8: `<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached /ByteRange [0 AAAAAAAAAA BBBBBBBBBB CCCCCCCCCC] /Contents <${'0'.repeat(64)}> /M (D:20261213200000+01'00') /Reason (I agree) /Location (Paris)${reference} >>`,
      9: '<< /Type /Annot /Subtype /Widget /FT /Tx /T (Name) /Rect [0 0 80 20] /P 4 0 R >>',
      15: '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
    })
    .sign();
}

