// Builds the engine test page (the adapter plus pdf.js's served files) into a
// folder, with the PDF fixtures copied beside it under fixtures/.
import { cpSync } from 'node:fs';
import { join, resolve } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { buildTestPage, launchChromium, servePage } from '../harness';

export async function buildEnginePage(): Promise<string> {
  const outDir = await buildTestPage(__dirname, 'engine');
  cpSync(resolve(__dirname, '../../fixtures/pdf'), join(outDir, 'fixtures'), {
    recursive: true,
    filter: (src) => !src.endsWith('.mjs'),
  });
  return outDir;
}

export interface EnginePage {
  page: Page;
  /** Uncaught errors of the page, in order. */
  problems: string[];
  close(): Promise<void>;
}

/** Headless Chromium on the engine page built into `dir` (see buildEnginePage), once its engine is ready. */
export async function openEnginePage(dir: string): Promise<EnginePage> {
  const server = await servePage(dir);
  let browser: Browser | undefined;
  try {
    browser = await launchChromium();
    const page = await browser.newPage();
    const problems: string[] = [];
    page.on('pageerror', (e) => problems.push(e.message));
    await page.goto(server.url);
    await page.waitForFunction(() => window.engineReady === true);
    const opened = browser;
    return {
      page,
      problems,
      close: async () => {
        await opened.close();
        await server.close();
      },
    };
  } catch (e) {
    await browser?.close();
    await server.close();
    throw e;
  }
}
