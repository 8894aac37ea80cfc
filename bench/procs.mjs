// The WebKit processes a benchmarked app started, read from /proc (Linux).
import { readdirSync, readFileSync } from 'node:fs';

/** The WebKit processes under `rootPid` (its descendants), with their names. */
export function webkitProcesses(rootPid) {
  const parent = new Map();
  const name = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      name.set(Number(d), stat.slice(stat.indexOf('(') + 1, close));
      parent.set(Number(d), Number(stat.slice(close + 2).split(' ')[1]));
    } catch {
      // Gone while we looked.
    }
  }
  const under = (pid) => {
    for (let p = pid; p > 1; p = parent.get(p) ?? 0) if (p === rootPid) return true;
    return false;
  };
  return [...name].filter(([pid, n]) => n.startsWith('WebKit') && under(pid)).map(([pid, n]) => ({ pid, name: n }));
}

/** Peak resident memory (VmHWM, bytes) of the WebKit web processes under `rootPid`. */
export function webProcessPeak(rootPid) {
  let peak = 0;
  for (const { pid, name } of webkitProcesses(rootPid)) {
    if (!name.startsWith('WebKitWebProces')) continue;
    try {
      const m = /VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
      if (m) peak = Math.max(peak, Number(m[1]) * 1024);
    } catch {
      // Gone while we looked.
    }
  }
  return peak;
}
