// The sidebar's "Sign with certificate…" button, the chooser it opens and the masked dialog
// that asks a file's password or a card's PIN. Shown only with the host, which holds the
// certificate's key.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { JSX } from 'preact';
import type { ToolController } from '../controller';
import { Chooser } from './Chooser';
import type { CertSign } from './real';
import type { PasswordPrompt } from './session';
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
      {session.chooser && (
        <Chooser
          state={session.chooser}
          onChoose={(offered) => void session.chooseOffered(offered)}
          onFile={() => void session.chooseFile()}
          onLookAgain={() => void session.lookAgain()}
          onClose={() => session.closeChooser()}
          settings={session.settings}
          onSettings={(change) => session.setSettings({ ...session.settings, ...change })}
        />
      )}
      {session.prompt && <PasswordDialog prompt={session.prompt} onAnswer={(password) => session.answerPrompt(password)} />}
    </section>
  );
}

function PasswordDialog({ prompt, onAnswer }: { prompt: PasswordPrompt; onAnswer(password: string | null): void }) {
  const input = useRef<HTMLInputElement>(null);
  useFocusReturn();
  useEffect(() => {
    input.current?.focus();
  }, [prompt.error, prompt.fileName]);

  // The field is emptied as its text is handed on: the page keeps no copy of the password.
  const finish = (confirmed: boolean) => {
    const field = input.current;
    const password = confirmed && field ? field.value : null;
    if (field) field.value = '';
    onAnswer(password);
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
        aria-label={prompt.pin ? 'Card PIN' : 'Certificate password'}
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
          {prompt.pin ? 'PIN for ' : 'Password for '}
          <b>{prompt.fileName}</b>
        </p>
        {prompt.why && <p class="certnote certwhy">{prompt.why}</p>}
        {prompt.error !== '' && <p class="certerr">{prompt.error}</p>}
        {prompt.pinPad ? (
          <p class="certnote certpad">Enter the PIN on the card reader.</p>
        ) : (
          <input
            ref={input}
            type="password"
            class="certpw"
            aria-label={`${prompt.pin ? 'PIN' : 'Password'} for ${prompt.fileName}`}
            autocomplete="off" spellcheck={false} onKeyDown={onKeyDown} />
        )}
        {!prompt.pinPad && (
          <div class="certbtns">
            <button type="button" class="ghost" onClick={() => finish(false)}>
              Cancel
            </button>
            <button type="button" class="primary" onClick={() => finish(true)}>
              {prompt.pin ? 'Sign' : 'Open'}
            </button>
          </div>
        )}
      </div>
    </div>
  );
}
