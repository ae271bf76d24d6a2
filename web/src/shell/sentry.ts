import { invoke } from './core';

/** Hands one serialized crash-report envelope to the native crash-reporting client. */
export async function sendEnvelope(envelope: string): Promise<void> {
  await invoke('plugin:sentry|envelope', { envelope });
}

/** Hands one breadcrumb to the native crash-reporting client, which keeps it for later reports. */
export async function addBreadcrumb(breadcrumb: object): Promise<void> {
  await invoke('plugin:sentry|breadcrumb', { breadcrumb });
}
