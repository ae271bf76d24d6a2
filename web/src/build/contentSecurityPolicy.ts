/**
 * The content-security policy of the program's pages, written into each built page as a
 * `<meta http-equiv>` (the embedded-file scheme cannot send headers). It allows the program's own
 * scripts and nothing else to run: no inline script or event-handler attribute, no eval, no plugin
 * objects, no frames, and network access only to the configured services. React sets its inline
 * styles through the style object, which the policy does not govern; style elements and attributes
 * stay allowed because the pages' libraries inject styles.
 */

/** The service addresses the pages reach over the network (build-time settings). */
export interface ServiceAddresses {
  accountBaseUrl: string;
  backendBaseUrl: string;
  realtimeCallsUrl: string;
  sentryDsn: string;
  updateBaseUrl?: string;
}

/** "scheme://host[:port]" of an address; the credentials and path of a crash-reporting address are left out. */
function originOf(address: string): string {
  const url = new URL(address);
  if (!['http:', 'https:', 'ws:', 'wss:'].includes(url.protocol)) {
    throw new Error(`content-security policy: ${address} is not an http(s) or ws(s) address`);
  }
  return `${url.protocol}//${url.host}`;
}

/** The backend's WebSocket origin: its own scheme turned into ws:// or wss://. */
function webSocketOriginOf(address: string): string {
  const origin = originOf(address);
  return origin.replace(/^http(s?):/, 'ws$1:');
}

export function contentSecurityPolicy(services: ServiceAddresses): string {
  const connect = new Set<string>(["'self'"]);
  for (const address of [services.accountBaseUrl, services.backendBaseUrl, services.realtimeCallsUrl, services.sentryDsn]) {
    connect.add(originOf(address));
  }
  connect.add(webSocketOriginOf(services.backendBaseUrl));
  if (services.updateBaseUrl) connect.add(originOf(services.updateBaseUrl));

  const directives: [string, string[]][] = [
    ['default-src', ["'self'"]],
    ['script-src', ["'self'"]],
    ['style-src', ["'self'", "'unsafe-inline'"]],
    ['img-src', ["'self'", 'data:', 'blob:']],
    ['font-src', ["'self'", 'data:']],
    ['media-src', ["'self'", 'blob:']],
    ['connect-src', [...connect]],
    ['object-src', ["'none'"]],
    ['frame-src', ["'none'"]],
    ['child-src', ["'none'"]],
    ['worker-src', ["'none'"]],
    ['base-uri', ["'none'"]],
    ['form-action', ["'none'"]],
  ];
  return directives.map(([name, sources]) => `${name} ${sources.join(' ')}`).join('; ');
}
