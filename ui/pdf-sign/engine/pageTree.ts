// Which object is page n, as the reading side shows it, and a page's own copy of what drawing
// changes. Producers shape page trees in many ways (empty branches with /Count 0, counts that
// disagree with their kids, deep chains, attributes inherited from branches), and readers follow
// them in two ways: pdf.js trusts each branch's /Count to skip branches, and walks every kid when
// a count proves wrong. An item is saved on a page only when both ways name the same object and
// nothing else in the tree names it too; otherwise the tree can't be followed soundly, and the
// save takes the path that paints what the reading side showed.

import type * as PdfLibNs from '@cantoo/pdf-lib';
import { nodeShape } from './lazy';

type PdfLib = typeof PdfLibNs;
type PdfObject = PdfLibNs.PDFObject;
type PdfDict = PdfLibNs.PDFDict;
type PdfRef = PdfLibNs.PDFRef;

/** The page tree does not say soundly which object a page is. */
export class UnsoundPageTreeError extends Error {
  constructor(reason: string) {
    super(`its page tree can't be followed soundly: ${reason}`);
    this.name = 'UnsoundPageTreeError';
  }
}

/** A page's resources are named but can't be read: drawing would give the page empty ones. */
export class UnreadableResourcesError extends Error {
  constructor(page: number) {
    super(`The resources of page ${page} can't be read, so nothing can be added to it without losing what it shows.`);
    this.name = 'UnreadableResourcesError';
  }
}

export function isUnreadableResources(failure: unknown): failure is UnreadableResourcesError {
  return failure instanceof UnreadableResourcesError;
}

/** Bounds against hostile trees: nodes visited in one walk, and branches above a page. */
const MAX_NODES = 2_000_000;
const MAX_PARENTS = 1000;

interface Leaf {
  /** Undefined for a page written inline in its branch's /Kids, which can't be drawn on soundly. */
  ref: PdfRef | undefined;
  /** Unset for a page the walk knew by its shape alone: read when it is asked for. */
  dict?: PdfDict;
}

interface Walk {
  /** Every page in the order of the kids, whatever the counts say. */
  leaves: Leaf[];
  /** Why the walk stopped early, when it did: the pages after that point are unknown. */
  problem?: string;
  /** How often each page object is named in the tree. */
  uses: Map<PdfRef, number>;
}

function isLeaf(lib: PdfLib, context: PdfLibNs.PDFContext, dict: PdfDict): boolean {
  // As pdf.js decides: a /Type /Page, or anything without /Kids.
  const type = context.lookup(dict.get(lib.PDFName.of('Type')));
  return type === lib.PDFName.of('Page') || !dict.has(lib.PDFName.of('Kids'));
}

function rootOf(lib: PdfLib, doc: PdfLibNs.PDFDocument): { dict: PdfDict; ref: PdfRef | undefined } {
  const raw = doc.catalog.get(lib.PDFName.of('Pages'));
  const dict = doc.context.lookup(raw);
  if (!(dict instanceof lib.PDFDict)) throw new UnsoundPageTreeError('the catalog names no page tree');
  return { dict, ref: raw instanceof lib.PDFRef ? raw : undefined };
}

/** Every page in kid order; stops where the tree stops making sense, and says why. */
function walk(lib: PdfLib, doc: PdfLibNs.PDFDocument): Walk {
  const { PDFArray, PDFDict, PDFRef } = lib;
  const context = doc.context;
  const root = rootOf(lib, doc);
  const leaves: Leaf[] = [];
  const uses = new Map<PdfRef, number>();
  const visited = new Set<PdfRef>(root.ref ? [root.ref] : []);
  const stack: Array<{ kids: PdfObject[]; at: number }> = [];
  let nodes = 0;

  const enter = (dict: PdfDict): string | undefined => {
    const kids = context.lookup(dict.get(lib.PDFName.of('Kids')));
    if (!(kids instanceof PDFArray)) return 'a branch has no list of kids';
    stack.push({ kids: kids.asArray(), at: 0 });
    return undefined;
  };
  if (isLeaf(lib, context, root.dict)) return { leaves: [{ ref: root.ref, dict: root.dict }], uses: new Map(root.ref ? [[root.ref, 1]] : []) };
  const first = enter(root.dict);
  if (first) return { leaves, uses, problem: first };

  while (stack.length > 0) {
    const top = stack[stack.length - 1]!;
    if (top.at >= top.kids.length) {
      stack.pop();
      continue;
    }
    const kid = top.kids[top.at++]!;
    if (++nodes > MAX_NODES) return { leaves, uses, problem: 'the tree is too large' };
    if (kid instanceof PDFRef) {
      if (visited.has(kid)) {
        // A page named twice would take ink placed on either; a branch named twice is a loop.
        const dict = context.lookup(kid);
        if (dict instanceof PDFDict && isLeaf(lib, context, dict)) {
          uses.set(kid, (uses.get(kid) ?? 1) + 1);
          leaves.push({ ref: kid, dict });
          continue;
        }
        return { leaves, uses, problem: 'the tree loops back on itself' };
      }
      visited.add(kid);
      // A page is known as one without reading it whole; a branch is read to walk its kids.
      if (nodeShape(context, kid)?.leaf) {
        uses.set(kid, 1);
        leaves.push({ ref: kid });
        continue;
      }
    }
    const dict = context.lookup(kid);
    if (!(dict instanceof PDFDict)) return { leaves, uses, problem: 'a kid is not a page or a branch' };
    if (isLeaf(lib, context, dict)) {
      const ref = kid instanceof PDFRef ? kid : undefined;
      if (ref) uses.set(ref, 1);
      leaves.push({ ref, dict });
      continue;
    }
    const problem = enter(dict);
    if (problem) return { leaves, uses, problem };
  }
  return { leaves, uses };
}

/**
 * Page `index` as pdf.js finds it: a branch whose /Count says the page lies beyond it is skipped
 * unread. Undefined where that lookup fails.
 */
function findByCount(lib: PdfLib, doc: PdfLibNs.PDFDocument, index: number): Leaf | undefined {
  const { PDFArray, PDFDict, PDFNumber, PDFRef } = lib;
  const context = doc.context;
  const root = rootOf(lib, doc);
  const visited = new Set<PdfRef>(root.ref ? [root.ref] : []);
  const stack: Array<PdfObject | PdfDict> = [root.dict];
  let current = 0;
  let nodes = 0;
  while (stack.length > 0) {
    if (++nodes > MAX_NODES) return undefined;
    const node = stack.pop()!;
    if (node instanceof PDFRef) {
      if (visited.has(node)) return undefined;
      visited.add(node);
      if (nodeShape(context, node)?.leaf && current !== index) {
        current++;
        continue;
      }
      const dict = context.lookup(node);
      if (dict instanceof PDFDict && isLeaf(lib, context, dict)) {
        if (current === index) return { ref: node, dict };
        current++;
        continue;
      }
      stack.push(dict as PdfObject);
      continue;
    }
    if (!(node instanceof PDFDict)) return undefined;
    const count = context.lookup(node.get(lib.PDFName.of('Count')));
    if (count instanceof PDFNumber && Number.isInteger(count.asNumber()) && count.asNumber() >= 0 && current + count.asNumber() <= index) {
      current += count.asNumber();
      continue;
    }
    const kids = context.lookup(node.get(lib.PDFName.of('Kids')));
    if (!(kids instanceof PDFArray)) {
      if (!isLeaf(lib, context, node)) return undefined;
      if (current === index) return { ref: undefined, dict: node };
      current++;
      continue;
    }
    const list = kids.asArray();
    for (let k = list.length - 1; k >= 0; k--) stack.push(list[k]!);
  }
  return undefined;
}

const walks = new WeakMap<PdfLibNs.PDFDocument, Walk>();
const pages = new WeakMap<PdfLibNs.PDFDocument, Map<PdfRef, PdfLibNs.PDFPage>>();

/** Forgets what is known of the tree: after pages are added. */
export function forgetPageTree(doc: PdfLibNs.PDFDocument): void {
  walks.delete(doc);
}

/** How many pages the tree holds, walking every kid. */
export function pageCountOf(lib: PdfLib, doc: PdfLibNs.PDFDocument): number {
  return walkOf(lib, doc).leaves.length;
}

function walkOf(lib: PdfLib, doc: PdfLibNs.PDFDocument): Walk {
  let w = walks.get(doc);
  if (!w) {
    w = walk(lib, doc);
    walks.set(doc, w);
  }
  return w;
}

/** The branches above a page, checked to end: the writer follows them for inherited boxes. */
function checkParents(lib: PdfLib, context: PdfLibNs.PDFContext, leaf: PdfDict): void {
  const seen = new Set<PdfDict>([leaf]);
  let node: PdfDict | undefined = leaf;
  for (let depth = 0; depth < MAX_PARENTS; depth++) {
    const parent: PdfObject | undefined = context.lookup(node.get(lib.PDFName.of('Parent')));
    if (!(parent instanceof lib.PDFDict)) return;
    if (seen.has(parent)) throw new UnsoundPageTreeError('a page\'s parents loop back on themselves');
    seen.add(parent);
    node = parent;
  }
  throw new UnsoundPageTreeError('a page sits too deep in the tree');
}

/**
 * Page `index` (0-based) as the reading side shows it, for drawing. Throws UnsoundPageTreeError
 * when the tree doesn't name it soundly, and a RangeError-like Error when there is no such page.
 */
export function pageAt(lib: PdfLib, doc: PdfLibNs.PDFDocument, index: number): PdfLibNs.PDFPage {
  const w = walkOf(lib, doc);
  const byCount = findByCount(lib, doc, index);
  const listed = w.leaves[index];
  if (!listed && !byCount) {
    if (w.problem) throw new UnsoundPageTreeError(w.problem);
    throw new Error(`There is no page ${index + 1} in this PDF.`);
  }
  const listedDict = listed && (listed.dict ?? (listed.ref ? doc.context.lookup(listed.ref) : undefined));
  if (!listed || !byCount || listed.ref !== byCount.ref || listedDict !== byCount.dict) {
    throw new UnsoundPageTreeError(w.problem ?? `the counts and the kids disagree about page ${index + 1}`);
  }
  const { ref } = listed;
  const dict = byCount.dict;
  if (!ref) throw new UnsoundPageTreeError(`page ${index + 1} is not an object of its own`);
  if ((w.uses.get(ref) ?? 0) > 1) throw new UnsoundPageTreeError(`page ${index + 1} appears more than once`);
  if (!(dict instanceof lib.PDFPageLeaf)) throw new UnsoundPageTreeError(`page ${index + 1} does not say it is a page`);
  checkParents(lib, doc.context, dict);
  let known = pages.get(doc);
  if (!known) {
    known = new Map();
    pages.set(doc, known);
  }
  let page = known.get(ref);
  if (!page) {
    page = lib.PDFPage.of(dict, ref, doc);
    known.set(ref, page);
  }
  return page;
}

/** A copy of a dictionary's entries in a new direct dictionary. */
function shallowCopy(lib: PdfLib, context: PdfLibNs.PDFContext, dict: PdfDict): PdfDict {
  const copy = lib.PDFDict.withContext(context);
  for (const [key, value] of dict.entries()) copy.set(key, value);
  return copy;
}

const owned = new WeakSet<PdfDict>();

/**
 * Gives page `index` (0-based, for messages) its own copy of everything drawing changes, before
 * anything is drawn: a /Contents array named by reference (other pages may name it too) becomes
 * the page's own list of the same streams, and its resources, inherited or named by reference,
 * become the page's own dictionary with its own font, image and graphics-state lists. Other
 * pages' objects are never touched. A resources object that is named but can't be read fails
 * with UnreadableResourcesError: drawing would otherwise give the page empty resources.
 */
export function ownPageForDrawing(lib: PdfLib, doc: PdfLibNs.PDFDocument, page: PdfLibNs.PDFPage, index: number): void {
  const leaf = page.node;
  if (owned.has(leaf)) return;
  const { PDFArray, PDFDict, PDFName, PDFRef } = lib;
  const context = doc.context;

  const contentsKey = PDFName.of('Contents');
  const contents = leaf.get(contentsKey);
  if (contents instanceof PDFRef) {
    const list = context.lookup(contents);
    if (list instanceof PDFArray) {
      const own = PDFArray.withContext(context);
      for (const stream of list.asArray()) own.push(stream);
      leaf.set(contentsKey, own);
    }
  }

  const resourcesKey = PDFName.of('Resources');
  const named = leaf.getInheritableAttribute(resourcesKey);
  if (named === undefined) {
    leaf.set(resourcesKey, PDFDict.withContext(context));
  } else {
    const resources = context.lookup(named);
    if (!(resources instanceof PDFDict)) throw new UnreadableResourcesError(index + 1);
    const own = shallowCopy(lib, context, resources);
    for (const key of ['Font', 'XObject', 'ExtGState']) {
      const entry = own.get(PDFName.of(key));
      if (entry === undefined) continue;
      const list = context.lookup(entry);
      if (!(list instanceof PDFDict)) throw new UnreadableResourcesError(index + 1);
      own.set(PDFName.of(key), shallowCopy(lib, context, list));
    }
    leaf.set(resourcesKey, own);
  }
  owned.add(leaf);
}
