// The same floor with pdf.js's legacy build, to weigh the two builds against each other.
import workerUrl from 'pdfjs-dist/legacy/build/pdf.worker.min.mjs?url';
import { fail } from './common';
import { runFloor } from './floor-run';

runFloor(() => import('pdfjs-dist/legacy/build/pdf.mjs') as unknown as Promise<typeof import('pdfjs-dist')>, workerUrl).catch(fail);
