import { FormattedMessage } from 'react-intl';
import type { UpdateState } from './useUpdateGate';

/** Share of the download received, in whole percent; 0 while the size is unknown or zero. */
export function downloadPercentage(progress: number, total: number | null | undefined): number {
  return total && total > 0 ? Math.round((progress / total) * 100) : 0;
}

/** What the main window shows while it checks for and installs an update. */
export function UpdateScreen({ checking, downloading, progress, total, version }: UpdateState) {
  const percentage = downloadPercentage(progress, total);
  return (
    <div className="update-screen">
      {checking && !downloading && (
        <p>
          <FormattedMessage id="checkingForUpdates" />
        </p>
      )}
      {downloading && (
        <>
          <p>
            <FormattedMessage id="downloadingUpdate" values={{ version }} />
          </p>
          {total !== undefined && (
            <>
              <div className="update-bar" role="progressbar" aria-valuenow={percentage} aria-valuemin={0} aria-valuemax={100}>
                <div className="update-bar-fill" style={{ width: `${percentage}%` }} />
              </div>
              <p>
                <FormattedMessage id="updateDownloadProgress" values={{ percentage }} />
              </p>
            </>
          )}
        </>
      )}
    </div>
  );
}
