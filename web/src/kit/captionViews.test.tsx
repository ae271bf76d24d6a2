import { render } from '@testing-library/react';
import { useEffect } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BUBBLE_KEYFRAMES } from './captionLook';
import { ConnectionStatusBanner } from './ConnectionStatusBanner';
import { SegmentList } from './SegmentList';
import { SegmentListBody } from './SegmentListBody';
import { SpeechBubble } from './SpeechBubble';
import { computeChangeSignature, EMPTY_SIGNATURE } from './changeSignature';
import type { CaptionSegment, ConnectionStatus } from './types';

const record = (id: string, fields: Partial<CaptionSegment> = {}): CaptionSegment => ({
  id,
  speaker_id: 'unknown',
  text: '',
  timestamp: 1000,
  duration: 0,
  avatar_seed: 'unknown',
  status: 'complete',
  ...fields,
});

const bubbleOf = (container: HTMLElement) => container.querySelector<HTMLElement>('.speech-bubble-geometry')!;
const boxOf = (container: HTMLElement) => bubbleOf(container).firstElementChild as HTMLElement;

describe('ConnectionStatusBanner', () => {
  it.each<[ConnectionStatus, string]>([
    [{ state: 'connecting' }, 'Connecting to server...'],
    [{ state: 'connecting', error: 'old', reconnectCountdown: 2 }, 'Connecting to server...'],
    [{ state: 'disconnected', reconnectCountdown: 3 }, 'Reconnecting in 3 seconds...'],
    [{ state: 'disconnected', reconnectCountdown: 1 }, 'Reconnecting in 1 second...'],
    [{ state: 'disconnected', reconnectCountdown: 0 }, 'Disconnected from server'],
    [{ state: 'disconnected', error: 'old' }, 'Disconnected from server'],
    [{ state: 'error', error: 'Server rejected connection' }, 'Server rejected connection'],
    [{ state: 'error', reconnectCountdown: 2 }, 'Connection error - Retrying in 2 seconds...'],
    [{ state: 'error', error: 'Connection lost unexpectedly', reconnectCountdown: 1 }, 'Connection lost unexpectedly - Retrying in 1 second...'],
    [{ state: 'error' }, 'Connection error'],
    [{}, 'Unknown connection state'],
    [{ state: 'weird' as ConnectionStatus['state'] }, 'Unknown connection state'],
  ])('%j reads "%s"', (status, text) => {
    const { container } = render(<ConnectionStatusBanner {...status} />);
    expect(container.querySelector('.connection-status-banner')?.textContent).toBe(text);
  });

  it('draws nothing when connected', () => {
    const { container } = render(<ConnectionStatusBanner state="connected" />);
    expect(container.innerHTML).toBe('');
  });

  it('shows a spinner only while connecting', () => {
    const error = render(<ConnectionStatusBanner state="error" />).container.querySelector<HTMLElement>('.connection-status-banner')!;
    expect(error.querySelector('svg')).toBeNull();

    const connecting = render(<ConnectionStatusBanner state="connecting" />).container;
    const spinner = connecting.querySelector<SVGElement>('.connection-status-banner svg')!;
    expect(spinner.style.animation).toMatch(/^spin .* infinite$/);
  });
});

describe('the animations the views name', () => {
  // In document order, as the engine weighs them.
  const keyframes = () =>
    [...document.querySelectorAll('style')]
      .flatMap((element) => [...(element.sheet?.cssRules ?? [])])
      .filter((rule) => rule instanceof CSSKeyframesRule);

  it('are each declared once, by the hosting page or the banner, and the banner\'s come last', () => {
    // The hosting page's sheet: the bubbles' keyframes, and a rival "pulse" as the error page's sheet has.
    const host = document.createElement('style');
    host.textContent = `${BUBBLE_KEYFRAMES}\n@keyframes pulse { from { transform: scale(1); } to { transform: scale(1.5); } }`;
    document.head.prepend(host);
    try {
      const { container } = render(
        <>
          <ConnectionStatusBanner state="connecting" />
          <ConnectionStatusBanner state="connecting" />
          {(['listening', 'transcribing', 'streaming', 'complete', 'streaming'] as const).map((status, i) => (
            <SpeechBubble key={i} segment={record(`b${i}`, { status, text: 'x' })} />
          ))}
        </>,
      );
      const named = new Set(
        [...container.querySelectorAll<HTMLElement>('*')].map((e) => e.style.animation.split(' ')[0]).filter(Boolean),
      );
      expect([...named].sort()).toEqual(['blink', 'bounce', 'fadeIn', 'pulse', 'spin', 'wave']);
      for (const name of named) {
        const rules = keyframes().filter((rule) => rule.name === name);
        expect(rules.length, name).toBe(name === 'pulse' ? 2 : 1);
      }
      // The last declaration wins: the banner's own, which pulses by opacity.
      const pulses = keyframes().filter((rule) => rule.name === 'pulse');
      expect(pulses.at(-1)?.cssText).toContain('opacity');
    } finally {
      host.remove();
    }
  });
});

describe('SpeechBubble', () => {
  it.each([
    { remaining: 5000, total: 5000, fill: '0%' },
    { remaining: 1000, total: 5000, fill: '80%' },
    { remaining: 0, total: 5000, fill: '100%' },
    { remaining: 1000, total: 0, fill: null },
    { remaining: undefined, total: undefined, fill: null },
  ])('listening with $remaining of $total ms left: fill $fill', ({ remaining, total, fill }) => {
    const segment = record('a', { status: 'listening', speechTimeoutRemainingMs: remaining, speechTimeoutTotalMs: total });
    const { container } = render(<SpeechBubble segment={segment} darkMode />);
    const box = boxOf(container);
    if (fill === null) {
      expect(box.textContent).toBe('Listening...');
      return;
    }
    const [layer, block] = [...box.children] as HTMLElement[];
    expect(layer.style.width).toBe(fill);
    expect(box.textContent).toBe('');
    // The progress block is not a content row, so only the outer element carries the marks.
    expect(block.hasAttribute('data-status')).toBe(false);
  });

  it.each([
    { status: 'transcribing', text: 'half', shows: 'half' },
    { status: 'streaming', text: 'so far', shows: 'so far' },
    { status: 'streaming', text: '', shows: '' },
    { status: 'complete', text: 'done', shows: 'done' },
  ] as const)('$status "$text"', ({ status, text, shows }) => {
    const { container } = render(<SpeechBubble segment={record('a', { status, text, timestamp: 1234 })} />);
    const outer = bubbleOf(container);
    expect(outer.dataset).toMatchObject({ timestamp: '1234', status });
    const row = boxOf(container).firstElementChild as HTMLElement;
    expect(row.dataset).toMatchObject({ timestamp: '1234', status });
    expect(row.textContent).toBe(shows);
  });
});

describe('redraws by identity', () => {
  /** A record whose status getter counts how often a bubble reads it while drawing. */
  function counted(id: string) {
    const reads = { count: 0 };
    const segment = Object.defineProperty(record(id, { text: id }), 'status', {
      get: () => {
        reads.count += 1;
        return 'complete';
      },
    });
    return { segment, reads };
  }

  it('redraws only the bubble whose record changed, and every bubble for a new renderItem', () => {
    const a = counted('a');
    const b = counted('b');
    const connected: ConnectionStatus = { state: 'connected' };
    const draw = (segment: CaptionSegment) => <SpeechBubble segment={segment} fontSize={120} />;
    const { rerender } = render(<SegmentListBody segments={[a.segment, b.segment]} renderItem={draw} connectionStatus={connected} />);
    const base = [a.reads.count, b.reads.count];

    const c = counted('c');
    rerender(<SegmentListBody segments={[a.segment, c.segment]} renderItem={draw} connectionStatus={connected} />);
    expect([a.reads.count, c.reads.count > 0]).toEqual([base[0], true]);

    const larger = (segment: CaptionSegment) => <SpeechBubble segment={segment} fontSize={125} />;
    rerender(<SegmentListBody segments={[a.segment, c.segment]} renderItem={larger} connectionStatus={connected} />);
    expect(a.reads.count).toBeGreaterThan(base[0]);
  });
});

describe('long lists', () => {
  const draw = (segment: CaptionSegment) => <SpeechBubble segment={segment} />;
  const connected: ConnectionStatus = { state: 'connected' };
  const texts = (container: HTMLElement) =>
    [...container.querySelectorAll('.speech-bubble-geometry')].map((b) => b.textContent);

  it('keeps list order and every other bubble element through removals, moves and additions', () => {
    let list = Array.from({ length: 150 }, (_, i) => record(`r${i}`, { text: `t${i}`, timestamp: i }));
    const { container, rerender } = render(<SegmentListBody segments={list} renderItem={draw} connectionStatus={connected} />);
    const elementOf = () =>
      new Map([...container.querySelectorAll<HTMLElement>('.speech-bubble-geometry')].map((b) => [b.textContent, b]));
    const before = elementOf();

    const moved = { ...list[3], timestamp: 200 };
    list = [...list.slice(0, 3), ...list.slice(4, 10), ...list.slice(11), moved, record('new', { text: 'tnew', timestamp: 201 })];
    rerender(<SegmentListBody segments={list} renderItem={draw} connectionStatus={connected} />);

    expect(texts(container)).toEqual(list.map((s) => s.text));
    const after = elementOf();
    for (const segment of list) {
      if (segment.id === 'r3' || segment.id === 'new') continue;
      expect(after.get(segment.text!)).toBe(before.get(segment.text!));
    }
  });
});

/** A bubble drawing that counts how often the element of each record is built. */
function countMounts() {
  const mounts = new Map<string, number>();
  function Counted({ segment }: { segment: CaptionSegment }) {
    useEffect(() => {
      mounts.set(segment.id, (mounts.get(segment.id) ?? 0) + 1);
    }, [segment.id]);
    return <div className="speech-bubble-geometry">{segment.id}</div>;
  }
  return { mounts, draw: (segment: CaptionSegment) => <Counted segment={segment} /> };
}

describe('bubbles that keep their place keep their element', () => {
  const connected: ConnectionStatus = { state: 'connected' };

  // Each step gives one record a new time, as a translation or a new utterance does; only that
  // record's bubble moves, so only it may be built anew.
  it.each([
    {
      name: 'the last bubble of a block moves past the first of the next',
      count: 70,
      steps: [{ id: 'r63', timestamp: 64.5 }, { id: 'r63', timestamp: 100 }, { id: 'r64', timestamp: 0.5 }],
    },
    {
      name: 'bubbles move back and forth across several blocks',
      count: 200,
      steps: [
        { id: 'r127', timestamp: 128.5 },
        { id: 'r10', timestamp: 150.5 },
        { id: 'r190', timestamp: 20.5 },
        { id: 'r127', timestamp: 127 },
        { id: 'r10', timestamp: 10 },
        { id: 'new', timestamp: 63.5 },
      ],
    },
  ])('$name', ({ count, steps }) => {
    const { mounts, draw } = countMounts();
    const sorted = (list: CaptionSegment[]) => [...list].sort((a, b) => a.timestamp! - b.timestamp!);
    let list = Array.from({ length: count }, (_, i) => record(`r${i}`, { timestamp: i }));
    const { container, rerender } = render(<SegmentListBody segments={list} renderItem={draw} connectionStatus={connected} />);

    for (const { id, timestamp } of steps) {
      const before = new Map(mounts);
      const changed = record(id, { timestamp });
      list = sorted([...list.filter((s) => s.id !== id), changed]);
      rerender(<SegmentListBody segments={list} renderItem={draw} connectionStatus={connected} />);
      expect([...container.querySelectorAll('.speech-bubble-geometry')].map((b) => b.textContent)).toEqual(list.map((s) => s.id));
      const rebuilt = list.map((s) => s.id).filter((other) => other !== id && mounts.get(other) !== before.get(other));
      expect(rebuilt, `after moving ${id}`).toEqual([]);
    }
  });
});

describe('SegmentListBody and SegmentList', () => {
  beforeEach(() => {
    vi.stubGlobal(
      'ResizeObserver',
      class {
        observe() {}
        disconnect() {}
      },
    );
  });
  afterEach(() => vi.unstubAllGlobals());

  const draw = (segment: CaptionSegment) => <SpeechBubble segment={segment} />;

  it('shows an empty box without text when connected with no records, and no button', () => {
    const { container, queryByLabelText } = render(
      <SegmentList segments={[]} connectionStatus={{ state: 'connected' }} renderItem={draw} />,
    );
    const empty = container.querySelector<HTMLElement>('.scroll-y-parent .empty-state')!;
    expect(empty.textContent).toBe('');
    expect(queryByLabelText('Scroll to bottom')).toBeNull();
  });

  it('shows the banner instead of the bubbles while not connected', () => {
    const segments = [record('a', { text: 'one' })];
    const { container, rerender } = render(
      <SegmentList segments={segments} connectionStatus={{ state: 'disconnected', reconnectCountdown: 2 }} renderItem={draw} />,
    );
    expect(container.querySelector('.speech-bubble-geometry')).toBeNull();
    expect(container.querySelector('.connection-status-banner')?.textContent).toBe('Reconnecting in 2 seconds...');
    rerender(<SegmentList segments={segments} connectionStatus={{ state: 'connected' }} renderItem={draw} />);
    expect(container.querySelector('.speech-bubble-geometry')?.textContent).toBe('one');
    expect(container.querySelector('.connection-status-banner')).toBeNull();
  });
});

describe('change signature', () => {
  const streaming = (length: number) => record('s', { status: 'streaming', text: 'x'.repeat(length) });

  it('changes only when another record becomes the newest audible of its status', () => {
    const a = record('a', { status: 'complete' });
    const b = record('b', { status: 'listening' });
    const hidden = record('h', { status: 'complete', is_audible: false });
    expect(computeChangeSignature([])).toBe(EMPTY_SIGNATURE);
    expect(computeChangeSignature([a, b])).toBe('listening-b:none:none:complete-a');
    expect(computeChangeSignature([a, b, hidden])).toBe(computeChangeSignature([a, b]));
    expect(computeChangeSignature([a, { ...b, status: 'transcribing' }])).toBe('none:transcribing-b:none:complete-a');
    expect(computeChangeSignature([{ ...a, text: 'edited' }, b])).toBe(computeChangeSignature([a, b]));
  });

  it('counts streaming text in blocks of 100 characters', () => {
    const changes: number[] = [];
    let previous = computeChangeSignature([streaming(0)]);
    for (let length = 1; length <= 250; length++) {
      const next = computeChangeSignature([streaming(length)]);
      if (next !== previous) changes.push(length);
      previous = next;
    }
    expect(changes).toEqual([100, 200]);
  });
});
