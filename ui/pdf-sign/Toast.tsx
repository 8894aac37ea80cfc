import type { Toast as ToastRecord } from './document/document';

/** A full path from the host can be shown in its folder; a bare file name (saved without the host) can't. */
export function canReveal(path: string | undefined): path is string {
  return path !== undefined && /[\\/]/.test(path);
}

interface ToastProps {
  toast: ToastRecord;
  onClose: () => void;
  onReveal: (path: string) => void;
}

export function Toast({ toast, onClose, onReveal }: ToastProps) {
  const path = toast.path;
  return (
    // Spoken through the tool's live regions, which are always there; this is what shows.
    <div class={toast.error ? 'toast error' : 'toast'}>
      <span class="msg">{toast.msg}</span>
      {canReveal(path) && (
        <button type="button" class="ghost reveal" onClick={() => onReveal(path)}>
          Show in folder
        </button>
      )}
      <button type="button" class="close" title="Close" aria-label="Close message" onClick={onClose}>
        ×
      </button>
    </div>
  );
}
