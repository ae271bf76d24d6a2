import { createTransport, type Breadcrumb } from '@sentry/browser';
import { addBreadcrumb, sendEnvelope } from '../shell';
import { scrubEnvelope, scrubText, scrubValue } from './scrubSecrets';

/** Host on which the shell answers its own command requests when they travel as http(s). */
const SHELL_IPC_HOST = 'ipc.localhost';

type TransportOptions = Parameters<typeof createTransport>[0];
type Transport = ReturnType<typeof createTransport>;

export interface CrashBridge {
  /** Transport factory for the page-side library: every envelope goes to the native client. */
  transport: (options: TransportOptions) => Transport;
  /** Breadcrumb hook: forwards to the native client and keeps nothing in the page. */
  beforeBreadcrumb: (breadcrumb: Breadcrumb) => null;
  /** False for good once a bridge call has failed. */
  isForwarding: () => boolean;
}

// The shell's own command traffic would only echo every call back into the reports.
function isShellTraffic(breadcrumb: Breadcrumb): boolean {
  const url: unknown = breadcrumb.data?.url;
  if (typeof url !== 'string') return false;
  if (url.startsWith('ipc://')) return true;
  try {
    const parsed = new URL(url);
    return (parsed.protocol === 'http:' || parsed.protocol === 'https:') && parsed.hostname === SHELL_IPC_HOST;
  } catch {
    return false;
  }
}

/** How much of a console line is looked at, and how much of its lead text a breadcrumb keeps. */
const CONSOLE_SCAN_CHARS = 2000;
const CONSOLE_MESSAGE_CHARS = 100;

/**
 * A console line as the crash report keeps it: its level, its logger and the lead text of its first
 * argument, scrubbed and short. The values a line reports (what follows its ": ", and every further
 * argument) stay in the page: they are the realtime events with what the presenter said, the
 * audience's translations, forms and service answers.
 */
function consoleBreadcrumb(breadcrumb: Breadcrumb): Breadcrumb {
  const args: unknown = breadcrumb.data?.arguments;
  const first = Array.isArray(args) ? (args[0] as unknown) : breadcrumb.message;
  const text = typeof first === 'string' ? first : first instanceof Error ? `${first.name}: ${first.message}` : '';
  const scrubbed = scrubText(text.slice(0, CONSOLE_SCAN_CHARS));
  let lead = scrubbed.split('\n', 1)[0];
  // "AudioRecorder: Started recording": a one-word prefix names the logging part, not a value.
  const prefix = /^[\w.]+: /.exec(lead)?.[0].length ?? 0;
  const colon = lead.slice(prefix).search(/:(\s|$)/);
  if (colon >= 0) lead = lead.slice(0, prefix + colon);
  lead = lead.trim();
  if (lead.length > CONSOLE_MESSAGE_CHARS) lead = lead.slice(0, CONSOLE_MESSAGE_CHARS) + '…';
  const logger: unknown = breadcrumb.data?.logger;
  return {
    ...(breadcrumb.type === undefined ? {} : { type: breadcrumb.type }),
    category: breadcrumb.category,
    ...(breadcrumb.level === undefined ? {} : { level: breadcrumb.level }),
    ...(breadcrumb.timestamp === undefined ? {} : { timestamp: breadcrumb.timestamp }),
    message: lead,
    data: { logger: typeof logger === 'string' ? logger : 'console' },
  };
}

function envelopeText(body: string | Uint8Array): string {
  return typeof body === 'string' ? body : new TextDecoder().decode(body);
}

/**
 * Hands the page's crash reports to the native crash-reporting client. One bridge per page: after
 * its first failed call (a window without the grant, say) it stops forwarding until the page reloads.
 */
export function createCrashBridge(): CrashBridge {
  let forwarding = true;

  const fail = (what: string, error: unknown) => {
    // Off first: the console breadcrumb this line leaves must not try the bridge again.
    forwarding = false;
    console.error(`Crash report bridge: ${what} failed; nothing more is forwarded from this page`, error);
  };

  const transport = (options: TransportOptions): Transport =>
    createTransport(options, async (request) => {
      if (forwarding) {
        try {
          await sendEnvelope(scrubEnvelope(envelopeText(request.body)));
        } catch (error) {
          fail('envelope', error);
        }
      }
      // The library never sees a failure: there is nothing it could retry through.
      return { statusCode: 200 };
    });

  const beforeBreadcrumb = (breadcrumb: Breadcrumb): null => {
    if (forwarding && !isShellTraffic(breadcrumb)) {
      // Not awaited: recording a breadcrumb must not wait on the shell.
      const forwarded = breadcrumb.category === 'console' ? consoleBreadcrumb(breadcrumb) : scrubValue(breadcrumb);
      addBreadcrumb(forwarded).catch((error: unknown) => fail('breadcrumb', error));
    }
    return null;
  };

  return { transport, beforeBreadcrumb, isForwarding: () => forwarding };
}
