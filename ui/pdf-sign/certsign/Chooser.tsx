// The certificate chooser: every certificate the computer's cards and certificate store hold
// (the ones that can't sign now greyed, with the reason), "From a file…" for a .p12 or .pfx,
// and, for a card reader with no card in it, "Insert your card" with "Look again".
import { useEffect, useRef } from 'preact/hooks';
import type { JSX } from 'preact';
import type { ChooserState, OfferedCertificate } from './session';
import { timestampServerProblem, type SigningSettings } from './settings';
import { dayOf } from './values';

export interface ChooserProps {
  state: ChooserState;
  onChoose(offered: OfferedCertificate): void;
  onFile(): void;
  onLookAgain(): void;
  onClose(): void;
  /** The remembered signing settings, and a change of some of them (remembered at once). */
  settings: SigningSettings;
  onSettings(change: Partial<SigningSettings>): void;
}

export function Chooser({ state, onChoose, onFile, onLookAgain, onClose, settings, onSettings }: ChooserProps) {
  const problem = timestampServerProblem(settings.tsa);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    box.current?.querySelector<HTMLButtonElement>('button.certrow:not([disabled]), button.certfile')?.focus();
  }, [state.loading]);

  const onKeyDown = (event: JSX.TargetedKeyboardEvent<HTMLDivElement>) => {
    // The chooser's keys are its own: none reaches the tool.
    event.stopPropagation();
    if (event.key === 'Escape') {
      event.preventDefault();
      onClose();
    }
  };

  return (
    <div class="certdlg-backdrop">
      <div ref={box} class="certdlg certchoose" role="dialog" aria-modal="true" aria-label="Choose a certificate" onKeyDown={onKeyDown}>
        <p class="certtitle">Choose the certificate to sign with</p>
        {state.loading && state.certificates.length === 0 && <p class="certnote">Looking for certificates…</p>}
        {state.error !== '' && <p class="certerr">{state.error}</p>}
        <div class="certrows" role="list">
          {state.certificates.map((offered) => (
            <CertificateRow key={offered.id} offered={offered} onChoose={onChoose} />
          ))}
          <button type="button" class="certrow certfile" onClick={onFile}>
            <span class="certname">From a file…</span>
            <span class="certmeta">A .p12 or .pfx certificate file</span>
          </button>
        </div>
        {state.emptyReaders.length > 0 && (
          <div class="certinsert">
            <span>
              Insert your card
              <span class="certmeta">{state.emptyReaders.join(', ')}</span>
            </span>
            <button type="button" class="ghost certagain" disabled={state.loading} onClick={onLookAgain}>
              Look again
            </button>
          </div>
        )}
        {state.failures.map((failure) => (
          <p key={failure} class="certnote certfailure">
            {failure}
          </p>
        ))}
        <div class="certsettings">
          <label class="certsetting">
            <span>Timestamp server</span>
            <input
              type="url"
              class="tsa"
              placeholder="None"
              spellcheck={false}
              autocomplete="off"
              value={settings.tsa}
              aria-invalid={problem !== ''}
              onInput={(event) => onSettings({ tsa: event.currentTarget.value.trim() })}
            />
          </label>
          {problem !== '' && <p class="certerr certtsaerr">{problem}</p>}
          <label class="certsetting certcheck">
            <input type="checkbox" class="ltv" checked={settings.ltv} onChange={(event) => onSettings({ ltv: event.currentTarget.checked })} />
            <span>Add validation data</span>
          </label>
        </div>
        <div class="certbtns">
          {state.emptyReaders.length === 0 && (
            <button type="button" class="ghost certagain" disabled={state.loading} onClick={onLookAgain}>
              Look again
            </button>
          )}
          <button type="button" class="ghost" onClick={onClose}>
            Cancel
          </button>
        </div>
      </div>
    </div>
  );
}

function CertificateRow({ offered, onChoose }: { offered: OfferedCertificate; onChoose(offered: OfferedCertificate): void }) {
  const usable = offered.reason === '';
  return (
    <button type="button" class={usable ? 'certrow' : 'certrow unusable'} disabled={!usable} role="listitem" onClick={() => onChoose(offered)}>
      <span class="certname">{offered.name}</span>
      <span class="certmeta">Issued by {offered.issuer || 'an unnamed issuer'}</span>
      <span class="certmeta">
        Valid {dayOf(offered.notBefore)} to {dayOf(offered.notAfter)}
      </span>
      <span class="certmeta certwhere">{offered.location}</span>
      {!usable && <span class="certmeta certreason">{offered.reason}</span>}
    </button>
  );
}
