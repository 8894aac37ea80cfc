// The sidebar's "Sign with certificate…" button and the password dialog it opens. Shown only
// with the host, which holds the certificate's key.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { JSX } from 'preact';
import type { ToolController } from '../controller';
import type { CertSign } from './real';
import { trapTab, useFocusReturn } from '../../dialogFocus';
import './certsign.css';

export function CertificateSection({ tool, certSign }: { tool: ToolController; certSign?: CertSign }) {
  const [, setVersion] = useState(0);
  const session = certSign?.available ? certSign.session(tool) : null;

  useEffect(() => {
    if (!session || !certSign) return;
    const stop = session.subscribe(() => setVersion((n) => n + 1));
    // A change made before this subscribed (a click right after the first paint) shows now.
    setVersion((n) => n + 1);
    return () => {
      stop();
      certSign.release(tool);
    };
  }, [session]);

  if (!session) return null;
  return (
    <section class="certsection" aria-label="Certificate">
      <button
        type="button"
        class={session.armed ? 'ghost certsign active' : 'ghost certsign'}
        disabled={!tool.state.document}
        onClick={() => void session.start()}
      >
        Sign with certificate…
      </button>
      {session.prompt && (
        <PasswordDialog
          fileName={session.prompt.fileName}
          error={session.prompt.error}
          onAnswer={(password) => session.answerPrompt(password)}
        />
      )}
    </section>
  );
}

function PasswordDialog(props: { fileName: string; error: string; onAnswer(password: string | null): void }) {
  const input = useRef<HTMLInputElement>(null);
  useFocusReturn();
  useEffect(() => {
    input.current?.focus();
  }, [props.error]);

  // The field is emptied as its text is handed on: the page keeps no copy of the password.
  const finish = (confirmed: boolean) => {
    const field = input.current;
    const password = confirmed && field ? field.value : null;
    if (field) field.value = '';
    props.onAnswer(password);
  };

  const onKeyDown = (event: JSX.TargetedKeyboardEvent<HTMLInputElement>) => {
    // The dialog's keys are its own: none reaches the tool (Escape, Delete, Ctrl+Z…).
    event.stopPropagation();
    if (event.key === 'Enter') {
      event.preventDefault();
      finish(true);
    } else if (event.key === 'Escape') {
      event.preventDefault();
      finish(false);
    }
  };

  return (
    <div class="certdlg-backdrop">
      <div
        class="certdlg"
        role="dialog"
        aria-modal="true"
        aria-label="Certificate password"
        onKeyDown={(e) => {
          e.stopPropagation();
          trapTab(e, e.currentTarget);
          if (e.key === 'Escape') {
            e.preventDefault();
            finish(false);
          }
        }}
      >
        <p>
          Password for <b>{props.fileName}</b>
        </p>
        {props.error !== '' && <p class="certerr">{props.error}</p>}
        <input ref={input} type="password" class="certpw" aria-label={`Password for ${props.fileName}`} autocomplete="off" spellcheck={false} onKeyDown={onKeyDown} />
        <div class="certbtns">
          <button type="button" class="ghost" onClick={() => finish(false)}>
            Cancel
          </button>
          <button type="button" class="primary" onClick={() => finish(true)}>
            Open
          </button>
        </div>
      </div>
    </div>
  );
}
