import { useEffect } from 'preact/hooks';
import type { ToolProps } from './toolProps';

// Placeholder until the tool view lands: reports its title and stays clean.
export function PdfSignTool({ onTitle, onDirty }: ToolProps) {
  useEffect(() => {
    onTitle('PDF Sign & Fill');
    onDirty(false);
  }, []);
  return <div class="pdfsign">PDF Sign &amp; Fill</div>;
}
