// The engine's floor with the modern build of pdf.js, as the app ships it.
import workerUrl from 'pdfjs-dist/build/pdf.worker.min.mjs?url';
import { fail } from './common';
import { runFloor } from './floor-run';

runFloor(() => import('pdfjs-dist'), workerUrl).catch(fail);
