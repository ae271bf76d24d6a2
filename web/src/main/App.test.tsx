import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PageRoot } from '../frame/startPage';
import { FakeInternals } from '../shell/fakeInternals';
import { App } from './App';

const OFFER = { rid: 7, currentVersion: '0.1.17', version: '0.1.18', date: null, body: 'Fixes', rawJson: {} };

let fake: FakeInternals;
let consoleError: { mock: { calls: unknown[][] }; mockRestore: () => void };

beforeEach(() => {
  fake = new FakeInternals('main').install();
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  consoleError.mockRestore();
  delete window.__VESSA_INTERNALS__;
});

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
    expect(await screen.findByRole('heading', { name: 'Parlando' })).toBeTruthy();
    expect(screen.queryByText(/update/i)).toBeNull();
    expect(fake.commands).toEqual(['updater|check']);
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
    expect(await screen.findByRole('heading', { name: 'Parlando' })).toBeTruthy();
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
    expect(screen.queryByRole('heading', { name: 'Parlando' })).toBeNull();
    expect(updateFailures()).toHaveLength(0);
  });
});
