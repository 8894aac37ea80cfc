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
