// Evaluated before pdf.js's worker (see pdf-worker.ts): passes pdf.js's warning about an image
// it left out for size on to the page, beside pdf.js's own messages (which it ignores).
import { IMAGE_LEFT_OUT_MESSAGE, IMAGE_LEFT_OUT_WARNING } from './workerProtocol';

const warn = console.warn.bind(console);
console.warn = (...args: unknown[]) => {
  if (typeof args[0] === 'string' && args[0].includes(IMAGE_LEFT_OUT_WARNING)) {
    (self as unknown as { postMessage(message: unknown): void }).postMessage(IMAGE_LEFT_OUT_MESSAGE);
  }
  warn(...args);
};
