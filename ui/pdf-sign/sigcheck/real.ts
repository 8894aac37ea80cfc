// Signature checking over the real host bridge; none without a host (a plain browser).
import { hasHost, invokeHost } from '../../bridge';
import type { SigCheckServices } from './check';
import type { CertificateInfo, HostVerdict } from './verdict';

export const hostSigCheck: SigCheckServices | null = hasHost
  ? {
      verify: (request) => invokeHost<HostVerdict[]>('verify_signatures', { ...request }),
      trust: (certificate) => invokeHost<CertificateInfo>('trust_certificate', { certificate }),
      stopTrusting: async (fingerprint) => {
        await invokeHost('stop_trusting', { fingerprint });
      },
      trusted: () => invokeHost<CertificateInfo[]>('trusted_certificates', {}),
    }
  : null;
