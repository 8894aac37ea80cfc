// Builds the signature clean-up test page (the clean-up, its worker and the PDF engine
// with pdf.js's served files) into a folder.
import { buildTestPage } from '../harness';

export function buildSignaturesPage(): Promise<string> {
  return buildTestPage(__dirname, 'signatures');
}
