import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';
import { askRemove, askRestart, askSaveAnyway, splitQuestion } from './confirm';
import { QuestionQueue } from './questions';
import { REMOVE_QUESTION } from '../pdf-sign/signatures/signatures';
import { restartQuestion } from '../updateStatus';

describe('splitQuestion', () => {
  it.each([
    ['Saving will rewrite this file and the signature by Dr. A. Smith will no longer be valid. Save anyway?', 'Save anyway?', 'Saving will rewrite this file and the signature by Dr. A. Smith will no longer be valid.'],
    ['Remove this signature from the library?', 'Remove this signature from the library?', undefined],
    ['Nothing asked. Just said.', 'Nothing asked. Just said.', undefined],
  ])('%s', (message, title, detail) => {
    expect(splitQuestion(message)).toEqual(detail === undefined ? { title } : { title, detail });
  });
});

describe('the questions that used to be the web view’s confirm box', () => {
  it.each([
    ['a save that breaks a signature', askSaveAnyway, 'Saving will show the signature by Ann as broken. Save anyway?', 'saveask', 'Save anyway'],
    ['removing a signature', askRemove, REMOVE_QUESTION, 'removeask', 'Remove'],
    ['restarting with unsaved tabs', askRestart, restartQuestion, 'restartask', 'Restart anyway'],
  ])('%s: honest words, Cancel focused and given by Escape', async (_what, asker, message, kind, yes) => {
    const queue = new QuestionQueue();
    const first = asker(message, queue);
    const question = queue.current!;
    expect(question.class).toBe(kind);
    expect(question.buttons.map((b) => b.label)).toEqual(['Cancel', yes]);
    expect([question.focus, question.cancel]).toEqual(['no', 'no']);
    queue.answer(question.cancel);
    expect(await first).toBe(false);
    const second = asker(message, queue);
    queue.answer('yes');
    expect(await second).toBe(true);
  });
});

/** Every page source file (tests aside), by its path under ui/. */
function pageSources(folder: string, out: string[] = []): string[] {
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) pageSources(path, out);
    else if (/\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name)) out.push(path);
  }
  return out;
}

/**
 * The places a file calls the web view's confirm box: `window.confirm(…)` (or through
 * `globalThis`/`self`, or by index), or a bare `confirm(…)` in a file that declares no
 * `confirm` of its own (services hand theirs in under that name).
 */
function confirmBoxCalls(path: string): string[] {
  const source = ts.createSourceFile(path, readFileSync(path, 'utf8'), ts.ScriptTarget.Latest, true, path.endsWith('x') ? ts.ScriptKind.TSX : ts.ScriptKind.TS);
  const globals = new Set(['window', 'globalThis', 'self']);
  let declared = false;
  const calls: string[] = [];
  const visit = (node: ts.Node): void => {
    if ((ts.isBindingElement(node) || ts.isParameter(node) || ts.isVariableDeclaration(node) || ts.isFunctionDeclaration(node) || ts.isImportSpecifier(node)) && node.name && ts.isIdentifier(node.name) && node.name.text === 'confirm') declared = true;
    const callee = ts.isCallExpression(node) ? node.expression : null;
    if (callee) {
      const where = `${path}:${source.getLineAndCharacterOfPosition(node.getStart()).line + 1}`;
      if (ts.isIdentifier(callee) && callee.text === 'confirm') calls.push(`bare ${where}`);
      if (ts.isPropertyAccessExpression(callee) && callee.name.text === 'confirm' && ts.isIdentifier(callee.expression) && globals.has(callee.expression.text)) calls.push(where);
      if (ts.isElementAccessExpression(callee) && ts.isStringLiteral(callee.argumentExpression) && callee.argumentExpression.text === 'confirm') calls.push(where);
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return calls.filter((call) => !(declared && call.startsWith('bare ')));
}

it('no page code calls the web view’s confirm box', () => {
  const ui = fileURLToPath(new URL('..', import.meta.url));
  const files = pageSources(ui);
  expect(files.length).toBeGreaterThan(50);
  expect(files.flatMap(confirmBoxCalls)).toEqual([]);
  // Parsing every page file is slow only on a loaded machine; nothing here is about speed.
}, 120_000);

it('the check finds the calls it is there to find', () => {
  const dir = mkdtempSync(join(tmpdir(), 'confirm-check-'));
  const write = (name: string, text: string) => {
    writeFileSync(join(dir, name), text);
    return confirmBoxCalls(join(dir, name)).length;
  };
  expect(write('a.ts', 'export const ok = () => window.confirm("Sure?");')).toBe(1);
  expect(write('b.ts', 'export async function f() { return (await confirm("Sure?")) && globalThis["confirm"]("Again?"); }')).toBe(2);
  expect(write('c.ts', 'export async function f({ confirm }: { confirm: (q: string) => boolean }) { return confirm("Sure?"); }')).toBe(0);
  rmSync(dir, { recursive: true });
});
