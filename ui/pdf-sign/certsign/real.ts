// Certificate signing over the real host bridge and engine: one session per tab.
import { chooseHostPath, hasHost, invokeHost, saveSignedPdfFile } from '../../bridge';
import type { CertSignFeature, ToolController } from '../controller';
import { prepareSignature } from '../engine/engine';
import { boxPicture } from './boxPicture';
import { CertSession, type CertificateListing, type CertServices, type OpenedIdentity, type OpenedTokenKey, type TokenLogin } from './session';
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
};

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
