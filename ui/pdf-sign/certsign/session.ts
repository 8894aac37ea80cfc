// One tab's certificate signing: choosing the certificate (in the chooser: a card's, the
// certificate store's, or a file's, whose password is asked), placing the visible signature
// and, at save, signing the file as its last update. The key stays in the host (a card's never
// leaves the card): the page holds only a token naming the opened identity, and only until the
// save that uses it ends (or the signature is deleted, or the tab closes). A card's PIN is
// asked at the save, when signing needs it.
import { signatureRoom, type SignatureFieldSpec } from '../engine/engine';
import { failureText } from '../document/document';
import type { PageSize } from '../items/operations';
import { toPdfPoint } from '../saving/pdfPoint';
import { dataUrlBytes } from '../saving/values';
import type { OverlayItem } from '../types';
import type { ToolController } from '../controller';
import type { SignedSaveOptions } from '../../bridge';
import { CERTIFIED_NO_CHANGES_TEXT, DEFAULT_SIGNING_SETTINGS, withoutValidationDataText, type SigningSettings } from './settings';
import { certBoxItem, isWrongPassword, isWrongPin, signatureLines, userSpaceRect } from './values';

/** The host's answer to opening an identity. */

/** What a card's signature is reckoned to take: an RSA 4096 key and a chain of four. */
const CARD_SIGNATURE_ESTIMATE = 12 * 1024;
export interface OpenedIdentity {
  token: string;
  name: string;
  notBefore: string;
  notAfter: string;
}

/** A certificate the chooser offers, as the host lists it. */
export interface OfferedCertificate {
  id: string;
  name: string;
  issuer: string;
  notBefore: string;
  notAfter: string;
  /** The token's label, or "This computer's certificate store". */
  location: string;
  /** Why it can't be chosen; empty when it can. */
  reason: string;
}

export interface CertificateListing {
  certificates: OfferedCertificate[];
  /** Card readers with no card in them. */
  emptyReaders: string[];
  /** Card drivers that couldn't be loaded, each a sentence. */
  failures: string[];
}

/** A card's key opened for a signing. */
export interface OpenedTokenKey {
  key: string;
  label: string;
  pinPad: boolean;
  needsPin: boolean;
}

/** A card's key logged into: the identity the save signs with. */
export interface TokenLogin {
  identity: string;
  name: string;
  notBefore: string;
  notAfter: string;
  alwaysAuthenticate: boolean;
}

/** What signing needs of the host and the engine; tests hand in fakes. */
export interface CertServices {
  /** The host's open dialog for a certificate file; its path, or null when cancelled. */
  choosePath(): Promise<string | null>;
  /** Opens an identity in the host; `signal` aborting tells the host the open is no longer wanted. */
  openIdentity(path: string, password: string, signal?: AbortSignal): Promise<OpenedIdentity>;
  closeIdentity(token: string): Promise<void>;
  /** Every certificate on the computer's cards and in its certificate store. */
  listCertificates(): Promise<CertificateListing>;
  openTokenKey(id: string): Promise<OpenedTokenKey>;
  tokenLogin(key: string, pin: string): Promise<TokenLogin>;
  /** The PIN for the next signature of a key that asks at each one. */
  tokenSignaturePin(key: string, pin: string): Promise<void>;
  closeTokenKey(key: string): Promise<void>;
  /** The size in bytes of the signature the identity makes (its chain included). */
  signatureSize(token: string): Promise<number>;
  /** The box as a PNG data URL, for the page view; with the signature's picture when given. */
  boxPicture(lines: readonly string[], picture?: string): Promise<string>;
  /** The finished file with the signature field appended, ready for the host. */
  prepare(bytes: Uint8Array, spec: SignatureFieldSpec): Promise<Uint8Array>;
  /**
   * The save dialog, then the host signs and writes; the path written, or null when cancelled.
   * The bytes may still be on their way while the dialog shows.
   */
  saveSigned(bytes: Promise<Uint8Array>, token: string, suggestedName: string, documentPath?: string, options?: SignedSaveOptions): Promise<string | null>;
  now(): Date;
  /** The remembered signing settings, and remembering new ones. */
  loadSettings?(): SigningSettings;
  saveSettings?(settings: SigningSettings): void;
  /** "Sign without a timestamp?" in the app's own dialog: true for yes. */
  askWithoutTimestamp?(server: string, reason: string): Promise<boolean>;
  /**
   * Adds the signed file's validation data as a further update (and then, with a timestamp
   * server, a document timestamp); what couldn't be had, or that a certification forbids it.
   */
  addValidationData?(path: string, tsa: string): Promise<ValidationOutcome>;
}

/** What adding validation data came to. */
export interface ValidationOutcome {
  /** The document is certified with no changes allowed: nothing was added. */
  certifiedNoChanges: boolean;
  /** Certificates whose revocation data couldn't be had, by common name, with why. */
  failures: { name: string; reason: string }[];
  /** Why the document timestamp that was to seal it couldn't be had. */
  documentTimestampFailure?: string;
}

/** The parts of a tab the session acts through. */
export type CertTool = Pick<ToolController, 'state' | 'subscribe' | 'changeItems' | 'replaceItems' | 'select' | 'setMode' | 'showToast'> &
  Partial<Pick<ToolController, 'setBusy'>>;

export interface PasswordPrompt {
  /** The file whose password, or the card whose PIN, is asked. */
  fileName: string;
  /** Why the password is asked again; empty the first time. */
  error: string;
  /** A card's PIN rather than a file's password. */
  pin?: boolean;
  /** The PIN goes in on the card reader's own keys: nothing to type here. */
  pinPad?: boolean;
  /** Why it is asked although it was given before (the file has been signed and saved since). */
  why?: string;
}

/** Why the password (or PIN) is asked at a save after the file was signed and saved as `name`. */
export function askedAgainText(name: string, pin: boolean): string {
  const secret = pin ? "the card's PIN" : "the certificate's password";
  return `The document was signed when it was saved as ${name}. Saving again signs it anew, and each signature needs ${secret}: it is never kept.`;
}

/** The chooser, while it shows. */
export interface ChooserState {
  loading: boolean;
  certificates: readonly OfferedCertificate[];
  emptyReaders: readonly string[];
  failures: readonly string[];
  /** The listing itself failed: why. */
  error: string;
}

/** What saving does with a placed signature. */
export interface PendingSignature {
  /** The items to draw: all but the signature's box, which becomes the field. */
  items: OverlayItem[];
  save(bytes: Uint8Array, suggestedName: string, documentPath?: string): Promise<string | null>;
  /** What the last save has to say in place of "Saved …" (validation data left out); '' for nothing. */
  notice?(): string;
}

type Source = { kind: 'file'; path: string; fileName: string } | { kind: 'token'; id: string; label: string };

interface Certificate {
  source: Source;
  signer: string;
  /** The host's identity, while it holds one for this tab. */
  token: string | null;
}

export const ALREADY_SIGNING = 'This document already has a certificate signature. Delete it to sign with another certificate.';
export const PLACE_HINT = 'Click on the page where the signature should go.';

function baseName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}

export class CertSession {
  private certificate: Certificate | null = null;
  private armedPreview = '';
  private itemId: string | null = null;
  /** The library signature armed when the box was placed, shown beside the lines. */
  private picture: string | undefined;
  private stopWatching: (() => void) | null = null;
  private currentPrompt: PasswordPrompt | null = null;
  /** The name the document was last signed and saved as, for the next password's question. */
  private signedAs: string | null = null;
  private currentChooser: ChooserState | null = null;
  /** Counts listings, so an older one that answers late is dropped. */
  private listing = 0;
  private answer: ((password: string | null) => void) | null = null;
  private readonly listeners = new Set<() => void>();
  private disposed = false;
  /** Aborted when the tab closes, so an open still under way in the host keeps nothing. */
  private readonly opening = new AbortController();
  private currentSettings: SigningSettings | null = null;
  private lastNotice = '';

  constructor(
    private readonly tool: CertTool,
    private readonly services: CertServices,
  ) {}

  get prompt(): PasswordPrompt | null {
    return this.currentPrompt;
  }

  get chooser(): ChooserState | null {
    return this.currentChooser;
  }

  /** The timestamp server and validation-data settings, as remembered. */
  get settings(): SigningSettings {
    this.currentSettings ??= this.services.loadSettings?.() ?? DEFAULT_SIGNING_SETTINGS;
    return this.currentSettings;
  }

  setSettings(settings: SigningSettings): void {
    this.currentSettings = { tsa: settings.tsa.trim(), ltv: settings.ltv };
    this.services.saveSettings?.(this.currentSettings);
    this.changed();
  }

  /** True while the next click on a page places the signature. */
  get armed(): boolean {
    return this.certificate !== null && this.itemId === null && this.armedPreview !== '';
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private changed(): void {
    for (const listener of [...this.listeners]) listener();
  }

  /** The dialog's answer: the password, or null for a cancel. The session keeps no copy. */
  answerPrompt(password: string | null): void {
    // The PIN pad's prompt awaits the reader, not an answer.
    if (!this.answer) return;
    const answer = this.answer;
    this.answer = null;
    this.currentPrompt = null;
    this.changed();
    answer?.(password);
  }

  /** The prompt with why it is asked again, once the document has been signed and saved. */
  private explained(prompt: PasswordPrompt): PasswordPrompt {
    return this.signedAs === null ? prompt : { ...prompt, why: askedAgainText(this.signedAs, prompt.pin === true) };
  }

  private ask(prompt: PasswordPrompt): Promise<string | null> {
    this.answer?.(null);
    this.currentPrompt = this.explained(prompt);
    this.changed();
    return new Promise((resolve) => {
      this.answer = resolve;
    });
  }

  /** Asks for the password until it opens the file; null when the user gives up. */
  private async unlock(path: string, fileName: string): Promise<OpenedIdentity | null> {
    let error = '';
    for (;;) {
      const password = await this.ask({ fileName, error });
      if (password === null || this.disposed) return null;
      try {
        return await this.services.openIdentity(path, password, this.opening.signal);
      } catch (failure) {
        const text = failureText(failure);
        if (!isWrongPassword(text)) throw new Error(text);
        error = text;
      }
    }
  }

  private placedItem(items: readonly OverlayItem[] = this.tool.state.items): OverlayItem | null {
    return this.itemId === null ? null : (items.find((item) => item.id === this.itemId) ?? null);
  }

  /** "Sign with certificate…": the chooser, listing what the computer's cards and store hold. */
  async start(): Promise<void> {
    if (this.placedItem()) {
      this.tool.showToast(ALREADY_SIGNING, true);
      return;
    }
    await this.lookAgain();
  }

  /** Lists the certificates again ("Look again", or the chooser opening). */
  async lookAgain(): Promise<void> {
    const round = ++this.listing;
    const previous = this.currentChooser;
    this.currentChooser = {
      loading: true,
      certificates: previous?.certificates ?? [],
      emptyReaders: previous?.emptyReaders ?? [],
      failures: previous?.failures ?? [],
      error: '',
    };
    this.changed();
    let next: ChooserState;
    try {
      const found = await this.services.listCertificates();
      next = { loading: false, certificates: found.certificates, emptyReaders: found.emptyReaders, failures: found.failures, error: '' };
    } catch (failure) {
      next = { loading: false, certificates: [], emptyReaders: [], failures: [], error: failureText(failure) };
    }
    // Closed meanwhile, or a newer look under way: this answer is stale.
    if (round !== this.listing || !this.currentChooser || this.disposed) return;
    this.currentChooser = next;
    this.changed();
  }

  closeChooser(): void {
    this.listing++;
    if (!this.currentChooser) return;
    this.currentChooser = null;
    this.changed();
  }

  /** A certificate of a card or of the store: placed now, its PIN asked when the save signs. */
  async chooseOffered(offered: OfferedCertificate): Promise<void> {
    if (offered.reason !== '') return;
    this.closeChooser();
    await this.arm({ source: { kind: 'token', id: offered.id, label: offered.location }, signer: offered.name, token: null });
  }

  /** "From a file…": the host's Open dialog, the file's password, then the click that places it. */
  async chooseFile(): Promise<void> {
    this.closeChooser();
    let opened: OpenedIdentity | null;
    let path: string | null;
    try {
      path = await this.services.choosePath();
      if (path === null) return;
      opened = await this.unlock(path, baseName(path));
    } catch (failure) {
      this.tool.showToast(failureText(failure), true);
      return;
    }
    if (!opened) return;
    if (this.disposed) {
      void this.services.closeIdentity(opened.token).catch(() => {});
      return;
    }
    await this.arm({ source: { kind: 'file', path, fileName: baseName(path) }, signer: opened.name, token: opened.token });
  }

  /** Takes `certificate` as the one to sign with, and waits for the click that places it. */
  private async arm(certificate: Certificate): Promise<void> {
    if (this.disposed) return;
    this.letGo();
    this.forgetPlacement();
    this.certificate = certificate;
    try {
      this.armedPreview = await this.services.boxPicture(signatureLines(certificate.signer, this.services.now()));
    } catch (failure) {
      this.cancel();
      this.tool.showToast(failureText(failure), true);
      return;
    }
    this.changed();
    this.tool.showToast(PLACE_HINT);
  }

  /**
   * A press on a blank spot of a page: places the box there while armed (true), or leaves the
   * press to the tool (false).
   */
  preview(page: number, x: number, y: number, size: PageSize): OverlayItem | null {
    return this.armed ? certBoxItem(page, x, y, size, this.armedPreview, () => 0.5) : null;
  }

  takePress(page: number, x: number, y: number, size: PageSize): boolean {
    if (!this.armed) return false;
    const mode = this.tool.state.mode;
    const picture = mode.kind === 'image' ? mode.sig.src : undefined;
    const item = certBoxItem(page, x, y, size, this.armedPreview);
    this.itemId = item.id;
    this.picture = picture;
    this.armedPreview = '';
    this.tool.changeItems((items) => [...items, item]);
    this.tool.select(item.id);
    this.tool.setMode({ kind: 'select' });
    this.watch();
    this.changed();
    if (picture && this.certificate) {
      const signer = this.certificate.signer;
      void this.services.boxPicture(signatureLines(signer, this.services.now()), picture).then(
        (src) => this.tool.replaceItems((items) => items.map((other) => (other.id === item.id && other.kind === 'image' ? { ...other, src } : other))),
        () => {},
      );
    }
    return true;
  }

  /** Deleting the box lets the identity go; an undo brings the box back, and saving asks again. */
  private watch(): void {
    this.stopWatching?.();
    this.stopWatching = this.tool.subscribe(() => {
      if (!this.placedItem()) this.letGo();
    });
  }

  private letGo(): void {
    const token = this.certificate?.token;
    if (this.certificate) this.certificate.token = null;
    if (token) void this.services.closeIdentity(token).catch(() => {});
  }

  private forgetPlacement(): void {
    this.stopWatching?.();
    this.stopWatching = null;
    this.itemId = null;
    this.picture = undefined;
    this.armedPreview = '';
  }

  /** Drops the certificate and any placement. */
  cancel(): void {
    this.closeChooser();
    this.letGo();
    this.forgetPlacement();
    this.certificate = null;
    this.changed();
  }

  /** The signature saving must make of `items`, or null when none is placed among them. */
  pending(items: readonly OverlayItem[]): PendingSignature | null {
    const item = this.placedItem(items);
    const certificate = this.certificate;
    if (!item || !certificate) return null;
    return {
      items: items.filter((other) => other !== item),
      save: (bytes, suggestedName, documentPath) => this.signAndSave(certificate, item, bytes, suggestedName, documentPath),
      notice: () => this.lastNotice,
    };
  }

  private async signAndSave(certificate: Certificate, item: OverlayItem, bytes: Uint8Array, suggestedName: string, documentPath?: string): Promise<string | null> {
    // The identity serves this save alone: the host lets it go when it signs, and this lets it
    // go on every other way out. The next save asks for the password again.
    let token = certificate.token;
    certificate.token = null;
    let key: string | null = null;
    try {
      if (!token && certificate.source.kind === 'file') {
        const opened = await this.unlock(certificate.source.path, certificate.source.fileName);
        if (!opened) return null;
        token = opened.token;
      } else if (!token && certificate.source.kind === 'token') {
        const unlocked = await this.unlockCard(certificate.source.id);
        if (!unlocked) return null;
        key = unlocked.key;
        token = unlocked.identity;
      }
      if (!token) return null;
      // The signature is measured before anything is asked, so the file gets room enough for it
      // (a long chain, a large key) or the user hears why not before choosing where to save. A
      // card's key isn't asked for a trial signature: a key that wants its PIN at each signature
      // would ask twice; its room is reckoned for a long chain instead.
      const room = signatureRoom(key === null ? await this.services.signatureSize(token) : CARD_SIGNATURE_ESTIMATE);
      const date = this.services.now();
      const lines = signatureLines(certificate.signer, date);
      const box = item.kind === 'image' ? item : { ...item, w: 0, h: 0 };
      // The field is appended while the user picks where to save: on a long document that
      // takes a moment, which the dialog then hides.
      const prepared = this.services.prepare(bytes, {
        page: item.page,
        rectFor: (frame) => userSpaceRect((x, y) => toPdfPoint(frame.box, frame.rotation, x, y), box),
        width: box.w,
        height: box.h,
        lines,
        picture: this.picture ? dataUrlBytes(this.picture) : undefined,
        signer: certificate.signer,
        date,
        room,
      });
      prepared.catch(() => {});
      const settings = this.settings;
      this.lastNotice = '';
      const path = await this.services.saveSigned(prepared, token, suggestedName, documentPath, {
        tsa: settings.tsa,
        signing: () => this.tool.setBusy?.(settings.tsa !== '' ? 'Timestamping…' : 'Saving…'),
        withoutTimestamp: (server, reason) => this.services.askWithoutTimestamp?.(server, reason) ?? Promise.resolve(false),
      });
      if (path !== null && settings.ltv && this.services.addValidationData) {
        this.tool.setBusy?.('Adding validation data…');
        this.lastNotice = await this.validationNotice(path, settings.tsa);
      }
      // The box on screen then shows the time of signing, as the saved one does. Redrawn once
      // the save has marked the tab saved: a new picture of the box is no change of the document.
      if (path !== null) setTimeout(() => void this.showSigningTime(item, lines), 0);
      if (path !== null) this.signedAs = baseName(path);
      return path;
    } finally {
      if (token) void this.services.closeIdentity(token).catch(() => {});
      // The card's session closes once the save is over.
      if (key) void this.services.closeTokenKey(key).catch(() => {});
    }
  }

  /** The signed file gets its validation data; what the user must hear about it, or ''. */
  private async validationNotice(path: string, tsa: string): Promise<string> {
    try {
      const outcome = await this.services.addValidationData!(path, tsa);
      if (outcome.certifiedNoChanges) return CERTIFIED_NO_CHANGES_TEXT;
      const sealed = outcome.documentTimestampFailure ? `Saved without a document timestamp: ${outcome.documentTimestampFailure}` : '';
      return [withoutValidationDataText(outcome.failures), sealed].filter((text) => text !== '').join(' ');
    } catch (failure) {
      // The signed file is written and stays as it was: only the further update is missing.
      return `Saved without validation data: ${failureText(failure)}`;
    }
  }

  /**
   * Opens the card's key and logs in: the PIN asked until the card takes it (or the user gives
   * up, or the card locks), and once more for a key that wants it at each signature. The
   * identity to sign with and the key to close after the save; null when the user cancelled.
   */
  private async unlockCard(id: string): Promise<{ key: string; identity: string } | null> {
    const opened = await this.services.openTokenKey(id);
    let identity: string | null = null;
    let kept = false;
    try {
      let login: TokenLogin | null = null;
      if (opened.pinPad && opened.needsPin) {
        // The reader takes the PIN on its own keys; the host waits for it.
        this.currentPrompt = this.explained({ fileName: opened.label, error: '', pin: true, pinPad: true });
        this.changed();
        try {
          login = await this.services.tokenLogin(opened.key, '');
        } finally {
          this.currentPrompt = null;
          this.answer = null;
          this.changed();
        }
      } else {
        let error = '';
        while (!login) {
          const pin = opened.needsPin ? await this.ask({ fileName: opened.label, error, pin: true }) : '';
          if (pin === null || this.disposed) return null;
          try {
            login = await this.services.tokenLogin(opened.key, pin);
          } catch (failure) {
            const text = failureText(failure);
            if (!isWrongPin(text)) throw new Error(text);
            error = text;
          }
        }
      }
      identity = login.identity;
      if (login.alwaysAuthenticate && !opened.pinPad) {
        const pin = await this.ask({ fileName: opened.label, error: '', pin: true });
        if (pin === null || this.disposed) return null;
        await this.services.tokenSignaturePin(opened.key, pin);
      }
      kept = true;
      return { key: opened.key, identity };
    } finally {
      // On every way out but success, nothing stays open in the host.
      if (!kept) {
        if (identity !== null) void this.services.closeIdentity(identity).catch(() => {});
        void this.services.closeTokenKey(opened.key).catch(() => {});
      }
    }
  }

  /** Draws the placed box again with these lines; a box that can't be drawn keeps its picture. */
  private async showSigningTime(item: OverlayItem, lines: readonly string[]): Promise<void> {
    let src: string;
    try {
      src = await this.services.boxPicture(lines, this.picture);
    } catch {
      return;
    }
    this.tool.replaceItems((items) => items.map((other) => (other.id === item.id && other.kind === 'image' ? { ...other, src } : other)));
  }

  /** The tab is closing: nothing may stay open in the host. */
  dispose(): void {
    this.disposed = true;
    this.opening.abort();
    this.answer?.(null);
    this.answer = null;
    this.cancel();
    this.listeners.clear();
  }
}
