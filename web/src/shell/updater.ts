// The program's self-update: ask the feed, then download, verify and install what it offers.
import { Channel, invoke } from './core';

/** An update the feed offers, as the updater describes it. */
export interface Update {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
  rawJson: Record<string, unknown>;
}

/** What the download reports while it runs. */
export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

/** Asks the update feed; null when it offers nothing newer. */
export function check(): Promise<Update | null> {
  return invoke<Update | null>('plugin:updater|check', {});
}

/** Downloads, verifies and installs `update`; settles once it is installed. */
export async function downloadAndInstall(update: Update, onEvent: (event: DownloadEvent) => void): Promise<void> {
  const channel = new Channel<DownloadEvent>(onEvent);
  await invoke('plugin:updater|download_and_install', { onEvent: channel, rid: update.rid });
}
