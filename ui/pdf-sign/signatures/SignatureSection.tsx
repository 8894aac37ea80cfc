import type { JSX } from 'preact';
import { useState } from 'preact/hooks';
import type { SignatureEntry } from '../types';
import { SIG_DRAG_TYPE } from '../view/PageView';
import type { Signatures, SignatureTool } from './signatures';
import { SignaturePad, type PadMode } from './SignaturePad';
import './signatures.css';

interface SignatureSectionProps {
  tool: SignatureTool;
  signatures: Signatures | undefined;
}

/** What a key on a focused library tile does. */
export function tileKey(key: string): 'arm' | 'remove' | null {
  if (key === 'Enter' || key === ' ') return 'arm';
  if (key === 'Delete' || key === 'Backspace') return 'remove';
  return null;
}

/** The sidebar's "Signatures & images": the library's tiles, two to a row, and the add button. */
export function SignatureSection({ tool, signatures }: SignatureSectionProps) {
  const { library, mode } = tool.state;
  const armed = mode.kind === 'image' ? mode.sig.id : null;
  const [pad, setPad] = useState<PadMode | null>(null);

  const onDragStart = (entry: SignatureEntry) => (event: JSX.TargetedDragEvent<HTMLDivElement>) => {
    const data = event.dataTransfer;
    if (!data) return;
    data.setData(SIG_DRAG_TYPE, entry.id);
    data.effectAllowed = 'copy';
  };

  return (
    <section class="sigs" aria-label="Signatures and images">
      <h3>Signatures &amp; images</h3>
      <div class="siggrid">
        {library.map((entry) => (
          <div
            key={entry.id}
            class={entry.id === armed ? 'sig armed' : 'sig'}
            title="Drag onto the page, or click then click the page"
            draggable
            data-id={entry.id}
            // A tile is a button for the keyboard too: Tab reaches it, Enter or Space arms it,
            // Delete removes it (after the question); these keys stop here, so Delete never
            // reaches the item selected on the page.
            tabIndex={0}
            role="button"
            aria-pressed={entry.id === armed}
            aria-label={entry.id === armed ? 'Signature, armed: press Enter on the page to place it' : 'Signature'}
            onClick={() => signatures?.arm(tool, entry)}
            onKeyDown={(event) => {
              // Keys on the tile's own remove button are that button's.
              if (event.target !== event.currentTarget) return;
              const action = tileKey(event.key);
              if (!action || event.ctrlKey || event.metaKey || event.altKey) return;
              event.preventDefault();
              event.stopPropagation();
              if (action === 'arm') signatures?.arm(tool, entry);
              else void signatures?.remove(tool, entry.id);
            }}
            onDragStart={onDragStart(entry)}
          >
            <img src={entry.src} alt="" draggable={false} />
            <button
              type="button"
              class="x"
              title="Remove from library"
              aria-label="Remove from library"
              draggable={false}
              onClick={(event) => {
                event.stopPropagation();
                void signatures?.remove(tool, entry.id);
              }}
            >
              ×
            </button>
          </div>
        ))}
        <div class="sigmake">
          <button type="button" class="ghost drawsig" disabled={!signatures} onClick={() => setPad('draw')}>
            Draw
          </button>
          <button type="button" class="ghost typesig" disabled={!signatures} onClick={() => setPad('type')}>
            Type
          </button>
        </div>
        <button type="button" class="addsig" disabled={!signatures} onClick={() => void signatures?.choose(tool)}>
          + Add signature
          <small>PNG, JPG or PDF</small>
        </button>
      </div>
      {pad && signatures && <SignaturePad mode={pad} onAdd={(entry) => signatures.addMade(tool, entry)} onClose={() => setPad(null)} />}
    </section>
  );
}
