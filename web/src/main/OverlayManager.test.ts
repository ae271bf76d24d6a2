import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeShell } from '../testing/fakeShell';
import { parseOverlayQuery } from '../overlay/overlayQuery';
import { OverlayManager, translationOverlayOptions } from './OverlayManager';

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

function setUp() {
  const shell = new FakeShell('main').install();
  const onDestroyTranslation = vi.fn();
  const onDestroyTranscription = vi.fn();
  const manager = new OverlayManager({ onDestroyTranslation, onDestroyTranscription });
  const created = () => shell.argsOf('webview|create_webview_window').map((a) => (a.options as { label: string }).label);
  const destroyed = () => shell.argsOf('window|destroy').map((a) => a.label);
  const closeListeners = () =>
    shell.listeners.filter((l) => l.event === 'vessa://close-requested').map((l) => (l.target as { label: string }).label);
  // The user's close: the shell raises the window's close request.
  const userCloses = async (label: string) => {
    shell.deliver('vessa://close-requested', null, label);
    await flush();
  };
  return { shell, manager, onDestroyTranslation, onDestroyTranscription, created, destroyed, closeListeners, userCloses };
}

afterEach(() => {
  delete window.__VESSA_INTERNALS__;
});

describe('OverlayManager', () => {
  it('makes each kind of overlay as a window whose page shows that kind, and listens to each close request', async () => {
    const { shell, manager, closeListeners } = setUp();
    manager.updateLanguages([{ code: 'en', name: 'English' }]);
    manager.setShowTranscriptionOverlay(true);
    await flush();
    // What each window's page makes of its address, beside the title the desktop shows; how the
    // windows look and stack is checked on the real program.
    const made = shell.argsOf('webview|create_webview_window').map(({ options }) => {
      const { label, url, title } = options as { label: string; url: string; title: string };
      return [label, title, parseOverlayQuery(new URL(url, 'vessa://localhost/').search)?.configuration];
    });
    expect(made).toEqual([
      ['overlay:translation-en', 'Translation - English', { type: 'translation', language: 'en' }],
      ['overlay:transcription', 'Speaker Transcription', { type: 'transcription' }],
    ]);
    expect(closeListeners()).toEqual(['overlay:translation-en', 'overlay:transcription']);
  });

  it.each(['en', 'zh-Hant', 'xx"><img src=x onerror=alert(1)>&overlay-type=transcription#', 'a b+c%41&language=ko'])(
    'gives the overlay for %j an address that names that code and nothing else',
    (code) => {
      const address = new URL(translationOverlayOptions(code, 'N').url ?? '', 'vessa://localhost/');
      expect([...address.searchParams.keys()]).toEqual(['overlay-type', 'language']);
      expect(address.hash).toBe('');
      expect(parseOverlayQuery(address.search)).toEqual({ configuration: { type: 'translation', language: code }, title: 'Translation - ' + code });
    },
  );

  it.each([
    { name: 'the same list twice', first: ['en', 'ko'], second: ['en', 'ko'], created: [], destroyed: [] },
    { name: 'a changed list', first: ['en', 'ko'], second: ['ko', 'ja'], created: ['ja'], destroyed: ['en'] },
    { name: 'an empty list', first: ['en', 'ko'], second: [], created: [], destroyed: ['en', 'ko'] },
    { name: 'a code twice', first: ['en', 'en'], second: ['en', 'de', 'de'], created: ['de'], destroyed: [] },
    // Codes that differ only in case name one language, and so one overlay.
    { name: 'a code in other cases', first: ['ko', 'KO', 'kO'], second: ['Ko', 'de', 'DE'], created: ['de'], destroyed: [], open: ['ko', 'de'] },
  ])('brings the translation overlays in line with $name', async ({ first, second, created, destroyed, open = second }) => {
    const t = setUp();
    const langs = (codes: string[]) => codes.map((code) => ({ code, name: code.toUpperCase() }));
    t.manager.updateLanguages(langs(first));
    await flush();
    const before = t.created().length;
    t.manager.updateLanguages(langs(second));
    await flush();
    expect(t.created().slice(before)).toEqual(created.map((c) => 'overlay:translation-' + c));
    expect(t.destroyed()).toEqual(destroyed.map((c) => 'overlay:translation-' + c));
    expect(new Set(t.closeListeners())).toEqual(new Set([...new Set(open)].map((c) => 'overlay:translation-' + c)));
    expect(t.onDestroyTranslation).not.toHaveBeenCalled();
  });

  it('keeps one speaker-caption overlay and destroys it on request without calling back', async () => {
    const t = setUp();
    t.manager.setShowTranscriptionOverlay(true);
    t.manager.setShowTranscriptionOverlay(true);
    await flush();
    expect(t.created()).toEqual(['overlay:transcription']);
    t.manager.setShowTranscriptionOverlay(false);
    t.manager.setShowTranscriptionOverlay(false);
    await flush();
    expect(t.destroyed()).toEqual(['overlay:transcription']);
    expect(t.closeListeners()).toEqual([]);
    expect(t.onDestroyTranscription).not.toHaveBeenCalled();
  });

  it('destroys an overlay the user closes and calls back once', async () => {
    const t = setUp();
    t.manager.updateLanguages([{ code: 'en', name: 'English' }, { code: 'ko', name: 'Korean' }]);
    t.manager.setShowTranscriptionOverlay(true);
    await flush();
    await t.userCloses('overlay:translation-ko');
    await t.userCloses('overlay:translation-ko');
    expect(t.destroyed()).toEqual(['overlay:translation-ko']);
    expect(t.onDestroyTranslation.mock.calls).toEqual([['ko']]);
    expect(t.closeListeners()).toEqual(['overlay:translation-en', 'overlay:transcription']);

    await t.userCloses('overlay:transcription');
    expect(t.onDestroyTranscription).toHaveBeenCalledTimes(1);
    // The entry is gone: asking again makes a new window.
    t.manager.updateLanguages([{ code: 'en', name: 'English' }, { code: 'ko', name: 'Korean' }]);
    t.manager.setShowTranscriptionOverlay(true);
    await flush();
    expect(t.created()).toEqual(['overlay:translation-en', 'overlay:translation-ko', 'overlay:transcription', 'overlay:translation-ko', 'overlay:transcription']);
  });

  it('forgets the close listener of an overlay it removed, so a new one for the same code reports once', async () => {
    const t = setUp();
    t.manager.updateLanguages([{ code: 'ko', name: 'Korean' }]);
    await flush();
    t.manager.updateLanguages([]);
    t.manager.updateLanguages([{ code: 'ko', name: 'Korean' }]);
    await flush();
    expect(t.closeListeners()).toEqual(['overlay:translation-ko']);
    await t.userCloses('overlay:translation-ko');
    expect(t.onDestroyTranslation.mock.calls).toEqual([['ko']]);
    expect(t.destroyed()).toEqual(['overlay:translation-ko', 'overlay:translation-ko']);
  });

  it('issues every destroy at close before awaiting any, then refuses new overlays', async () => {
    const t = setUp();
    t.manager.updateLanguages([{ code: 'en', name: 'English' }, { code: 'ko', name: 'Korean' }]);
    t.manager.setShowTranscriptionOverlay(true);
    await flush();
    const pending: (() => void)[] = [];
    const base = t.shell.handler;
    t.shell.handler = (cmd, args) =>
      cmd === 'window|destroy' ? new Promise<null>((resolve) => pending.push(() => resolve(null))) : base(cmd, args);

    let done = false;
    const closing = t.manager.onCloseRequested().then(() => (done = true));
    await flush();
    expect(t.destroyed()).toEqual(['overlay:transcription', 'overlay:translation-en', 'overlay:translation-ko']);
    expect(pending).toHaveLength(3);
    pending[0]();
    pending[1]();
    await flush();
    expect(done).toBe(false);
    pending[2]();
    await closing;

    t.manager.updateLanguages([{ code: 'ja', name: 'Japanese' }]);
    t.manager.setShowTranscriptionOverlay(true);
    t.manager.setShowTranscriptionOverlay(false);
    await t.manager.onCloseRequested();
    await t.userCloses('overlay:translation-en');
    expect(t.created()).toHaveLength(3);
    expect(t.destroyed()).toHaveLength(3);
    expect(t.onDestroyTranslation).not.toHaveBeenCalled();
  });

  it('fails the close when a destroy fails', async () => {
    const t = setUp();
    t.manager.updateLanguages([{ code: 'en', name: 'English' }]);
    await flush();
    t.shell.windows.delete('overlay:translation-en');
    await expect(t.manager.onCloseRequested()).rejects.toBe('window `overlay:translation-en` not found');
  });

  it('keeps the entry of a refused creation until a later call drops it', async () => {
    const t = setUp();
    t.shell.windows.set('overlay:translation-en', {});
    t.manager.updateLanguages([{ code: 'en', name: 'English' }]);
    t.manager.updateLanguages([{ code: 'en', name: 'English' }]);
    await flush();
    expect(t.created()).toEqual(['overlay:translation-en']);
    t.manager.updateLanguages([]);
    await flush();
    expect(t.destroyed()).toEqual(['overlay:translation-en']);
    expect(t.closeListeners()).toEqual([]);
  });
});
