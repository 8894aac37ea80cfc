// The same floor with pdf.js's legacy build, to weigh the two builds against each other.
import * as pdfjs from 'pdfjs-dist/legacy/build/pdf.mjs';
import workerUrl from 'pdfjs-dist/legacy/build/pdf.worker.min.mjs?url';
import { fail } from './common';
import { runFloor } from './floor-run';

runFloor(pdfjs as unknown as typeof import('pdfjs-dist'), workerUrl).catch(fail);
