// The tab list as a value: every operation returns a new state (or the same one when nothing
// changed), so the shell's view only renders what these functions decide.
import type { ToolInitial } from './pdf-sign/toolProps';
import type { ToolId } from './tools';
import { findTool } from './tools';

export const HOME = 'home';

export interface TabRecord {
  /** "t" and a number that is never reused while the page lives. */
  id: string;
  tool: ToolId;
  title: string;
  dirty: boolean;
  init: ToolInitial;
}

export interface TabsState {
  tabs: readonly TabRecord[];
  /** "home" or a tab id. */
  active: string;
  /** The number the next tab id takes. */
  next: number;
}

export const initialTabs: TabsState = { tabs: [], active: HOME, next: 1 };

/** A new tab of the tool at the end, shown. An unknown tool changes nothing. */
export function openTab(state: TabsState, tool: string, init?: ToolInitial): TabsState {
  const row = findTool(tool);
  if (!row) return state;
  const tab: TabRecord = { id: `t${state.next}`, tool: row.id, title: row.name, dirty: false, init };
  return { tabs: [...state.tabs, tab], active: tab.id, next: state.next + 1 };
}

export type TabPatch = Partial<Pick<TabRecord, 'title' | 'dirty'>>;

export function updateTab(state: TabsState, id: string, patch: TabPatch): TabsState {
  const index = state.tabs.findIndex((t) => t.id === id);
  const tab = state.tabs[index];
  if (!tab) return state;
  const title = patch.title ?? tab.title;
  const dirty = patch.dirty ?? tab.dirty;
  if (title === tab.title && dirty === tab.dirty) return state;
  const tabs = state.tabs.slice();
  tabs[index] = { ...tab, title, dirty };
  return { ...state, tabs };
}

/**
 * Removes a tab. When it was shown, the tab that moves into its place is shown, or the new
 * last one when it was last, or home when none is left; otherwise the shown tab stays.
 */
export function removeTab(state: TabsState, id: string): TabsState {
  const index = state.tabs.findIndex((t) => t.id === id);
  if (index < 0) return state;
  const tabs = state.tabs.filter((t) => t.id !== id);
  let active = state.active;
  if (active === id) active = tabs[Math.min(index, tabs.length - 1)]?.id ?? HOME;
  return { ...state, tabs, active };
}

/** Home then the tabs in order, wrapping at both ends; `step` is +1 or -1. */
export function cycleActive(state: TabsState, step: 1 | -1): TabsState {
  const cycle = [HOME, ...state.tabs.map((t) => t.id)];
  const at = Math.max(0, cycle.indexOf(state.active));
  const active = cycle[(at + step + cycle.length) % cycle.length]!;
  return active === state.active ? state : { ...state, active };
}

export function activate(state: TabsState, id: string): TabsState {
  if (state.active === id) return state;
  if (id !== HOME && !state.tabs.some((t) => t.id === id)) return state;
  return { ...state, active: id };
}

/** The window's title: the shown document's name and the app's, "•" first while it is unsaved. */
export function windowTitle(state: TabsState): string {
  const tab = state.tabs.find((t) => t.id === state.active);
  if (!tab) return 'Quiverly';
  return `${tab.dirty ? '• ' : ''}${tab.title} — Quiverly`;
}

export function dirtyCount(state: TabsState): number {
  return state.tabs.filter((t) => t.dirty).length;
}
