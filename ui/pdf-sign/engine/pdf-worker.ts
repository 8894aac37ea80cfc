// pdf.js's worker, started by the engine itself so that it can hear what pdf.js only says in
// the worker's console: an image left out of a page because decoding it would cost too much
// memory. The reading side then tells the user instead of showing a page that silently lacks it.
import './worker-warnings';
import 'pdfjs-dist/build/pdf.worker.min.mjs';
