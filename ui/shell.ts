// The page's half of the native shell: the only module that speaks the host's wire form.
//
// Wire form (the host's scheme handler is the other half):
//  - commands:   POST /__cmd/<name>, body JSON ("application/json") or raw bytes
//                ("application/octet-stream") plus any text headers. A 200 reply is JSON
//                ("application/json") or raw bytes ("application/octet-stream"); any other
//                status carries the error as a JSON string.
//  - shell ops:  POST /__shell/<op> with a JSON body, replied to like a command.
//  - events:     the host calls window.__quiverly.dispatch(name, payload). It holds each
//                event until the page has said it listens for the name (shell op `listen`
//                {event}, and `unlisten` when the last handler goes), so nothing sent while
//                the page loads is lost.
//  - recovery:   after the page's process died, the host loads the page again with
//                `?recovered=crashed` or `?recovered=memory`.
//  - closing:    the host awaits window.__quiverly.closeRequested(); false keeps the window.
//                The page answers once its writes under way have finished.

type EventHandler = (payload: unknown) => void;
type CloseHandler = () => boolean | Promise<boolean>;

interface HostGlobal {
  host?: boolean;
  pending?: Array<[string, unknown]>;
  dispatch?: (name: string, payload: unknown) => void;
  closeRequested?: () => Promise<boolean>;
}

declare global {
  interface Window {
    __quiverly?: HostGlobal;
  }
}

const hostGlobal: HostGlobal | undefined = typeof window === 'undefined' ? undefined : window.__quiverly;

/** True when the page runs inside the native shell; fixed at load. */
export const hasHost: boolean = hostGlobal?.host === true;

/** Why the host loaded the page again after its process died. */
export type Recovery = 'crashed' | 'memory';

/**
 * Set when the host reloaded the page because its process crashed or ran out of memory
 * (it adds `?recovered=crashed|memory` to the page's address); null otherwise.
 */
export const recoveredFrom: Recovery | null = (() => {
  if (!hasHost || typeof location === 'undefined') return null;
  const reason = new URLSearchParams(location.search).get('recovered');
  return reason === 'crashed' || reason === 'memory' ? reason : null;
})();

const listeners = new Map<string, Set<EventHandler>>();
let closeHandler: CloseHandler | null = null;
/** Writes under way: closing waits for them, so a save the user started is not cut off. */
const writes = new Set<Promise<unknown>>();

async function writesDone(): Promise<void> {
  while (writes.size > 0) await Promise.allSettled([...writes]);
  // Let whoever awaited a write record its outcome (a saved tab is no longer unsaved).
  await new Promise((resolve) => setTimeout(resolve, 0));
}

function dispatch(name: string, payload: unknown): void {
  for (const handler of [...(listeners.get(name) ?? [])]) {
    try {
      handler(payload);
    } catch (error) {
      console.error(`handler for ${name} failed`, error);
    }
  }
}

if (hostGlobal && hasHost) {
  const queued = hostGlobal.pending ?? [];
  hostGlobal.pending = [];
  hostGlobal.dispatch = dispatch;
  hostGlobal.closeRequested = async () => {
    await writesDone();
    if (!closeHandler) return true;
    try {
      return (await closeHandler()) !== false;
    } catch (error) {
      console.error('close handler failed', error);
      return true;
    }
  };
  // Events sent before any listener existed are replayed once listeners can be added.
  if (queued.length > 0) queueMicrotask(() => queued.forEach(([name, payload]) => dispatch(name, payload)));
}

/** Reads a response body into one buffer, sized up front from Content-Length when given. */
async function readBytes(response: Response): Promise<Uint8Array> {
  const length = Number(response.headers.get('Content-Length') ?? NaN);
  const body = response.body;
  if (!body || !Number.isSafeInteger(length) || length < 0) {
    return new Uint8Array(await response.arrayBuffer());
  }
  const out = new Uint8Array(length);
  const reader = body.getReader();
  let offset = 0;
  let extra: Uint8Array[] | null = null;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    if (offset + value.length <= out.length && !extra) {
      out.set(value, offset);
      offset += value.length;
    } else {
      (extra ??= []).push(value);
    }
  }
  if (!extra) return offset === out.length ? out : out.subarray(0, offset);
  const all = new Uint8Array(offset + extra.reduce((n, c) => n + c.length, 0));
  all.set(out.subarray(0, offset));
  let at = offset;
  for (const chunk of extra) {
    all.set(chunk, at);
    at += chunk.length;
  }
  return all;
}

async function post(url: string, body: BodyInit, headers: Record<string, string>): Promise<unknown> {
  let response: Response;
  try {
    response = await fetch(url, { method: 'POST', body, headers });
  } catch (error) {
    throw error instanceof Error ? error.message : String(error);
  }
  const type = response.headers.get('Content-Type') ?? '';
  if (!response.ok) {
    const text = await response.text();
    let message: unknown = text;
    try {
      message = JSON.parse(text);
    } catch {
      // Not JSON: the text itself is the message.
    }
    throw typeof message === 'string' ? message : text;
  }
  if (type.startsWith('application/octet-stream')) return readBytes(response);
  const text = await response.text();
  return text === '' ? null : JSON.parse(text);
}

function commandUrl(kind: '__cmd' | '__shell', name: string): string {
  return `/${kind}/${encodeURIComponent(name)}`;
}

/**
 * Calls a host command. A record goes as JSON arguments, bytes as the raw body.
 * Rejects with the host's error text, a plain string.
 */
export function invoke(command: string, args: Record<string, unknown> | Uint8Array = {}, headers: Record<string, string> = {}): Promise<unknown> {
  const call =
    args instanceof Uint8Array
      ? post(commandUrl('__cmd', command), args as Uint8Array<ArrayBuffer>, { ...headers, 'Content-Type': 'application/octet-stream' })
      : post(commandUrl('__cmd', command), JSON.stringify(args), { ...headers, 'Content-Type': 'application/json' });
  if (command === 'write_file') {
    writes.add(call);
    const settled = () => void writes.delete(call);
    call.then(settled, settled);
  }
  return call;
}

function shellOp(op: string, args: Record<string, unknown>): Promise<unknown> {
  return post(commandUrl('__shell', op), JSON.stringify(args), { 'Content-Type': 'application/json' });
}

/** Tells the host whether events of this name have somewhere to go. */
function hostListens(event: string, listening: boolean): void {
  if (!hasHost) return;
  shellOp(listening ? 'listen' : 'unlisten', { event }).catch((error: unknown) => console.warn(`could not ${listening ? 'listen to' : 'unlisten'} ${event}`, error));
}

/** Listens to a host event; the returned function stops listening. */
export function listen(event: string, handler: EventHandler): () => void {
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  const first = set.size === 0;
  set.add(handler);
  // The host sends what it held for this name once the handler is in place.
  if (first) hostListens(event, true);
  return () => unlisten(event, handler);
}

export function unlisten(event: string, handler: EventHandler): void {
  const set = listeners.get(event);
  if (!set?.delete(handler)) return;
  if (set.size === 0) hostListens(event, false);
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

/** The native open dialog for one file; the chosen path, or null when cancelled. */
export async function openDialog(filter: DialogFilter): Promise<string | null> {
  const path = await shellOp('open_dialog', { filters: [filter] });
  return typeof path === 'string' ? path : null;
}

/**
 * The native open dialog for several files, starting in the folder of `documentPath` (the
 * document shown) where there is one; the chosen paths, none when cancelled.
 */
export async function openFilesDialog(filter: DialogFilter, documentPath?: string | null): Promise<string[]> {
  const paths = await shellOp('open_dialog', { filters: [filter], multiple: true, defaultPath: documentPath ?? null });
  return Array.isArray(paths) ? paths.filter((p): p is string => typeof p === 'string') : [];
}

/** The native save dialog; the chosen path, or null when cancelled. */
export async function saveDialog(defaultPath: string, filter: DialogFilter): Promise<string | null> {
  const path = await shellOp('save_dialog', { defaultPath, filters: [filter] });
  return typeof path === 'string' ? path : null;
}

/** Shows the file in the desktop's file manager. */
export async function reveal(path: string): Promise<void> {
  await shellOp('reveal', { path });
}

/** Opens a web address in the system's browser. */
export async function openUrl(url: string): Promise<void> {
  await shellOp('open_url', { url });
}

/**
 * Runs before the window closes; resolving false keeps it open. One handler at a time;
 * the returned function removes it.
 */
export function onCloseRequested(handler: CloseHandler): () => void {
  closeHandler = handler;
  return () => {
    if (closeHandler === handler) closeHandler = null;
  };
}

/** Closes the window for good, without asking the close handler. */
export async function destroyWindow(): Promise<void> {
  await shellOp('close_window', {});
}

/** A modal text prompt; the text entered, or null when cancelled. */
export async function prompt(message: string, initial = ''): Promise<string | null> {
  return window.prompt(message, initial);
}
