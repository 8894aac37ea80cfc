import type { ComponentChildren } from 'preact';
import { ToolTable } from './tools';
import type { UpdateStatus } from './updateStatus';

export interface HomePageProps {
  onOpen: (tool: string) => void;
  /** "Open…": a document chosen in the native dialog opens in a tab of its own; absent without a host. */
  onOpenDocument?: () => void;
  /** Absent until the host reports it, so never shown without a host. */
  update?: UpdateStatus;
  /** The update state text and button, placed after the version in the footer. */
  updateControls?: ComponentChildren;
}

export function HomePage({ onOpen, onOpenDocument, update, updateControls }: HomePageProps) {
  return (
    <div class="home">
      <header>
        <h1>Quiverly</h1>
        <p>Your everyday tools in one place. Each one opens in its own tab.</p>
        {onOpenDocument && (
          <button type="button" class="primary homeopen" title="Open a PDF (Ctrl+O)" onClick={onOpenDocument}>
            Open…
          </button>
        )}
      </header>
      <div class="tiles">
        {ToolTable.map((tool) => (
          <button key={tool.id} type="button" class="tile" style={{ '--c': tool.color }} onClick={() => onOpen(tool.id)}>
            <svg width="36" height="36" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linejoin="round" stroke-linecap="round" aria-hidden="true">
              <path d={tool.icon} />
            </svg>
            <span class="name">{tool.name}</span>
            <span class="desc">{tool.desc}</span>
          </button>
        ))}
        <div class="tile soon">
          <span class="name">More tools</span>
          <span class="desc">Coming as you need them.</span>
        </div>
      </div>
      {update && (
        <footer class="about">
          <span>Quiverly {update.current} · Tessary</span>
          {updateControls}
        </footer>
      )}
    </div>
  );
}
