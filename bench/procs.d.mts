export interface WebKitProcess {
  pid: number;
  name: string;
}
export function webkitProcesses(rootPid: number): WebKitProcess[];
export function webProcessPeak(rootPid: number): number;
