import { describe, expect, it, vi } from 'vitest';
import type { Mode } from '../document/document';
import type { SignatureFieldSpec } from '../engine/engine';
import type { OverlayItem } from '../types';
import { ALREADY_SIGNING, CertSession, PLACE_HINT, type CertServices, type CertTool, type OfferedCertificate } from './session';
import { BOX_HEIGHT, BOX_WIDTH, certBoxItem, localDateTime, signatureLines, userSpaceRect } from './values';

/** A tab reduced to what the session acts through: an item list with undo, a mode, toasts. */
function fakeTool() {
  const listeners = new Set<() => void>();
  const toasts: Array<[string, boolean]> = [];
  const undo: OverlayItem[][] = [];
  const state = { items: [] as OverlayItem[], mode: { kind: 'select' } as Mode, selection: null as string | null };
  const notify = () => listeners.forEach((l) => l());
  const apply = (change: OverlayItem[] | ((items: OverlayItem[]) => OverlayItem[])) => (typeof change === 'function' ? change(state.items) : change);
  const tool = {
    get state() {
      return state;
    },
    subscribe: (l: () => void) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    changeItems: (change: OverlayItem[] | ((items: OverlayItem[]) => OverlayItem[])) => {
      undo.push(state.items);
      state.items = apply(change);
      notify();
    },
    replaceItems: (change: OverlayItem[] | ((items: OverlayItem[]) => OverlayItem[])) => {
      state.items = apply(change);
      notify();
    },
    select: (id: string | null) => {
      state.selection = id;
    },
    setMode: (mode: Mode) => {
      state.mode = mode;
    },
    showToast: (msg: string, error = false) => toasts.push([msg, error]),
  } as unknown as CertTool;
  const remove = () => tool.changeItems([]);
  const restore = () => {
    state.items = undo.pop() ?? [];
    notify();
  };
  return { tool, state, toasts, remove, restore };
}

const when = new Date(2026, 11, 13, 21, 0, 0);

const rita: OfferedCertificate = {
  id: 'c1',
  name: 'Rita Card',
  issuer: 'Test CA',
  notBefore: '2026-01-01T00:00:00Z',
  notAfter: '2027-01-01T00:00:00Z',
  location: 'Work Card',
  reason: '',
};
const old: OfferedCertificate = { ...rita, id: 'c2', name: 'Old Card', reason: 'Expired on 2025-01-01.' };

/** The host's side of a card: PIN "1234"; `lockAfter` wrong PINs lock it. */
interface CardOptions {
  alwaysAuthenticate?: boolean;
  lockAfter?: number;
}

function fakeServices(passwords: string = 'right', card: CardOptions = {}, signatureBytes = 3000) {
  const opened: string[] = [];
  const closed: string[] = [];
  const keys: string[] = [];
  const closedKeys: string[] = [];
  const signaturePins: string[] = [];
  let wrongPins = 0;
  const prepared: SignatureFieldSpec[] = [];
  const signed: Array<{ token: string; name: string }> = [];
  let n = 0;
  const services: CertServices = {
    choosePath: vi.fn(async () => '/home/me/keys/work id.p12'),
    openIdentity: vi.fn(async (_path: string, password: string) => {
      if (password === 'broken') throw 'work id.p12 holds no private key, so it can\'t sign.';
      if (password !== passwords) throw "That password doesn't open work id.p12.";
      const token = `t${++n}`;
      opened.push(token);
      return { token, name: 'Ada Lovelace', notBefore: '', notAfter: '' };
    }),
    closeIdentity: vi.fn(async (token: string) => {
      closed.push(token);
    }),
    signatureSize: vi.fn(async () => signatureBytes),
    boxPicture: vi.fn(async (lines: readonly string[], picture?: string) => `box:${lines[0]}${picture ? `+${picture}` : ''}`),
    prepare: vi.fn(async (bytes: Uint8Array, spec: SignatureFieldSpec) => {
      prepared.push(spec);
      return new Uint8Array([...bytes, 9]);
    }),
    saveSigned: vi.fn(async (bytes: Promise<Uint8Array>, token: string, name: string) => {
      await bytes;
      signed.push({ token, name });
      return `/out/${name}`;
    }),
    now: () => when,
    listCertificates: vi.fn(async () => ({ certificates: [rita, old], emptyReaders: ['Reader 0'], failures: ['The card driver x couldn\'t be loaded.'] })),
    openTokenKey: vi.fn(async (id: string) => {
      const key = `k${++n}`;
      keys.push(key);
      expect(id).toBe('c1');
      return { key, label: 'Work Card', pinPad: false, needsPin: true };
    }),
    tokenLogin: vi.fn(async (key: string, pin: string) => {
      if (card.lockAfter !== undefined && wrongPins >= card.lockAfter) throw 'The card is locked: too many wrong PINs.';
      if (pin !== '1234') {
        wrongPins++;
        if (card.lockAfter !== undefined && wrongPins >= card.lockAfter) throw 'The card is locked: too many wrong PINs.';
        throw card.lockAfter !== undefined && wrongPins === card.lockAfter - 1
          ? "That PIN wasn't accepted. Careful: one try left before the card locks."
          : "That PIN wasn't accepted.";
      }
      const token = `i${key}`;
      opened.push(token);
      return { identity: token, name: 'Rita Card', notBefore: '', notAfter: '', alwaysAuthenticate: card.alwaysAuthenticate ?? false };
    }),
    tokenSignaturePin: vi.fn(async (_key: string, pin: string) => {
      signaturePins.push(pin);
    }),
    closeTokenKey: vi.fn(async (key: string) => {
      closedKeys.push(key);
    }),
  };
  return { services, opened, closed, prepared, signed, keys, closedKeys, signaturePins };
}

/** Answers each password prompt in turn as it shows; returns the prompts' errors. */
function answering(session: CertSession, answers: Array<string | null>, titles: string[] = []) {
  const errors: string[] = [];
  let shown: unknown = null;
  session.subscribe(() => {
    const prompt = session.prompt;
    // A prompt is answered once, however many changes it sees.
    if (!prompt || prompt === shown) return;
    shown = prompt;
    errors.push(prompt.error);
    titles.push(`${prompt.pin ? 'PIN' : 'Password'} for ${prompt.fileName}`);
    const next = answers.shift();
    queueMicrotask(() => session.answerPrompt(next === undefined ? null : next));
  });
  return errors;
}

const page = { width: 600, height: 800 };

describe('opening a certificate', () => {
  it('asks again after a wrong password, then arms the placement', async () => {
    const { tool, toasts } = fakeTool();
    const f = fakeServices();
    const session = new CertSession(tool, f.services);
    const errors = answering(session, ['guess', 'right']);
    await session.chooseFile();
    expect(errors).toEqual(['', "That password doesn't open work id.p12."]);
    expect(session.armed).toBe(true);
    expect(session.prompt).toBeNull();
    expect(toasts).toEqual([[PLACE_HINT, false]]);
  });

  it.each([
    ['a file that cannot sign', ['broken'], "work id.p12 holds no private key, so it can't sign."],
    ['a cancelled prompt', [null], null],
  ])('leaves everything as it was for %s', async (_what, answers, message) => {
    const { tool, toasts, state } = fakeTool();
    const f = fakeServices();
    const session = new CertSession(tool, f.services);
    answering(session, answers);
    await session.chooseFile();
    expect(session.armed).toBe(false);
    expect(state.items).toEqual([]);
    expect(toasts).toEqual(message ? [[message, true]] : []);
  });
});

describe('placing and saving', () => {
  async function placed(options: { mode?: Mode; signatureBytes?: number } = {}) {
    const t = fakeTool();
    const f = fakeServices('right', {}, options.signatureBytes);
    const session = new CertSession(t.tool, f.services);
    const answers: Array<string | null> = ['right'];
    answering(session, answers);
    await session.chooseFile();
    if (options.mode) t.state.mode = options.mode;
    expect(session.takePress(1, 300, 400, page)).toBe(true);
    return { ...t, ...f, session, answers };
  }

  it('places the box centred on the click, selected, once', async () => {
    const { state, session } = await placed();
    const [item] = state.items;
    expect(item).toMatchObject({ page: 1, kind: 'image', x: 300 - BOX_WIDTH / 2, y: 400 - BOX_HEIGHT / 2, w: BOX_WIDTH, h: BOX_HEIGHT });
    expect(item).toMatchObject({ src: 'box:Digitally signed by Ada Lovelace' });
    expect(state.selection).toBe(item!.id);
    expect(session.armed).toBe(false);
    expect(session.takePress(1, 10, 10, page)).toBe(false);
  });

  it('shows the armed library signature beside the lines, and saves it', async () => {
    const sig = { id: 's1', src: 'data:image/png;base64,AAAA', w: 10, h: 5 };
    const { state, session, prepared } = await placed({ mode: { kind: 'image', sig } });
    await vi.waitFor(() => expect(state.items[0]).toMatchObject({ src: `box:Digitally signed by Ada Lovelace+${sig.src}` }));
    expect(state.mode).toEqual({ kind: 'select' });
    await session.pending(state.items)!.save(new Uint8Array([1]), 'a-signed.pdf');
    expect(prepared[0]!.picture).toEqual(new Uint8Array([0, 0, 0]));
  });

  it('shows the time of signing on screen once signed, as the saved box has it, without making the tab unsaved', async () => {
    const { state, session, services, prepared, tool } = await placed();
    const later = new Date(2026, 11, 13, 21, 7, 30);
    services.now = () => later;
    const changes = vi.spyOn(tool, 'changeItems');
    await session.pending(state.items)!.save(new Uint8Array([1]), 'a-signed.pdf');
    expect(prepared[0]!.lines).toEqual(signatureLines('Ada Lovelace', later));
    // The picture on screen is drawn again from the very lines the file got.
    await vi.waitFor(() => expect(services.boxPicture).toHaveBeenLastCalledWith(signatureLines('Ada Lovelace', later), undefined));
    expect(changes).not.toHaveBeenCalled();
  });

  it('draws the box it would place while armed, and nothing once placed', async () => {
    const t = fakeTool();
    const session = new CertSession(t.tool, fakeServices().services);
    answering(session, ['right']);
    expect(session.preview(0, 300, 400, page)).toBeNull();
    await session.chooseFile();
    expect(session.preview(0, 300, 400, page)).toMatchObject({ kind: 'image', x: 210, y: 373, w: BOX_WIDTH, h: BOX_HEIGHT, src: 'box:Digitally signed by Ada Lovelace' });
    session.takePress(0, 300, 400, page);
    expect(session.preview(0, 300, 400, page)).toBeNull();
  });

  it('refuses a second certificate signature while one is placed', async () => {
    const { session, toasts, services } = await placed();
    await session.start();
    expect(toasts.at(-1)).toEqual([ALREADY_SIGNING, true]);
    expect(services.choosePath).toHaveBeenCalledTimes(1);
  });

  it('signs with the held identity, leaving the box out of the drawing', async () => {
    const { state, session, prepared, signed, closed } = await placed();
    const other: OverlayItem = { id: 'x', page: 0, kind: 'image', src: '', w: 1, h: 1, x: 0, y: 0 };
    const items = [...state.items, other];
    const pending = session.pending(items)!;
    expect(pending.items).toEqual([other]);
    expect(await pending.save(new Uint8Array([1, 2]), 'a-signed.pdf', '/docs/a.pdf')).toBe('/out/a-signed.pdf');
    expect(signed).toEqual([{ token: 't1', name: 'a-signed.pdf' }]);
    const spec = prepared[0]!;
    expect(spec).toMatchObject({ page: 1, width: BOX_WIDTH, height: BOX_HEIGHT, signer: 'Ada Lovelace', date: when, lines: signatureLines('Ada Lovelace', when) });
    // A page of 600 × 800 points shown upright: the box's top edge is 400 - 27 from the top.
    expect(spec.rectFor({ box: [0, 0, 600, 800], rotation: 0 })).toEqual([210, 800 - 427, 390, 800 - 373]);
    // The identity served that save alone.
    expect(closed).toContain('t1');
  });

  it.each([
    [3000, 16384],
    [40_000, 52 * 1024],
  ])('gives a signature measured at %i bytes %i bytes of room, timestamp included', async (measured, room) => {
    const { session, state, prepared } = await placed({ signatureBytes: measured });
    await session.pending(state.items)!.save(new Uint8Array([1]), 'a-signed.pdf');
    expect(prepared[0]!.room).toBe(room);
  });

  it('says a signature too large for a PDF before the save dialog, and writes nothing', async () => {
    const { session, state, prepared, signed, services, closed } = await placed({ signatureBytes: 2_000_000 });
    await expect(session.pending(state.items)!.save(new Uint8Array([1]), 'a-signed.pdf')).rejects.toThrow("This certificate's signature is too large to place in a PDF (1953 KB with its chain).");
    expect(services.saveSigned).not.toHaveBeenCalled();
    expect(prepared).toEqual([]);
    expect(signed).toEqual([]);
    expect(closed).toContain('t1');
  });

  it('asks for the password again at the next save, saying why, and a cancel writes nothing', async () => {
    const { state, session, answers, opened, signed, prepared } = await placed();
    const whys: Array<string | undefined> = [];
    session.subscribe(() => {
      if (session.prompt && whys[whys.length - 1] !== session.prompt.why) whys.push(session.prompt.why);
    });
    await session.pending(state.items)!.save(new Uint8Array([1]), 'a-signed.pdf');
    answers.push(null);
    expect(await session.pending(state.items)!.save(new Uint8Array([1]), 'a-signed.pdf')).toBeNull();
    expect(prepared).toHaveLength(1);
    answers.push('guess', 'right');
    await session.pending(state.items)!.save(new Uint8Array([1]), 'a-signed.pdf');
    expect(opened).toEqual(['t1', 't2']);
    expect(signed.map((s) => s.token)).toEqual(['t1', 't2']);
    // The first signature's password was asked when the file was chosen, with nothing to explain.
    expect(whys).toEqual([
      `The document was signed when it was saved as a-signed.pdf. Saving again signs it anew, and each signature needs the certificate's password: it is never kept.`,
    ]);
  });

  it('lets the identity go when the box is deleted, and signs anew after an undo', async () => {
    const { state, session, closed, remove, restore, answers, signed } = await placed();
    remove();
    expect(closed).toEqual(['t1']);
    expect(session.pending(state.items)).toBeNull();
    restore();
    answers.push('right');
    await session.pending(state.items)!.save(new Uint8Array([1]), 'a-signed.pdf');
    expect(signed.map((s) => s.token)).toEqual(['t2']);
  });

  it('lets go of everything when the tab closes', async () => {
    const { session, closed, state } = await placed();
    session.dispose();
    expect(closed).toEqual(['t1']);
    expect(session.pending(state.items)).toBeNull();
  });
});

describe('the chooser and cards', () => {
  async function chosen(card: CardOptions = {}, answers: Array<string | null> = []) {
    const t = fakeTool();
    const f = fakeServices('right', card);
    const session = new CertSession(t.tool, f.services);
    const titles: string[] = [];
    const errors = answering(session, answers, titles);
    await session.start();
    return { ...t, ...f, session, answers, errors, titles };
  }

  it('lists what the cards and the store hold, and places a card certificate without asking its PIN yet', async () => {
    const { session, services, toasts } = await chosen();
    expect(session.chooser).toMatchObject({ loading: false, certificates: [rita, old], emptyReaders: ['Reader 0'], error: '' });
    await session.chooseOffered(old);
    expect(session.chooser).not.toBeNull();
    await session.chooseOffered(rita);
    expect(session.chooser).toBeNull();
    expect(session.armed).toBe(true);
    expect(toasts).toEqual([[PLACE_HINT, false]]);
    expect(services.openTokenKey).not.toHaveBeenCalled();
    expect(session.prompt).toBeNull();
  });

  it('keeps the chooser up with "From a file…" when listing fails, and drops a stale answer', async () => {
    const { session, services } = await chosen();
    vi.mocked(services.listCertificates).mockRejectedValueOnce('no drivers');
    await session.lookAgain();
    expect(session.chooser).toMatchObject({ loading: false, certificates: [], error: 'no drivers' });
    let release: () => void = () => {};
    vi.mocked(services.listCertificates).mockImplementationOnce(
      () => new Promise((resolve) => (release = () => resolve({ certificates: [rita], emptyReaders: [], failures: [] }))),
    );
    const late = session.lookAgain();
    session.closeChooser();
    release();
    await late;
    expect(session.chooser).toBeNull();
  });

  it('asks the PIN at the save, again after a wrong one, signs and closes the card session', async () => {
    const { session, state, answers, errors, titles, signed, closed, closedKeys } = await chosen({}, []);
    await session.chooseOffered(rita);
    session.takePress(0, 100, 100, page);
    answers.push('0000', '1234');
    expect(await session.pending(state.items)!.save(new Uint8Array([1]), 'a-signed.pdf')).toBe('/out/a-signed.pdf');
    expect(titles).toEqual(['PIN for Work Card', 'PIN for Work Card']);
    expect(errors).toEqual(['', "That PIN wasn't accepted."]);
    expect(signed).toEqual([{ token: 'ik1', name: 'a-signed.pdf' }]);
    await vi.waitFor(() => expect(closedKeys).toEqual(['k1']));
    expect(closed).toContain('ik1');
  });

  it('asks once more for a key that wants the PIN at each signature', async () => {
    const { session, state, answers, signaturePins, signed } = await chosen({ alwaysAuthenticate: true });
    await session.chooseOffered(rita);
    session.takePress(0, 100, 100, page);
    answers.push('1234', '1234');
    await session.pending(state.items)!.save(new Uint8Array([1]), 'a-signed.pdf');
    expect(signaturePins).toEqual(['1234']);
    expect(signed).toHaveLength(1);
  });

  it('shows the reader\'s own PIN entry while the card waits for it', async () => {
    const { session, state, services, signed } = await chosen();
    let typedOnPad: () => void = () => {};
    vi.mocked(services.openTokenKey).mockResolvedValueOnce({ key: 'k9', label: 'Pad Card', pinPad: true, needsPin: true });
    vi.mocked(services.tokenLogin).mockImplementationOnce(
      (_key, pin) =>
        new Promise((resolve) => {
          expect(pin).toBe('');
          typedOnPad = () => resolve({ identity: 'ik9', name: 'Rita Card', notBefore: '', notAfter: '', alwaysAuthenticate: false });
        }),
    );
    await session.chooseOffered(rita);
    session.takePress(0, 100, 100, page);
    const saving = session.pending(state.items)!.save(new Uint8Array([1]), 'a-signed.pdf');
    await vi.waitFor(() => expect(session.prompt).toEqual({ fileName: 'Pad Card', error: '', pin: true, pinPad: true }));
    typedOnPad();
    expect(await saving).toBe('/out/a-signed.pdf');
    expect(session.prompt).toBeNull();
    expect(signed).toEqual([{ token: 'ik9', name: 'a-signed.pdf' }]);
  });

  it.each([
    ['a locked card', { lockAfter: 2 }, ['0000', '0000'], 'The card is locked: too many wrong PINs.'],
    ['a cancelled PIN', {}, [null], null],
    ['a cancelled signature PIN', { alwaysAuthenticate: true }, ['1234', null], null],
  ] as const)('writes nothing and closes everything after %s', async (_what, card, pins, message) => {
    const { session, state, answers, errors, prepared, closedKeys, closed, opened } = await chosen(card);
    await session.chooseOffered(rita);
    session.takePress(0, 100, 100, page);
    answers.push(...pins);
    const saving = session.pending(state.items)!.save(new Uint8Array([1]), 'a-signed.pdf');
    if (message) await expect(saving).rejects.toThrow(message);
    else expect(await saving).toBeNull();
    expect(prepared).toEqual([]);
    await vi.waitFor(() => expect(closedKeys).toEqual(['k1']));
    for (const identity of opened) expect(closed).toContain(identity);
    if ('lockAfter' in card) expect(errors).toEqual(['', "That PIN wasn't accepted. Careful: one try left before the card locks."]);
  });
});

describe('values', () => {
  it.each([
    ['in the middle', 300, 400, 210, 373],
    ['past the top-left corner', 5, 5, 0, 0],
    ['past the bottom-right corner', 598, 799, 600 - BOX_WIDTH, 800 - BOX_HEIGHT],
  ])('keeps the box on the page when placed %s', (_what, x, y, left, top) => {
    expect(certBoxItem(0, x, y, page, 'src')).toMatchObject({ x: left, y: top });
  });

  it('maps the box to user space on turned pages', () => {
    const item = { x: 10, y: 20, w: 180, h: 54 };
    // A 90° page whose box is 800 wide and 600 tall shown as 600 × 800.
    const turned = (x: number, y: number): [number, number] => [y, x];
    expect(userSpaceRect(turned, item)).toEqual([20, 10, 74, 190]);
  });

  it('writes the local time with its offset', () => {
    const text = localDateTime(new Date(2026, 0, 2, 3, 4, 5));
    expect(text).toMatch(/^2026-01-02 03:04:05 [+-]\d{2}:\d{2}$/);
  });
});

describe('timestamps and validation data', () => {
  async function signing(
    settings: { tsa: string; ltv: boolean },
    outcome?: { certifiedNoChanges: boolean; failures: { name: string; reason: string }[]; documentTimestampFailure?: string } | Error,
    goOnWithout = true,
  ) {
    const t = fakeTool();
    const busy: string[] = [];
    (t.tool as { setBusy?: (label: string) => void }).setBusy = (label) => busy.push(label);
    const f = fakeServices();
    const saved: Array<{ tsa: string; ltv: boolean }> = [];
    f.services.loadSettings = () => settings;
    f.services.saveSettings = (s) => saved.push(s);
    f.services.askWithoutTimestamp = vi.fn(async () => goOnWithout);
    f.services.addValidationData = vi.fn(async () => {
      if (outcome instanceof Error) throw outcome;
      return outcome ?? { certifiedNoChanges: false, failures: [] };
    });
    // The host's side: the dialog, then signing (and the timestamp server failing once).
    f.services.saveSigned = vi.fn(async (bytes, _token, name, _path, options) => {
      await bytes;
      options?.signing();
      if (options?.tsa === 'http://down.example/' && !(await options.withoutTimestamp(options.tsa, 'no answer within 15 s'))) return null;
      return `/out/${name}`;
    });
    const session = new CertSession(t.tool, f.services);
    answering(session, ['right']);
    await session.chooseFile();
    session.takePress(0, 300, 400, page);
    const pending = session.pending(t.state.items)!;
    const path = await pending.save(new Uint8Array([1]), 'a-signed.pdf');
    return { ...f, session, busy, saved, path, notice: pending.notice?.() ?? '' };
  }

  it('are remembered as the chooser changes them', async () => {
    const { session, saved } = await signing({ tsa: '', ltv: false });
    expect(session.settings).toEqual({ tsa: '', ltv: false });
    session.setSettings({ tsa: ' http://tsa.example/ ', ltv: true });
    expect(session.settings).toEqual({ tsa: 'http://tsa.example/', ltv: true });
    expect(saved).toEqual([{ tsa: 'http://tsa.example/', ltv: true }]);
  });

  it('timestamp with the server set, saying so while the host works, and add nothing more without validation data', async () => {
    const { services, busy, path, notice } = await signing({ tsa: 'http://tsa.example/', ltv: false });
    expect(path).toBe('/out/a-signed.pdf');
    expect(vi.mocked(services.saveSigned).mock.calls[0]![4]).toMatchObject({ tsa: 'http://tsa.example/' });
    expect(busy).toEqual(['Timestamping…']);
    expect(services.addValidationData).not.toHaveBeenCalled();
    expect(notice).toBe('');
  });

  it('ask before signing without a timestamp when the server fails; no writes nothing and adds nothing', async () => {
    const yes = await signing({ tsa: 'http://down.example/', ltv: true });
    expect(yes.services.askWithoutTimestamp).toHaveBeenCalledWith('http://down.example/', 'no answer within 15 s');
    expect(yes.path).toBe('/out/a-signed.pdf');

    const no = await signing({ tsa: 'http://down.example/', ltv: true }, undefined, false);
    expect(no.path).toBeNull();
    expect(no.services.addValidationData).not.toHaveBeenCalled();
  });

  it.each([
    ['nothing missing', { certifiedNoChanges: false, failures: [] }, ''],
    [
      'a revoked signer',
      { certifiedNoChanges: false, failures: [{ name: 'Ada Lovelace', reason: 'revoked on 2026-01-01' }] },
      'Saved without validation data for Ada Lovelace: revoked on 2026-01-01.',
    ],
    [
      'a certification allowing no changes',
      { certifiedNoChanges: true, failures: [] },
      'Saved without validation data: the document is certified with no changes allowed, so nothing more can be added to it.',
    ],
    [
      'a document timestamp the server refused',
      { certifiedNoChanges: false, failures: [], documentTimestampFailure: 'The timestamp server http://tsa.example/ couldn\'t seal the file: the server answered HTTP 503.' },
      "Saved without a document timestamp: The timestamp server http://tsa.example/ couldn't seal the file: the server answered HTTP 503.",
    ],
    ['a failed update', new Error('The signed file can\'t take its validation data: broken.'), "Saved without validation data: The signed file can't take its validation data: broken."],
  ])('add validation data after signing and tell what is missing: %s', async (_name, outcome, notice) => {
    const result = await signing({ tsa: 'http://tsa.example/', ltv: true }, outcome);
    expect(result.services.addValidationData).toHaveBeenCalledWith('/out/a-signed.pdf', 'http://tsa.example/');
    expect(result.busy).toEqual(['Timestamping…', 'Adding validation data…']);
    expect(result.path).toBe('/out/a-signed.pdf');
    expect(result.notice).toBe(notice);
  });
});
