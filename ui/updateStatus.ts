// The update manager's status record as the host reports it (`update_status`, `update-status`).

export type UpdateState = '' | 'checking' | 'upToDate' | 'downloading' | 'ready' | 'error';

export interface UpdateStatus {
  /** Version of the running program; empty until the host's set-up has run. */
  current: string;
  state: UpdateState;
  latest: string | null;
  error: string | null;
  /** Fraction downloaded, or null before a download starts. */
  progress: number | null;
}

/** The badge's text while downloading: the fraction as a whole percentage, halves upwards. */
export function downloadingText(progress: number | null): string {
  return `Downloading update ${Math.round((progress ?? 0) * 100)}%`;
}

/** The footer's short text for a state; null for the empty state (no pass has run yet). */
export function stateText(status: UpdateStatus): string | null {
  switch (status.state) {
    case 'checking':
      return 'Checking…';
    case 'downloading':
      return 'Downloading update…';
    case 'ready':
      return `Version ${status.latest ?? ''} is ready`;
    case 'upToDate':
      return 'Up to date';
    case 'error':
      return "Couldn't check for updates";
    default:
      return null;
  }
}

/** The ready badge's text; without a version text it reads "Update ready · Restart". */
export function readyText(latest: string | null): string {
  const version = latest?.trim() ?? '';
  return version === '' ? 'Update ready · Restart' : `Update ${version} ready · Restart`;
}

export const restartQuestion = 'Some tabs have unsaved changes. Restart anyway?';
export const readyTooltip = 'Installs quietly when you close Quiverly, or restart now';
