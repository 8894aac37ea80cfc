// Small PDFs written object by object, shaped as real producers shape them and as saving must
// cope with: page trees with empty branches, counts that disagree with their kids, deep chains,
// inherited attributes, content and resources shared between pages, resources that can't be
// read, and certifications (DocMDP, FieldMDP /Lock). Each page shows "Sheet n" in Helvetica.

/** Object number → body (what goes between "n 0 obj" and "endobj"). */
export type Objects = Record<number, string>;

/** A complete file with a classic cross-reference table; object 1 is the catalog. */
export function writePdf(objects: Objects, trailerExtra = ''): Uint8Array {
  const numbers = Object.keys(objects).map(Number).sort((a, b) => a - b);
  const size = Math.max(...numbers) + 1;
  let out = '%PDF-1.7\n%\xe2\xe3\xcf\xd3\n';
  const offsets = new Map<number, number>();
  for (const n of numbers) {
    offsets.set(n, out.length);
    out += `${n} 0 obj\n${objects[n]}\nendobj\n`;
  }
  const xref = out.length;
  out += `xref\n0 ${size}\n0000000000 65535 f \n`;
  for (let n = 1; n < size; n++) {
    const at = offsets.get(n);
    out += at === undefined ? '0000000000 65535 f \n' : `${String(at).padStart(10, '0')} 00000 n \n`;
  }
  out += `trailer\n<< /Size ${size} /Root 1 0 R${trailerExtra} >>\nstartxref\n${xref}\n%%EOF\n`;
  return new Uint8Array(Buffer.from(out, 'latin1'));
}

export function stream(content: string, dict = ''): string {
  return `<< /Length ${content.length}${dict} >>\nstream\n${content}\nendstream`;
}

const sheet = (n: number) => `BT /F1 12 Tf 20 150 Td (Sheet ${n}) Tj ET`;
const FONT = '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>';

/**
 * Pages numbered from 1 with their own content streams and resources (object 3 is the font),
 * placed by `tree`: the page tree's objects, given the page objects' numbers. Pages are objects
 * 100 + n, their content 200 + n.
 */
function pagesFile(count: number, tree: (page: (n: number) => string) => Objects, pageExtra: (n: number) => string = () => ' /Resources << /Font << /F1 3 0 R >> >>'): Uint8Array {
  const objects: Objects = { 1: '<< /Type /Catalog /Pages 2 0 R >>', 3: FONT };
  const parents = tree((n) => `${100 + n} 0 R`);
  Object.assign(objects, parents);
  for (let n = 1; n <= count; n++) {
    const parent = Object.entries(parents).find(([, body]) => new RegExp(`\\b${100 + n} 0 R`).test(body))?.[0] ?? '2';
    objects[100 + n] ??= `<< /Type /Page /Parent ${parent} 0 R /MediaBox [0 0 300 200] /Contents ${200 + n} 0 R${pageExtra(n)} >>`;
    objects[200 + n] = stream(sheet(n));
  }
  return writePdf(objects);
}

/** The shapes of page tree whose pages saving must find as the reading side shows them. */
export const pageTreeShapes: Record<string, { file: () => Uint8Array; pages: number }> = {
  // The first kid is an empty branch: its pages are none, and page 1 is the next kid.
  'an empty first branch': {
    pages: 3,
    file: () =>
      pagesFile(3, (p) => ({
        2: `<< /Type /Pages /Kids [4 0 R ${p(1)} 5 0 R] /Count 3 >>`,
        4: '<< /Type /Pages /Parent 2 0 R /Kids [] /Count 0 >>',
        5: `<< /Type /Pages /Parent 2 0 R /Kids [6 0 R ${p(2)} ${p(3)}] /Count 2 >>`,
        6: '<< /Type /Pages /Parent 5 0 R /Kids [] /Count 0 >>',
      })),
  },
  // The last branch claims more pages than it holds.
  'a count larger than its kids': {
    pages: 3,
    file: () =>
      pagesFile(3, (p) => ({
        2: `<< /Type /Pages /Kids [${p(1)} 4 0 R] /Count 3 >>`,
        4: `<< /Type /Pages /Parent 2 0 R /Kids [${p(2)} ${p(3)}] /Count 7 >>`,
      })),
  },
  // Thirty branches deep, every box, the rotation and the resources inherited from the top.
  'a deep tree inheriting its attributes': {
    pages: 2,
    file: () =>
      pagesFile(
        2,
        (p) => {
          const objects: Objects = { 2: `<< /Type /Pages /Kids [10 0 R ${p(2)}] /Count 2 /MediaBox [0 0 300 200] /Rotate 90 /Resources << /Font << /F1 3 0 R >> >> >>` };
          for (let d = 0; d < 30; d++) objects[10 + d] = `<< /Type /Pages /Parent ${d === 0 ? 2 : 9 + d} 0 R /Kids [${d === 29 ? p(1) : `${11 + d} 0 R`}] /Count 1 >>`;
          return objects;
        },
        () => '',
      ),
  },
};

/** Counts that make the two ways of reading the tree disagree: saving must not guess. */
export function countsThatMislead(): Uint8Array {
  // Root counts three of four pages and the first branch one of its two: the count-trusting
  // reader shows 1, 3, 4 and the kid walk 1, 2, 3, 4.
  return pagesFile(4, (p) => ({
    2: `<< /Type /Pages /Kids [4 0 R ${p(3)} ${p(4)}] /Count 3 >>`,
    4: `<< /Type /Pages /Parent 2 0 R /Kids [${p(1)} ${p(2)}] /Count 1 >>`,
  }));
}

/** A page tree whose first branch lists itself as its own kid, before page 1. */
export function loopingTree(): Uint8Array {
  return pagesFile(2, (p) => ({
    2: `<< /Type /Pages /Kids [4 0 R ${p(2)}] /Count 2 >>`,
    4: `<< /Type /Pages /Parent 2 0 R /Kids [4 0 R ${p(1)}] /Count 1 >>`,
  }));
}

/**
 * Three pages sharing what `share` names: 'contents array' (one indirect /Contents array),
 * 'contents stream' (one content stream), 'resources' (one indirect /Resources dictionary, whose
 * /Font is indirect too). Page n's own text is "Sheet n" except where the content is shared.
 */
export function sharedPages(share: 'contents array' | 'contents stream' | 'resources'): Uint8Array {
  const objects: Objects = {
    1: '<< /Type /Catalog /Pages 2 0 R >>',
    2: '<< /Type /Pages /Kids [101 0 R 102 0 R 103 0 R] /Count 3 >>',
    3: FONT,
    5: '<< /Font 6 0 R >>',
    6: '<< /F1 3 0 R >>',
    7: '[201 0 R]',
  };
  for (let n = 1; n <= 3; n++) {
    const contents = share === 'contents array' ? '7 0 R' : share === 'contents stream' ? '201 0 R' : `${200 + n} 0 R`;
    const resources = share === 'resources' ? '5 0 R' : '<< /Font << /F1 3 0 R >> >>';
    objects[100 + n] = `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents ${contents} /Resources ${resources} >>`;
    objects[200 + n] = stream(sheet(n));
  }
  return writePdf(objects);
}

/** Two pages; page 2 names its /Resources as `named` (an object that isn't there, or isn't a dictionary). */
export function unreadableResources(named: 'missing' | 'not a dictionary' | 'fonts missing'): Uint8Array {
  return pagesFile(
    2,
    () => ({ 2: '<< /Type /Pages /Kids [101 0 R 102 0 R] /Count 2 >>', 8: '42' }),
    (n) => (n === 1 ? ' /Resources << /Font << /F1 3 0 R >> >>' : named === 'missing' ? ' /Resources 9 0 R' : named === 'not a dictionary' ? ' /Resources 8 0 R' : ' /Resources << /Font 9 0 R >>'),
  );
}

/**
 * One page with a text field "Name" and a signed signature field "Approval": `docmdp` makes the
 * signature certify the document with that permission; `lock` locks fields through FieldMDP
 * (`['All']`, or field names to include). The signature's value is a placeholder: readers that
 * check it call it broken, which is beside the point here — what matters is what the save asks.
 */
export function certifiedForm(docmdp: 1 | 2 | 3 | undefined, lock?: readonly string[]): Uint8Array {
  const references: string[] = [];
  if (docmdp !== undefined) references.push(`<< /Type /SigRef /TransformMethod /DocMDP /TransformParams << /Type /TransformParams /P ${docmdp} /V /1.2 >> >>`);
  const lockDict = lock === undefined ? '' : lock[0] === 'All' ? ' /Lock << /Type /SigFieldLock /Action /All >>' : ` /Lock << /Type /SigFieldLock /Action /Include /Fields [${lock.map((f) => `(${f})`).join(' ')}] >>`;
  const objects: Objects = {
    1: `<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [20 0 R 21 0 R] /SigFlags 3 /DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv 3 0 R >> >> >>${docmdp !== undefined ? ' /Perms << /DocMDP 22 0 R >>' : ''} >>`,
    2: '<< /Type /Pages /Kids [101 0 R] /Count 1 >>',
    3: FONT,
    101: '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 201 0 R /Resources << /Font << /F1 3 0 R >> >> /Annots [20 0 R 21 0 R] >>',
    201: stream(sheet(1)),
    20: '<< /Type /Annot /Subtype /Widget /FT /Tx /T (Name) /V (Ada) /Rect [20 40 200 60] /P 101 0 R /DA (/Helv 10 Tf 0 g) /F 4 >>',
    21: `<< /Type /Annot /Subtype /Widget /FT /Sig /T (Approval) /V 22 0 R /Rect [0 0 0 0] /P 101 0 R /F 132${lockDict} >>`,
    22: `<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached /Name (Grace Hopper) /M (D:20260101000000Z) /ByteRange [0 0 0 0] /Contents <00>${references.length > 0 ? ` /Reference [${references.join(' ')}]` : ''} >>`,
  };
  return writePdf(objects);
}
