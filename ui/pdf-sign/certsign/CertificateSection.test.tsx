// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import type { ToolController } from '../controller';
import { CertificateSection } from './CertificateSection';
import { createCertSign } from './real';
import type { CertServices } from './session';

let host: HTMLDivElement | null = null;

afterEach(() => {
  if (host) render(null, host);
  host?.remove();
  host = null;
});

async function settle() {
  for (let i = 0; i < 3; i++) {
    await act(async () => {
      await new Promise((r) => setTimeout(r, 0));
    });
  }
}

function setup(available: boolean) {
  const passwords: string[] = [];
  const services = {
    choosePath: vi.fn(async () => '/keys/me.p12'),
    openIdentity: vi.fn(async (_path: string, password: string) => {
      passwords.push(password);
      throw "That password doesn't open me.p12.";
    }),
    closeIdentity: vi.fn(async () => {}),
    listCertificates: vi.fn(async () => ({
      certificates: [
        { id: 'a', name: 'Rita Card', issuer: 'Test CA', notBefore: '2026-01-01T00:00:00Z', notAfter: '2027-01-01T00:00:00Z', location: 'Work Card', reason: '' },
        { id: 'b', name: 'Old Card', issuer: 'Test CA', notBefore: '2020-01-01T00:00:00Z', notAfter: '2021-01-01T00:00:00Z', location: "This computer's certificate store", reason: 'Expired on 2021-01-01.' },
      ],
      emptyReaders: ['Reader 0'],
      failures: ["The card driver vendor couldn't be loaded."],
    })),
  } as unknown as CertServices;
  const tool = {
    state: { document: {}, items: [], mode: { kind: 'select' } },
    subscribe: () => () => {},
    showToast: vi.fn(),
  } as unknown as ToolController;
  host = document.createElement('div');
  document.body.append(host);
  render(<CertificateSection tool={tool} certSign={createCertSign(services, available)} />, host);
  return { services, passwords, tool };
}

function press(key: string): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
  document.querySelector('.certpw')!.dispatchEvent(event);
  return event;
}

describe('CertificateSection', () => {
  it('is not there without the host', () => {
    setup(false);
    expect(document.querySelector('.certsign')).toBeNull();
  });

  it('asks for the password in a masked field, again after a wrong one, and keeps its keys to itself', async () => {
    const { passwords, services } = setup(true);
    const tool = vi.fn();
    window.addEventListener('keydown', tool);
    try {
      await settle();
      (document.querySelector('button.certsign') as HTMLButtonElement).click();
      await settle();
      // The chooser: the card's certificate, the store's expired one greyed with its reason,
      // the empty reader, the driver that failed, and the file.
      const rows = [...document.querySelectorAll<HTMLButtonElement>('.certchoose button.certrow')];
      expect(rows.map((row) => row.disabled)).toEqual([false, true, false]);
      expect(rows[0]!.textContent).toContain('Rita Card');
      expect(rows[0]!.textContent).toContain('Issued by Test CA');
      expect(rows[0]!.textContent).toContain('Valid 2026-01-01 to 2027-01-01');
      expect(rows[0]!.textContent).toContain('Work Card');
      expect(rows[1]!.textContent).toContain('Expired on 2021-01-01.');
      expect(rows[2]!.classList.contains('certfile')).toBe(true);
      expect(rows[2]!.textContent).toContain('From a file…');
      const chooser = document.querySelector('.certchoose')!.textContent;
      expect(chooser).toContain('Insert your card');
      expect(chooser).toContain('Look again');
      expect(chooser).toContain("The card driver vendor couldn't be loaded.");
      rows[2]!.click();
      await settle();
      expect(document.querySelector('.certchoose')).toBeNull();
      const field = document.querySelector('input.certpw') as HTMLInputElement;
      expect(field.type).toBe('password');
      expect(document.activeElement).toBe(field);
      expect(document.querySelector('.certdlg')!.textContent).toContain('me.p12');

      field.value = 'guess';
      await act(async () => {
        press('Enter');
      });
      await settle();
      expect(passwords).toEqual(['guess']);
      // Emptied as it was handed on, and asked again with the reason.
      expect((document.querySelector('input.certpw') as HTMLInputElement).value).toBe('');
      expect(document.querySelector('.certerr')!.textContent).toBe("That password doesn't open me.p12.");

      await act(async () => {
        press('Escape');
      });
      await settle();
      expect(document.querySelector('.certdlg')).toBeNull();
      expect(services.openIdentity).toHaveBeenCalledTimes(1);
      expect(tool).not.toHaveBeenCalled();
    } finally {
      window.removeEventListener('keydown', tool);
    }
  });

  it('offers the timestamp server and validation data in the chooser, remembered as they change', async () => {
    const { services } = setup(true);
    const saved: unknown[] = [];
    services.loadSettings = () => ({ tsa: '', ltv: false });
    services.saveSettings = (settings) => saved.push(settings);
    await settle();
    (document.querySelector('button.certsign') as HTMLButtonElement).click();
    await settle();
    await vi.waitFor(() => expect(document.querySelector('.certchoose input.tsa')).not.toBeNull());
    const tsa = document.querySelector('.certchoose input.tsa') as HTMLInputElement;
    const ltv = document.querySelector('.certchoose input.ltv') as HTMLInputElement;
    expect([tsa.value, ltv.checked]).toEqual(['', false]);
    await act(async () => {
      tsa.value = 'ftp://tsa.example/';
      tsa.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect(document.querySelector('.certchoose .certtsaerr')!.textContent).toBe('The timestamp server must be an http:// or https:// address.');
    await act(async () => {
      tsa.value = ' http://tsa.example/ ';
      tsa.dispatchEvent(new Event('input', { bubbles: true }));
      // Before the chooser draws again: the box keeps the address just given.
      ltv.click();
    });
    expect(saved.at(-1)).toEqual({ tsa: 'http://tsa.example/', ltv: true });
    expect(document.querySelector('.certchoose .certtsaerr')).toBeNull();
  });
});
