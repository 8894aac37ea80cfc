import type { ComponentType } from 'preact';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { hostBridge, recoveryMessage, type HostBridge } from './bridge';
import { HomePage, type HomeListsSource } from './HomePage';
import { PdfSignTool } from './pdf-sign/PdfSignTool';
import { discardOpenJournals, openJournals } from './pdf-sign/document/journalKeeper';
import { closeTab as closeTabAsking, closeWindow as closeWindowAsking, type ClosingShell } from './closing';
import { QuestionHost } from './questions/QuestionDialog';
import { questions as pageQuestions, type QuestionQueue } from './questions/questions';
import { journalsToReopen } from './pdf-sign/document/reopen';
import type { DocumentFile, FileRecord, ToolInitial, ToolProps } from './pdf-sign/toolProps';
import {
  activate,
  cycleActive,
  dirtyCount,
  HOME,
  initialTabs,
  openTab,
  removeTab,
  updateTab,
  windowTitle,
  type TabPatch,
  type TabsState,
} from './tabs';
import { findTool, type ToolId } from './tools';
import { keepTabInView, TAB_NARROW, tabTitle, tabWidth, wheelToSideways } from './tabStrip';
import { TabList } from './TabList';
import { UpdateBadge, UpdateFooter, watchUpdateStatus } from './UpdateDisplay';
import { LiveRegion, useAnnouncer } from './LiveRegion';
import { radioStep } from './radioGroup';
import { readyText } from './updateStatus';

const toolViews: Record<ToolId, ComponentType<ToolProps>> = {
  'pdf-sign': PdfSignTool,
};

/** What each tab's tool view gets from the shell; kept per tab so the tool's effects don't re-run. */
interface TabCallbacks {
  onTitle: (title: string) => void;
  onDirty: (dirty: boolean) => void;
  onOpenInNewTab: (file: DocumentFile) => void;
  onSaver: (save: (() => Promise<boolean>) | null) => void;
}

/**
 * The automation hook: `window.__quiverlyTest`, present only when the page is driven by
 * WebDriver or Playwright (`navigator.webdriver`). End-to-end tests read the tab list and
 * mark tabs unsaved through the same path a tool's `onDirty` takes.
 */
export interface ShellTestHook {
  state(): { active: string; tabs: Array<{ id: string; title: string; dirty: boolean }> };
  setDirty(id: string, dirty: boolean): void;
}

declare global {
  interface Window {
    __quiverlyTest?: ShellTestHook;
  }
}

export interface TabShellProps {
  /** The host doorway; tests hand in a bridge over a fake shell. */
  host?: HostBridge;
  /** Where the shell's questions are asked; tests hand in a queue of their own. */
  questions?: QuestionQueue;
}

export function TabShell({ host = hostBridge, questions = pageQuestions }: TabShellProps) {
  const [state, setState] = useState<TabsState>(initialTabs);
  // The update manager's record; absent until the host reports it, never without a host.
  const update = watchUpdateStatus(host);
  // Said once after the host reloaded the page because its process died; stays until closed.
  const [notice, setNotice] = useState<string | null>(() => (host.recoveredFrom ? recoveryMessage(host.recoveredFrom) : null));
  // After such a reload: the documents that were open with unsaved work kept in crash journals.
  const [reopen, setReopen] = useState<string[]>([]);

  // Key handlers, the close question and async answers need the state as it is now, not
  // as it was when they were made.
  const current = useRef(state);
  const apply = useCallback((change: (s: TabsState) => TabsState) => {
    const next = change(current.current);
    if (next === current.current) return;
    current.current = next;
    setState(next);
  }, []);

  const openTool = useCallback((tool: string, init?: ToolInitial) => apply((s) => openTab(s, tool, init)), [apply]);
  const patchTab = useCallback((id: string, patch: TabPatch) => apply((s) => updateTab(s, id, patch)), [apply]);

  // Each tab's save, as its tool hands it over: the close questions' Save runs it.
  const savers = useRef(new Map<string, () => Promise<boolean>>());
  const closing = useMemo<ClosingShell>(
    () => ({
      tabs: () => current.current.tabs,
      activate: (id) => apply((s) => activate(s, id)),
      remove: (id) => apply((s) => removeTab(s, id)),
      save: async (id) => {
        const save = savers.current.get(id);
        return save ? save() : false;
      },
      ask: (question) => questions.ask(question),
    }),
    [apply, questions],
  );
  // A question already on screen answers a second request for the same thing.
  const closingTabs = useRef(new Map<string, Promise<boolean>>());
  const closeTab = useCallback(
    (id: string) => {
      const asked = closingTabs.current.get(id);
      if (asked) return asked;
      const done = closeTabAsking(closing, id).finally(() => closingTabs.current.delete(id));
      closingTabs.current.set(id, done);
      return done;
    },
    [closing],
  );

  const callbacks = useRef(new Map<string, TabCallbacks>());
  const callbacksFor = (id: string, tool: ToolId): TabCallbacks => {
    let entry = callbacks.current.get(id);
    if (!entry) {
      entry = {
        onTitle: (title) => patchTab(id, { title }),
        onDirty: (dirty) => patchTab(id, { dirty }),
        onOpenInNewTab: (file) => openTool(tool, { file }),
        onSaver: (save) => {
          if (save) savers.current.set(id, save);
          else savers.current.delete(id);
        },
      };
      callbacks.current.set(id, entry);
    }
    return entry;
  };
  for (const id of [...callbacks.current.keys()]) {
    if (!state.tabs.some((t) => t.id === id)) {
      callbacks.current.delete(id);
      savers.current.delete(id);
    }
  }

  // The window's title names the document shown; the host's window follows the page's title.
  const title = windowTitle(state);
  useEffect(() => {
    document.title = title;
  }, [title]);

  // Start-up routing. A layout effect, so the `open-file` listener exists before the
  // events the host queued during page load are replayed.
  useLayoutEffect(() => {
    const startup = host
      .startupPath()
      .then((path) => {
        if (path) openTool('pdf-sign', { path });
      })
      .catch((error: unknown) => console.warn('could not ask for the start-up document', error));
    if (!host.hasHost) return;
    // Documents handed over by later launches open after the start-up one, in arrival order.
    const stopListening = host.listenHost('open-file', (payload) => {
      if (typeof payload === 'string') void startup.then(() => openTool('pdf-sign', { path: payload }));
    });
    // A close request while the question is on screen waits for the same answer.
    let asking: Promise<boolean> | null = null;
    const removeCloseHandler = host.onWindowCloseRequested(() => {
      asking ??= (async () => {
        if (!(await closeWindowAsking(closing))) return false;
        // Whatever is still unsaved was given up: its crash journals go with it.
        if (dirtyCount(current.current) > 0) await discardOpenJournals();
        return true;
      })().finally(() => (asking = null));
      return asking;
    });
    if (host.recoveredFrom) {
      const reason = host.recoveredFrom;
      void journalsToReopen(host).then((paths) => {
        if (paths.length === 0) return;
        setReopen(paths);
        setNotice(recoveryMessage(reason, true));
      });
    }
    return () => {
      stopListening();
      removeCloseHandler();
    };
  }, [host, openTool, closing]);

  // The home page's "Open…" and Ctrl+O there: each chosen PDF opens in a tab of its own.
  const openDocument = useCallback(() => {
    void host.chooseHostPaths('PDF', ['pdf']).then(
      (paths) => {
        for (const path of paths) openTool('pdf-sign', { path });
      },
      (error: unknown) => console.warn('could not show the open dialog', error),
    );
  }, [host, openTool]);

  // The home page's recent documents and unsaved work, each opening in a tab of its own.
  const homeLists = useMemo<HomeListsSource | undefined>(
    () => (host.hasHost ? { host, openJournals, onOpenPath: (path) => openTool('pdf-sign', { path }) } : undefined),
    [host, openTool],
  );

  // Capture phase on the window: the shell's keys win over anything a tool does with them,
  // and the tools still see the events afterwards.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!event.ctrlKey && !event.metaKey) return;
      const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
      // WebKitGTK reports Shift+Tab (GDK's ISO_Left_Tab) with the key "Unidentified"; the
      // physical key still says Tab.
      if (key === 'Tab' || event.code === 'Tab') {
        event.preventDefault();
        apply((s) => cycleActive(s, event.shiftKey ? -1 : 1));
      } else if (key === 'w') {
        const active = current.current.active;
        if (active === HOME) return;
        event.preventDefault();
        void closeTab(active);
      } else if (key === 't') {
        event.preventDefault();
        apply((s) => activate(s, HOME));
      } else if (key === 'o' && current.current.active === HOME && host.hasHost) {
        // In a tab the tool opens; on the home page the shell does.
        event.preventDefault();
        openDocument();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [apply, closeTab, openDocument]);

  useEffect(() => {
    if (typeof navigator === 'undefined' || !navigator.webdriver) return;
    window.__quiverlyTest = {
      state: () => ({
        active: current.current.active,
        tabs: current.current.tabs.map(({ id, title, dirty }) => ({ id, title, dirty })),
      }),
      setDirty: (id, dirty) => callbacks.current.get(id)?.onDirty(dirty),
    };
    return () => {
      delete window.__quiverlyTest;
    };
  }, []);

  // With more tabs than fit, the strip scrolls: the active one is always shown whole.
  const stripRef = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const strip = stripRef.current;
    const tab = strip?.querySelector<HTMLElement>(`[data-tab="${state.active}"]`);
    if (strip && tab) keepTabInView(strip, tab);
  }, [state.active, state.tabs.length]);
  useEffect(() => {
    const strip = stripRef.current;
    if (!strip) return;
    const onWheel = (event: WheelEvent) => wheelToSideways(event, strip);
    strip.addEventListener('wheel', onWheel, { passive: false });
    return () => strip.removeEventListener('wheel', onWheel);
  }, []);

  // Tabs share the bar's room down to their least width; past that the strip scrolls.
  const barRef = useRef<HTMLElement>(null);
  const [room, setRoom] = useState(0);
  useEffect(() => {
    const bar = barRef.current;
    const strip = stripRef.current;
    if (!bar || !strip || typeof ResizeObserver === 'undefined') return;
    const measure = () => {
      // The bar's width less everything in it but the strip and the spacer that fills it.
      let others = 0;
      for (const child of bar.children) if (child !== strip && !child.classList.contains('spacer')) others += (child as HTMLElement).offsetWidth + 2;
      setRoom(Math.max(0, bar.clientWidth - 16 - others));
    };
    const observer = new ResizeObserver(measure);
    observer.observe(bar);
    measure();
    return () => observer.disconnect();
  }, []);
  const width = room > 0 ? tabWidth(room, state.tabs.length) : null;

  const showHome = () => apply((s) => activate(s, HOME));

  // The update's progress is spoken when it starts downloading and when it is ready.
  const { polite, announce } = useAnnouncer();
  const updateState = update?.state;
  useEffect(() => {
    if (updateState === 'downloading') announce('Downloading update');
    else if (updateState === 'ready') announce(readyText(update?.latest ?? null));
  }, [updateState]);

  // The document tabs are a tab list: the arrows go to the neighbouring tab and show it.
  const onTabListKey = (event: KeyboardEvent) => {
    const list = current.current.tabs;
    const at = list.findIndex((t) => t.id === current.current.active);
    const key = event.key === 'Home' ? 'Home' : event.key === 'End' ? 'End' : event.key;
    const next = key === 'Home' ? 0 : key === 'End' ? list.length - 1 : key === 'ArrowLeft' || key === 'ArrowRight' ? radioStep(key, at, list.length) : null;
    if (next === null || event.ctrlKey || event.altKey || event.metaKey) return;
    const tab = list[next];
    if (!tab) return;
    event.preventDefault();
    apply((s) => activate(s, tab.id));
    stripRef.current?.querySelector<HTMLElement>(`[data-tab="${tab.id}"] [role="tab"]`)?.focus();
  };

  return (
    <div class="shell">
      <nav class="tabbar" ref={barRef}>
        <button
          type="button"
          class={state.active === HOME ? 'tab home active' : 'tab home'}
          title="Home (Ctrl+T)"
          aria-label="Home"
          aria-pressed={state.active === HOME}
          aria-keyshortcuts="Control+T"
          onClick={showHome}
        >
          <svg width="16" height="16" viewBox="0 0 24 24" fill="currentColor" aria-hidden="true">
            <path d="M3 11l9-7 9 7v9h-6v-6H9v6H3z" />
          </svg>
        </button>
        <div class="tabstrip" ref={stripRef} role="tablist" aria-label="Documents" onKeyDown={onTabListKey}>
          {state.tabs.map((tab) => (
            <div
              key={tab.id}
              class={(tab.id === state.active ? 'tab active' : 'tab') + (width !== null && width < TAB_NARROW ? ' narrow' : '')}
              style={{ '--c': findTool(tab.tool)?.color, ...(width !== null ? { width: `${width}px`, flex: 'none' } : {}) }}
              title={tab.title}
              data-tab={tab.id}
              onClick={() => apply((s) => activate(s, tab.id))}
              onAuxClick={(event) => {
                if (event.button === 1) void closeTab(tab.id);
              }}
            >
              <span class="tabicon" />
              {/* The title is the tab for assistive technology, so the close button beside it is
                  not inside the tab. One stop of the Tab order: the tab shown, or the first while
                  home is. */}
              <span
                class="tabtitle"
                id={`tab-${tab.id}`}
                role="tab"
                aria-selected={tab.id === state.active}
                aria-controls={`pane-${tab.id}`}
                aria-label={tab.dirty ? `${tab.title}, unsaved changes` : tab.title}
                aria-keyshortcuts="Control+W"
                tabIndex={tab.id === state.active || (state.active === HOME && tab === state.tabs[0]) ? 0 : -1}
              >
                {width !== null ? tabTitle(tab.title, width) : tab.title}
              </span>
              {tab.dirty && <span class="dot" title="Unsaved changes" />}
              {/* A tab list holds only tabs: the keyboard and screen readers close a tab with
                  Ctrl+W (the tab says so), so the button is the pointer's alone. */}
              <button
                type="button"
                class="tabx"
                title="Close (Ctrl+W)"
                aria-hidden="true"
                tabIndex={-1}
                onClick={(event) => {
                  event.stopPropagation();
                  void closeTab(tab.id);
                }}
              >
                ×
              </button>
            </div>
          ))}
        </div>
        <TabList tabs={state.tabs} active={state.active} onChoose={(id) => apply((s) => activate(s, id))} />
        <button type="button" class="tab plus" title="Open a tool" aria-label="Open a tool" onClick={showHome}>
          +
        </button>
        <div class="spacer" />
        <UpdateBadge status={update} dirty={dirtyCount(state) > 0} host={host} questions={questions} />
      </nav>
      {notice && (
        <div class="notice error" role="alert">
          <span class="msg">{notice}</span>
          {reopen.length > 0 && (
            <button
              type="button"
              class="primary reopen"
              onClick={() => {
                for (const path of reopen) openTool('pdf-sign', { path });
                setReopen([]);
                setNotice(null);
              }}
            >
              Reopen the documents that were open
            </button>
          )}
          <button type="button" class="close" title="Close" aria-label="Close message" onClick={() => setNotice(null)}>
            ×
          </button>
        </div>
      )}
      <QuestionHost queue={questions} />
      <LiveRegion polite={polite} />
      <div class="tabbody">
        <div class="pane" data-pane={HOME} hidden={state.active !== HOME}>
          <HomePage
            onOpen={(tool) => openTool(tool)}
            onOpenDocument={host.hasHost ? openDocument : undefined}
            lists={homeLists}
            shown={state.active === HOME}
            update={update}
            updateControls={update && <UpdateFooter status={update} host={host} />}
          />
        </div>
        {state.tabs.map((tab) => {
          const View = toolViews[tab.tool];
          return (
            <div key={tab.id} class="pane" data-pane={tab.id} id={`pane-${tab.id}`} role="tabpanel" aria-labelledby={`tab-${tab.id}`} hidden={tab.id !== state.active}>
              <View active={tab.id === state.active} initial={tab.init} {...callbacksFor(tab.id, tab.tool)} />
            </div>
          );
        })}
      </div>
    </div>
  );
}
