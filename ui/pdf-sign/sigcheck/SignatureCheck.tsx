// The bar above the pages that says whether the document's signatures hold, and the panel
// with one entry per signature, its two verdicts and what the user can do about them.
import { useEffect, useRef, useState } from 'preact/hooks';
import { documentWholeFile, mayHoldSignatures, type PdfDocument } from '../engine/engine';
import type { DocumentFile, HostFile } from '../toolProps';
import { isWholeFile } from '../toolProps';
import { checkSignatures, type CheckState, type SigCheckServices } from './check';
import { barText, certificationText, shownTime, type CertificateInfo, type CheckedSignature } from './verdict';
import './sigcheck.css';

export interface SignatureCheck {
  state: CheckState;
  panelOpen: boolean;
  setPanelOpen(open: boolean): void;
  /** The certificate waiting for the user's yes in the trust question, if any. */
  asking: CertificateInfo | null;
  ask(certificate: CertificateInfo | null): void;
  trust(certificate: CertificateInfo): Promise<void>;
  stopTrusting(fingerprint: string): Promise<void>;
}

/** Runs the check for each file the tab opens (files the host opened only) and again after trust changes. */
export function useSignatureCheck(file: (DocumentFile & { pdf: PdfDocument }) | null, services: SigCheckServices | null): SignatureCheck {
  const [state, setState] = useState<CheckState>({ status: 'none' });
  const [panelOpen, setPanelOpen] = useState(false);
  const [asking, ask] = useState<CertificateInfo | null>(null);
  const [round, setRound] = useState(0);
  const hostFile: HostFile | null = file && !isWholeFile(file) ? file : null;
  // The document's record changes as its pages load; the file it was opened from doesn't.
  const key = hostFile && hostFile.opened !== undefined ? `${hostFile.opened}:${hostFile.path}` : null;
  const fileRef = useRef(hostFile);
  fileRef.current = hostFile;
  const pdf = file?.pdf;
  useEffect(() => {
    const hostFile = fileRef.current;
    setState({ status: 'none' });
    if (!hostFile || !services) return;
    let live = true;
    // Started as the tab shows the document, after its first frame (effects run after the
    // paint): until the file is read the check waits on the host and pdf.js's worker, not on
    // this thread, and a timer here would wait behind every page task already queued.
    void checkSignatures(
      hostFile,
      services,
      (s) => live && setState(s),
      () => (pdf ? mayHoldSignatures(pdf) : Promise.resolve(true)),
      () => (pdf ? documentWholeFile(pdf) : Promise.resolve(undefined)),
    );
    return () => {
      live = false;
    };
  }, [key, services, round]);
  return {
    state,
    panelOpen,
    setPanelOpen,
    asking,
    ask,
    async trust(certificate) {
      if (!services) return;
      ask(null);
      try {
        await services.trust(certificate.certificate);
      } finally {
        setRound((n) => n + 1);
      }
    },
    async stopTrusting(fingerprint) {
      if (!services) return;
      try {
        await services.stopTrusting(fingerprint);
      } finally {
        setRound((n) => n + 1);
      }
    },
  };
}

export function SignatureBar({ check }: { check: SignatureCheck }) {
  const { state } = check;
  if (state.status === 'none') return null;
  let text = 'Checking signatures…';
  let warning = false;
  if (state.status === 'done') ({ text, warning } = barText(state.signatures));
  if (state.status === 'failed') {
    text = `The signatures couldn't be checked: ${state.message}`;
    warning = true;
  }
  return (
    <div class={warning ? 'sigbar warning' : 'sigbar'} role="status" data-status={state.status}>
      <span class="msg">{text}</span>
      {state.status === 'done' && (
        <button type="button" class="ghost signatures" onClick={() => check.setPanelOpen(!check.panelOpen)}>
          Signatures
        </button>
      )}
    </div>
  );
}

function Entry({ entry, onViewSigned, onTrust }: { entry: CheckedSignature; onViewSigned?: () => void; onTrust: () => void }) {
  const certifies = certificationText(entry.certification);
  const where = [entry.fieldName ? `Field ${entry.fieldName}` : '', entry.page !== null ? `page ${entry.page}` : ''].filter(Boolean).join(', ');
  return (
    <li class="sigentry" data-integrity={entry.integrity.integrity} data-identity={entry.identity.identity} data-field={entry.fieldName}>
      <div class="who">
        <b class="signer">{entry.documentTimestamp ? `Document timestamp by ${entry.signer}` : entry.signer}</b>
        {entry.organisation && <span class="org"> ({entry.organisation})</span>}
      </div>
      {entry.claimed && <div class="when">Signed {shownTime(entry.claimed)} (claimed)</div>}
      {entry.timestamp && (
        <div class="when timestamped">
          Timestamped by {entry.timestampAuthority} at {shownTime(entry.timestamp)}
        </div>
      )}
      {where && <div class="where">{where}</div>}
      {entry.reason && <div class="reason">Reason: {entry.reason}</div>}
      {entry.location && <div class="location">Location: {entry.location}</div>}
      {certifies && <div class="certifies">{certifies}</div>}
      <div class={`verdict integrity ${entry.integrity.integrity}`}>{entry.integrity.text}</div>
      <div class={`verdict identity ${entry.identity.identity}`}>{entry.identity.text}</div>
      {entry.identity.revocationText && <div class="revocation">{entry.identity.revocationText}</div>}
      <div class="actions">
        {onViewSigned && (
          <button type="button" class="ghost view-signed" onClick={onViewSigned}>
            View signed version
          </button>
        )}
        {entry.identity.identity === 'unknown' && entry.certificate && (
          <button type="button" class="ghost trust" onClick={onTrust}>
            Trust this certificate…
          </button>
        )}
      </div>
    </li>
  );
}

/** The question before a certificate is trusted: what it is, and a clear yes or no. */
function TrustQuestion({ certificate, onYes, onNo }: { certificate: CertificateInfo; onYes: () => void; onNo: () => void }) {
  return (
    <div class="trustask" role="dialog" aria-label="Trust this certificate?">
      <p>Trust this certificate for checking signatures on this computer?</p>
      <dl>
        <dt>Subject</dt>
        <dd class="subject">{certificate.subject}</dd>
        <dt>Issuer</dt>
        <dd class="issuer">{certificate.issuer}</dd>
        <dt>Valid</dt>
        <dd class="validity">
          {shownTime(certificate.notBefore)} to {shownTime(certificate.notAfter)}
        </dd>
        <dt>SHA-256 fingerprint</dt>
        <dd class="fingerprint">{certificate.fingerprint.match(/../g)?.join(':') ?? certificate.fingerprint}</dd>
      </dl>
      <div class="buttons">
        <button type="button" class="ghost cancel" onClick={onNo}>
          Cancel
        </button>
        <button type="button" class="primary confirm" onClick={onYes}>
          Trust
        </button>
      </div>
    </div>
  );
}

export function SignaturePanel({ check, onViewSigned }: { check: SignatureCheck; onViewSigned?: (entry: CheckedSignature) => void }) {
  const { state } = check;
  if (!check.panelOpen || state.status !== 'done') return null;
  return (
    <aside class="sigpanel">
      <div class="head">
        <h3>Signatures</h3>
        <button type="button" class="ghost close" title="Close" onClick={() => check.setPanelOpen(false)}>
          ×
        </button>
      </div>
      <ol class="entries">
        {state.signatures.map((entry, i) => (
          <Entry
            key={i}
            entry={entry}
            onViewSigned={onViewSigned && entry.signedEnd !== null ? () => onViewSigned(entry) : undefined}
            onTrust={() => check.ask(entry.certificate)}
          />
        ))}
      </ol>
      {state.trusted.length > 0 && (
        <section class="trusted">
          <h4>Certificates you trust</h4>
          <ul>
            {state.trusted.map((c) => (
              <li key={c.fingerprint} class="trustedcert" data-fingerprint={c.fingerprint}>
                <span>{c.name}</span>
                <button type="button" class="ghost untrust" onClick={() => void check.stopTrusting(c.fingerprint)}>
                  Stop trusting
                </button>
              </li>
            ))}
          </ul>
        </section>
      )}
      {check.asking && <TrustQuestion certificate={check.asking} onYes={() => void check.trust(check.asking!)} onNo={() => check.ask(null)} />}
    </aside>
  );
}
