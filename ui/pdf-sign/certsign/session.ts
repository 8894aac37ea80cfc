// One tab's certificate signing: choosing the certificate file, asking its password, placing
// the visible signature and, at save, signing the file as its last update. The key stays in
// the host: the page holds only a token naming the opened identity, and only until the save
// that uses it ends (or the signature is deleted, or the tab closes).
import type { SignatureFieldSpec } from '../engine/engine';
import { failureText } from '../document/document';
import type { PageSize } from '../items/operations';
import { toPdfPoint } from '../saving/pdfPoint';
import { dataUrlBytes } from '../saving/values';
import type { OverlayItem } from '../types';
import type { ToolController } from '../controller';
import { certBoxItem, isWrongPassword, signatureLines, userSpaceRect } from './values';

/** The host's answer to opening an identity. */
export interface OpenedIdentity {
  token: string;
  name: string;
  notBefore: string;
  notAfter: string;
}

/** What signing needs of the host and the engine; tests hand in fakes. */
export interface CertServices {
  /** The host's open dialog for a certificate file; its path, or null when cancelled. */
  choosePath(): Promise<string | null>;
  openIdentity(path: string, password: string): Promise<OpenedIdentity>;
  closeIdentity(token: string): Promise<void>;
  /** The box as a PNG data URL, for the page view; with the signature's picture when given. */
  boxPicture(lines: readonly string[], picture?: string): Promise<string>;
  /** The finished file with the signature field appended, ready for the host. */
  prepare(bytes: Uint8Array, spec: SignatureFieldSpec): Promise<Uint8Array>;
  /**
   * The save dialog, then the host signs and writes; the path written, or null when cancelled.
   * The bytes may still be on their way while the dialog shows.
   */
  saveSigned(bytes: Promise<Uint8Array>, token: string, suggestedName: string, documentPath?: string): Promise<string | null>;
  now(): Date;
}

/** The parts of a tab the session acts through. */
export type CertTool = Pick<ToolController, 'state' | 'subscribe' | 'changeItems' | 'replaceItems' | 'select' | 'setMode' | 'showToast'>;

export interface PasswordPrompt {
  fileName: string;
  /** Why the password is asked again; empty the first time. */
  error: string;
}

/** What saving does with a placed signature. */
export interface PendingSignature {
  /** The items to draw: all but the signature's box, which becomes the field. */
  items: OverlayItem[];
  save(bytes: Uint8Array, suggestedName: string, documentPath?: string): Promise<string | null>;
}

interface Certificate {
  path: string;
  fileName: string;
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
  private answer: ((password: string | null) => void) | null = null;
  private readonly listeners = new Set<() => void>();
  private disposed = false;

  constructor(
    private readonly tool: CertTool,
    private readonly services: CertServices,
  ) {}

  get prompt(): PasswordPrompt | null {
    return this.currentPrompt;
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
    const answer = this.answer;
    this.answer = null;
    this.currentPrompt = null;
    this.changed();
    answer?.(password);
  }

  private ask(fileName: string, error: string): Promise<string | null> {
    this.answer?.(null);
    this.currentPrompt = { fileName, error };
    this.changed();
    return new Promise((resolve) => {
      this.answer = resolve;
    });
  }

  /** Asks for the password until it opens the file; null when the user gives up. */
  private async unlock(path: string, fileName: string): Promise<OpenedIdentity | null> {
    let error = '';
    for (;;) {
      const password = await this.ask(fileName, error);
      if (password === null || this.disposed) return null;
      try {
        return await this.services.openIdentity(path, password);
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

  /** "Sign with certificate…": the certificate file, its password, then the click that places it. */
  async start(): Promise<void> {
    if (this.placedItem()) {
      this.tool.showToast(ALREADY_SIGNING, true);
      return;
    }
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
    this.letGo();
    this.forgetPlacement();
    this.certificate = { path, fileName: baseName(path), signer: opened.name, token: opened.token };
    try {
      this.armedPreview = await this.services.boxPicture(signatureLines(opened.name, this.services.now()));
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
    };
  }

  private async signAndSave(certificate: Certificate, item: OverlayItem, bytes: Uint8Array, suggestedName: string, documentPath?: string): Promise<string | null> {
    // The identity serves this save alone: the host lets it go when it signs, and this lets it
    // go on every other way out. The next save asks for the password again.
    let token = certificate.token;
    certificate.token = null;
    try {
      if (!token) {
        const opened = await this.unlock(certificate.path, certificate.fileName);
        if (!opened) return null;
        token = opened.token;
      }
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
      });
      prepared.catch(() => {});
      const path = await this.services.saveSigned(prepared, token, suggestedName, documentPath);
      // The box on screen then shows the time of signing, as the saved one does. Redrawn once
      // the save has marked the tab saved: a new picture of the box is no change of the document.
      if (path !== null) setTimeout(() => void this.showSigningTime(item, lines), 0);
      return path;
    } finally {
      if (token) void this.services.closeIdentity(token).catch(() => {});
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
    this.answer?.(null);
    this.answer = null;
    this.cancel();
    this.listeners.clear();
  }
}
