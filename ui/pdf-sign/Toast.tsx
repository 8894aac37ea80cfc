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
    <div class={toast.error ? 'toast error' : 'toast'} role={toast.error ? 'alert' : 'status'}>
      <span class="msg">{toast.msg}</span>
      {canReveal(path) && (
        <button type="button" class="ghost reveal" onClick={() => onReveal(path)}>
          Show in folder
        </button>
      )}
      <button type="button" class="close" title="Close" onClick={onClose}>
        ×
      </button>
    </div>
  );
}
