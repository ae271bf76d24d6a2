import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { LocaleProvider } from '../i18n/LocaleProvider';
import { UpdateScreen } from './UpdateScreen';
import type { UpdateState } from './useUpdateGate';

function draw(state: Partial<UpdateState>) {
  const full: UpdateState = { checking: true, downloading: false, progress: 0, total: undefined, ...state };
  return render(
    <LocaleProvider>
      <UpdateScreen {...full} />
    </LocaleProvider>,
  );
}

afterEach(cleanup);

const fill = (container: HTMLElement) => container.querySelector<HTMLElement>('.update-bar-fill');

describe('UpdateScreen', () => {
  it('says it is checking while no update is being downloaded', () => {
    const { container } = draw({});
    expect(screen.getByText('Checking for updates...')).toBeTruthy();
    expect(container.querySelector('.update-bar')).toBeNull();
  });

  it.each([
    // total, progress -> bar shown, percentage
    { name: 'no size given yet', total: undefined, progress: 0, bar: false, percent: null },
    { name: 'size null', total: null, progress: 4096, bar: true, percent: 0 },
    { name: 'size 0', total: 0, progress: 4096, bar: true, percent: 0 },
    { name: 'a quarter', total: 2048, progress: 512, bar: true, percent: 25 },
    { name: 'rounded to the nearest', total: 3, progress: 2, bar: true, percent: 67 },
    { name: 'complete', total: 2048, progress: 2048, bar: true, percent: 100 },
  ])('while downloading, $name', ({ total, progress, bar, percent }) => {
    const { container } = draw({ downloading: true, version: '0.1.18', total, progress });
    expect(screen.getByText('Downloading update 0.1.18')).toBeTruthy();
    expect(screen.queryByText('Checking for updates...')).toBeNull();
    expect(fill(container) !== null).toBe(bar);
    if (percent !== null) {
      expect(fill(container)?.style.width).toBe(`${percent}%`);
      expect(screen.getByText(`${percent}%`)).toBeTruthy();
    } else {
      expect(screen.queryByText(/%$/)).toBeNull();
    }
  });
});
