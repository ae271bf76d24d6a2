import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PageRoot } from '../frame/startPage';
import { FakeInternals } from '../testing/fakeInternals';
import { FakeStores } from '../testing/fakeStores';
import { App } from './App';
import { AUTH_USERNAME, TOKEN_CREDENTIAL } from './AuthService';

const OFFER = { rid: 7, currentVersion: '0.1.17', version: '0.1.18', date: null, body: 'Fixes', rawJson: {} };

let fake: FakeInternals;
let consoleError: { mock: { calls: unknown[][] }; mockRestore: () => void };

beforeEach(() => {
  fake = new FakeInternals('main').install();
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(async () => {
  cleanup();
  // Listeners asked for before the page went away are dropped as their answers arrive.
  await new Promise((resolve) => setTimeout(resolve, 0));
  consoleError.mockRestore();
  delete window.__VESSA_INTERNALS__;
});

const signInPage = () => screen.findByRole('button', { name: 'Sign In' });
const mainScreen = () => screen.findByRole('button', { name: 'Start presentation' });
const drawApp = () =>
  render(
    <PageRoot>
      <App />
    </PageRoot>,
  );
const updateFailures = () => consoleError.mock.calls.filter(([first]) => first === 'Update check failed:');

describe('App update gate', () => {
  it('asks once, and with no update goes on to the page without a word about updates', async () => {
    let answer!: (value: null) => void;
    fake.answer('updater|check', () => new Promise((resolve) => (answer = resolve)));
    drawApp();
    expect(screen.getByText('Checking for updates...')).toBeTruthy();
    await act(async () => answer(null));
    expect(await signInPage()).toBeTruthy();
    expect(screen.queryByText(/update/i)).toBeNull();
    // Once through the gate the sign-in screen reads its own state; the updater is asked only once.
    expect(fake.commands.filter((cmd) => cmd.startsWith('updater|'))).toEqual(['updater|check']);
    expect(fake.argsOf('updater|check')).toEqual([{}]);
    expect(updateFailures()).toHaveLength(0);
  });

  it.each([
    { name: 'the check fails (feed unreachable)', failOn: 'updater|check' },
    { name: 'the download or installation fails', failOn: 'updater|download_and_install' },
    { name: 'the restart fails', failOn: 'process|restart' },
  ])('when $name, logs it and goes on to the page', async ({ failOn }) => {
    fake.answer('updater|check', () => OFFER).answer(failOn, () => {
      throw new Error('boom');
    });
    drawApp();
    expect(await signInPage()).toBeTruthy();
    expect(updateFailures()).toHaveLength(1);
    expect(updateFailures()[0][1]).toEqual(new Error('boom'));
  });

  it('installs an offered update with progress, restarts, and keeps the update screen', async () => {
    let installed!: () => void;
    fake
      .answer('updater|check', () => OFFER)
      .answer('updater|download_and_install', () => new Promise<null>((resolve) => (installed = () => resolve(null))));
    const { container } = drawApp();
    expect(await screen.findByText('Downloading update 0.1.18')).toBeTruthy();
    const [args] = fake.argsOf('updater|download_and_install');
    expect(args.rid).toBe(7);
    const channel = (args.onEvent as { id: number }).id;
    // No bar before the start has given the size.
    expect(container.querySelector('.update-bar')).toBeNull();

    act(() => {
      fake.run(channel, { event: 'Started', data: { contentLength: 2048 } });
      fake.run(channel, { event: 'Progress', data: { chunkLength: 256 } });
      fake.run(channel, { event: 'Progress', data: { chunkLength: 256 } });
    });
    expect(screen.getByText('25%')).toBeTruthy();
    expect(container.querySelector<HTMLElement>('.update-bar-fill')?.style.width).toBe('25%');
    act(() => {
      fake.run(channel, { event: 'Progress', data: { chunkLength: 1536 } });
      fake.run(channel, { event: 'Finished' });
    });
    expect(screen.getByText('100%')).toBeTruthy();

    await act(async () => installed());
    await waitFor(() => expect(fake.commands).toEqual(['updater|check', 'updater|download_and_install', 'process|restart']));
    // The program ends now; the page does not go on.
    expect(screen.getByText('Downloading update 0.1.18')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Sign In' })).toBeNull();
    expect(fake.commands.some((cmd) => cmd.startsWith('credentials|'))).toBe(false);
    expect(updateFailures()).toHaveLength(0);
  });
});

describe('App sign-in gate', () => {
  let stores: FakeStores;
  beforeEach(() => {
    fake.handler = () => null;
    stores = new FakeStores(fake);
    // The main screen asks the backend for its languages and share link: nobody answers here.
    vi.stubGlobal('fetch', vi.fn(async () => new Response('{}', { status: 503 })));
  });
  afterEach(() => vi.unstubAllGlobals());

  const signedIn = (username: unknown) => {
    stores.credentials.set(TOKEN_CREDENTIAL, 'header.payload.sig');
    stores.seed('auth.json', { [AUTH_USERNAME]: username });
  };

  it('shows "Loading..." while the token is read, then the signed-in page; logout returns to the sign-in page', async () => {
    signedIn('ann@example.com');
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const answer = fake.handler;
    fake.handler = async (cmd, args) => {
      if (cmd === 'credentials|read') await gate;
      return answer(cmd, args);
    };
    drawApp();
    expect(await screen.findByText('Loading...')).toBeTruthy();
    await act(async () => release());
    expect(await mainScreen()).toBeTruthy();
    expect(document.querySelector('.translator-badge')?.textContent).toBe('ANN');

    fireEvent.click(screen.getByRole('button', { name: 'Logout' }));
    expect(await signInPage()).toBeTruthy();
    expect(stores.credentials.has(TOKEN_CREDENTIAL)).toBe(false);
    expect(stores.file('auth.json')).toEqual({});
    // Signing out asks the update feed nothing more.
    expect(fake.commands.filter((cmd) => /^(updater|process)\|/.test(cmd))).toEqual(['updater|check']);
  });

  it.each([
    ['no token', () => stores.seed('auth.json', { [AUTH_USERNAME]: 'ann' })],
    ['a token without a user name', () => signedIn('')],
    ['a token with a user name that is no text', () => signedIn(42)],
  ])('with %s, shows the sign-in page', async (_name, prepare) => {
    prepare();
    drawApp();
    expect(await signInPage()).toBeTruthy();
    expect(document.querySelector('.translator-shell')).toBeNull();
  });

  it('reads the sign-in again after a successful sign-in and shows the signed-in page', async () => {
    const exp = Math.floor(Date.now() / 1000) + 3600;
    const jwt = `e30.${btoa(JSON.stringify({ exp }))}.sig`;
    vi.stubGlobal('fetch', vi.fn(async () => new Response(JSON.stringify({ jwt }), { status: 200 })));
    drawApp();
    await signInPage();
    fireEvent.change(screen.getByLabelText('Email address'), { target: { value: 'ann@example.com' } });
    fireEvent.change(screen.getByLabelText('Password'), { target: { value: 'secret' } });
    fireEvent.click(screen.getByRole('button', { name: 'Sign In' }));
    expect(await mainScreen()).toBeTruthy();
    expect(stores.credentials.get(TOKEN_CREDENTIAL)).toBe(jwt);
    expect(document.body.textContent).not.toContain(jwt);
  });
});
