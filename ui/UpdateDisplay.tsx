// The page's side of the update manager: the status record as the host reports it, the
// tab bar's badge and the home footer's state text and button.
import { useEffect, useState } from 'preact/hooks';
import { hostBridge, type HostBridge } from './bridge';
import { askRestart } from './questions/confirm';
import type { QuestionQueue } from './questions/questions';
import { downloadingText, readyText, readyTooltip, restartQuestion, stateText, type UpdateStatus } from './updateStatus';

/** Asks the host for a check-and-download pass; answers when the pass has ended. */
export function checkForUpdates(host: HostBridge = hostBridge): Promise<UpdateStatus> {
  return host.invokeHost<UpdateStatus>('check_for_updates');
}

/** Installs the downloaded update and restarts; the program ends when the installer starts. */
export function restartToUpdate(host: HostBridge = hostBridge): Promise<boolean> {
  return host.invokeHost<boolean>('restart_to_update');
}

/**
 * The latest status the host reported: its answer to `update_status` and every
 * `update-status` event, whichever came last. Absent until the first one, and always
 * without a host.
 */
export function watchUpdateStatus(host: HostBridge = hostBridge): UpdateStatus | undefined {
  const [status, setStatus] = useState<UpdateStatus | undefined>(undefined);
  useEffect(() => {
    if (!host.hasHost) return;
    let live = true;
    host
      .invokeHost<UpdateStatus>('update_status')
      .then((reply) => {
        if (live) setStatus(reply);
      })
      .catch(() => {});
    const stop = host.listenHost('update-status', (payload) => setStatus(payload as UpdateStatus));
    return () => {
      live = false;
      stop();
    };
  }, [host]);
  return status;
}

export interface UpdateBadgeProps {
  status: UpdateStatus | undefined;
  /** Whether any tab has unsaved changes; restarting then asks first. */
  dirty: boolean;
  host?: HostBridge;
  /** Where the restart question is asked; the page's own queue unless a test hands in another. */
  questions?: Pick<QuestionQueue, 'ask'>;
}

export function UpdateBadge({ status, dirty, host = hostBridge, questions }: UpdateBadgeProps) {
  if (status?.state === 'downloading') return <span class="upd">{downloadingText(status.progress)}</span>;
  if (status?.state !== 'ready') return null;
  const restart = async () => {
    if (dirty && !(await askRestart(restartQuestion, questions))) return;
    // A false answer leaves the page as it was; on success the program ends.
    await restartToUpdate(host).catch(() => false);
  };
  return (
    <button type="button" class="upd ready" title={readyTooltip} onClick={() => void restart()}>
      {readyText(status.latest)}
    </button>
  );
}

export interface UpdateFooterProps {
  status: UpdateStatus;
  host?: HostBridge;
}

/** The update part of the home footer: the state text (the failure as its tooltip) and the button. */
export function UpdateFooter({ status, host = hostBridge }: UpdateFooterProps) {
  const [requesting, setRequesting] = useState(false);
  const text = stateText(status);
  const check = () => {
    setRequesting(true);
    checkForUpdates(host)
      .catch(() => undefined)
      .finally(() => setRequesting(false));
  };
  return (
    <>
      {text !== null && <span title={status.error ?? undefined}> · {text}</span>}
      <button type="button" class="ghost" disabled={requesting || status.state === 'downloading'} onClick={check}>
        Check for updates
      </button>
    </>
  );
}
