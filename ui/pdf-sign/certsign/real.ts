// Certificate signing over the real host bridge and engine: one session per tab.
import { appendToSignedFile, chooseHostPath, hasHost, invokeHost, saveSignedPdfFile } from '../../bridge';
import { ask } from '../../questions/questions';
import type { CertSignFeature, ToolController } from '../controller';
import { failureText } from '../document/document';
import { appendDocumentTimestamp, appendValidationData, certifiedWithNoChanges, prepareSignature } from '../engine/engine';
import { boxPicture } from './boxPicture';
import {
  CertSession,
  type CertificateListing,
  type CertServices,
  type OpenedIdentity,
  type OpenedTokenKey,
  type TokenLogin,
  type ValidationOutcome,
} from './session';
import { loadSigningSettings, saveSigningSettings, withoutTimestampQuestion } from './settings';
import { validationDataOf, type HostValidationData } from './validation';
import { CERTIFICATE_FILTER } from './values';

export const certServices: CertServices = {
  choosePath: () => chooseHostPath(CERTIFICATE_FILTER.name, [...CERTIFICATE_FILTER.extensions]),
  openIdentity: async (path, password, signal) => {
    const request = `o${crypto.getRandomValues(new Uint32Array(2)).join('')}`;
    const cancel = () => void invokeHost('cancel_identity_open', { request }).catch(() => {});
    signal?.addEventListener('abort', cancel, { once: true });
    try {
      return await invokeHost<OpenedIdentity>('open_identity', { path, password, request });
    } finally {
      signal?.removeEventListener('abort', cancel);
    }
  },
  closeIdentity: async (token) => {
    await invokeHost('close_identity', { token });
  },
  listCertificates: () => invokeHost<CertificateListing>('list_certificates', {}),
  openTokenKey: (id) => invokeHost<OpenedTokenKey>('open_token_key', { id }),
  tokenLogin: (key, pin) => invokeHost<TokenLogin>('token_login', { key, pin }),
  tokenSignaturePin: async (key, pin) => {
    await invokeHost('token_signature_pin', { key, pin });
  },
  closeTokenKey: async (key) => {
    await invokeHost('close_token_key', { key });
  },
  signatureSize: async (token) => {
    const answer = await invokeHost<{ bytes: number }>('signature_size', { token });
    return answer.bytes;
  },
  boxPicture,
  prepare: prepareSignature,
  saveSigned: saveSignedPdfFile,
  now: () => new Date(),
  loadSettings: () => loadSigningSettings(settingsStorage()),
  saveSettings: (settings) => saveSigningSettings(settingsStorage(), settings),
  askWithoutTimestamp: async (server, reason) => (await ask(withoutTimestampQuestion(server, reason))) === 'yes',
  addValidationData: async (path, tsa) => {
    const outcome: ValidationOutcome = { certifiedNoChanges: false, failures: [] };
    await appendToSignedFile(path, async (signed) => {
      if (await certifiedWithNoChanges(signed)) {
        outcome.certifiedNoChanges = true;
        return null;
      }
      const data = validationDataOf(await invokeHost<HostValidationData>('validation_data', signed));
      outcome.failures = data.failures;
      return appendValidationData(signed, data);
    });
    // The seal is an update of its own: a server that fails it leaves the validation data saved.
    if (tsa !== '' && !outcome.certifiedNoChanges) {
      try {
        await appendToSignedFile(path, appendDocumentTimestamp, tsa);
      } catch (failure) {
        outcome.documentTimestampFailure = failureText(failure);
      }
    }
    return outcome;
  },
};

/** The page's local storage, where the signing settings are remembered; null where refused. */
function settingsStorage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/** The sessions of every tab, made when a tab first signs. */
export function createCertSign(services: CertServices, available: boolean) {
  const sessions = new WeakMap<ToolController, CertSession>();
  const feature: CertSignFeature & { available: boolean; session(tool: ToolController): CertSession; release(tool: ToolController): void } = {
    available,
    session(tool) {
      let session = sessions.get(tool);
      if (!session) {
        session = new CertSession(tool, services);
        sessions.set(tool, session);
      }
      return session;
    },
    release(tool) {
      sessions.get(tool)?.dispose();
      sessions.delete(tool);
    },
    isArmed: (tool) => sessions.get(tool)?.armed ?? false,
    place: (tool, page, x, y, size) => void sessions.get(tool)?.takePress(page, x, y, size),
    preview: (tool, page, x, y, size) => sessions.get(tool)?.preview(page, x, y, size) ?? null,
    disarm: (tool) => sessions.get(tool)?.cancel(),
    pending: (tool, items) => sessions.get(tool)?.pending(items) ?? null,
  };
  return feature;
}

export type CertSign = ReturnType<typeof createCertSign>;

/** Without a host there is nothing to sign with: the feature is there but unavailable. */
export const pageCertSign: CertSign = createCertSign(certServices, hasHost);
