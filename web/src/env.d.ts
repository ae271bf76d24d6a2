// Build-time settings (see vite.config.ts).
declare const __ACCOUNT_BASE_URL__: string;
declare const __BACKEND_BASE_URL__: string;
declare const __REALTIME_CALLS_URL__: string;
declare const __SENTRY_DSN__: string;
