// Shared by the reference pages: the PDF comes from the serving folder, read the
// way the app reads host replies (a stream into a buffer sized from Content-Length).

export const params = new URLSearchParams(location.search);

export async function fetchBytes(url: string): Promise<Uint8Array> {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`${url}: ${response.status}`);
  const length = Number(response.headers.get('Content-Length'));
  if (!length || !response.body) return new Uint8Array(await response.arrayBuffer());
  const bytes = new Uint8Array(length);
  const reader = response.body.getReader();
  let at = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    bytes.set(value, at);
    at += value.length;
  }
  return bytes;
}

export const nextFrame = (): Promise<void> => new Promise((r) => requestAnimationFrame(() => r()));

/** Reports to the driver, which polls window.benchResult. */
export function report(result: Record<string, unknown>): void {
  (window as unknown as { benchResult: unknown }).benchResult = result;
}

export function fail(e: unknown): void {
  report({ error: e instanceof Error ? (e.stack ?? e.message) : String(e) });
}
