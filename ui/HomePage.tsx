import type { ComponentChildren } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import type { HostBridge } from './bridge';
import { goneText, recentDocuments, savedWhen, unsavedWork, type RecentDocument, type UnsavedWork } from './homeLists';
import { ToolTable } from './tools';
import type { UpdateStatus } from './updateStatus';

/** What the home page's lists need of the host; absent without one, and then neither list shows. */
export interface HomeListsSource {
  host: Pick<HostBridge, 'invokeHost'>;
  /** The journals the open tabs hold right now ("<key>/<slot>"), left out of the unsaved work. */
  openJournals: () => ReadonlySet<string>;
  /** Opens a document in a tab of its own (with the restore bar when a journal is kept for it). */
  onOpenPath: (path: string) => void;
}

export interface HomePageProps {
  onOpen: (tool: string) => void;
  /** "Open…": a document chosen in the native dialog opens in a tab of its own; absent without a host. */
  onOpenDocument?: () => void;
  /** The recent documents and the unsaved work; absent without a host. */
  lists?: HomeListsSource;
  /** The home page is the tab shown: the lists are read afresh each time it comes back. */
  shown?: boolean;
  /** Absent until the host reports it, so never shown without a host. */
  update?: UpdateStatus;
  /** The update state text and button, placed after the version in the footer. */
  updateControls?: ComponentChildren;
}

interface Lists {
  recent: RecentDocument[];
  unsaved: UnsavedWork[];
}

const noLists: Lists = { recent: [], unsaved: [] };

/** Both lists, asked for whenever the page is shown; a list the host can't give stays empty. */
function useHomeLists(source: HomeListsSource | undefined, shown: boolean): Lists {
  const [lists, setLists] = useState<Lists>(noLists);
  useEffect(() => {
    if (!source || !shown) return;
    let live = true;
    const ask = (command: string) =>
      source.host.invokeHost(command).catch((failure: unknown) => {
        console.warn(`could not ask for ${command}`, failure);
        return [];
      });
    void Promise.all([ask('recent_list'), ask('journal_list')]).then(([recent, journals]) => {
      if (live) setLists({ recent: recentDocuments(recent), unsaved: unsavedWork(journals, source.openJournals()) });
    });
    return () => {
      live = false;
    };
  }, [source, shown]);
  return source ? lists : noLists;
}

function RecentList({ documents, onOpenPath }: { documents: RecentDocument[]; onOpenPath: (path: string) => void }) {
  return (
    <section class="homelist recent" aria-labelledby="home-recent">
      <h2 id="home-recent">Recent documents</h2>
      <ul>
        {documents.map((doc) => (
          <li key={doc.path}>
            {/* A missing file stays in the Tab order, so its tooltip is heard as well as seen. */}
            <button
              type="button"
              class={doc.missing ? 'recentdoc missing' : 'recentdoc'}
              title={doc.missing ? goneText(doc.path) : doc.path}
              aria-disabled={doc.missing ? 'true' : undefined}
              onClick={() => {
                if (!doc.missing) onOpenPath(doc.path);
              }}
            >
              <span class="docname">{doc.name}</span>
              <span class="docwhere">{doc.folder}</span>
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}

function UnsavedList({ work, onOpenPath }: { work: UnsavedWork[]; onOpenPath: (path: string) => void }) {
  const now = Date.now();
  return (
    <section class="homelist unsaved" aria-labelledby="home-unsaved">
      <h2 id="home-unsaved">Unsaved work from your last session</h2>
      <ul>
        {work.map((entry) => {
          const path = entry.path;
          const when = `Changes kept ${savedWhen(entry.saved, now)}`;
          return (
            <li key={`${entry.key}/${entry.slot}`}>
              <button
                type="button"
                class={path ? 'unsavedwork' : 'unsavedwork missing'}
                title={path ? `${path}\n${when}` : 'This document was not opened from a file, so it can’t be opened again'}
                aria-disabled={path ? undefined : 'true'}
                onClick={() => {
                  if (path) onOpenPath(path);
                }}
              >
                <span class="docname">{entry.name}</span>
                <span class="docwhere">{when}</span>
              </button>
            </li>
          );
        })}
      </ul>
    </section>
  );
}

export function HomePage({ onOpen, onOpenDocument, lists, shown = true, update, updateControls }: HomePageProps) {
  const { recent, unsaved } = useHomeLists(lists, shown);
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
      {lists && unsaved.length > 0 && <UnsavedList work={unsaved} onOpenPath={lists.onOpenPath} />}
      {lists && recent.length > 0 && <RecentList documents={recent} onOpenPath={lists.onOpenPath} />}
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
