import { captureException } from '@sentry/browser';
import { Component, type ErrorInfo, type ReactNode } from 'react';
import { SentryErrorPage } from './SentryErrorPage';

interface State {
  failed: boolean;
  error: unknown;
  eventId: string;
}

/**
 * Reports a drawing failure below it and shows the error page from then on. It captures the error
 * itself: the root is created without a caught-error handler, so nothing else would report it.
 */
export class SentryErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { failed: false, error: undefined, eventId: '' };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { failed: true, error };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    const eventId = captureException(error, {
      contexts: { info: { ...info } },
      tags: { component: 'SentryErrorBoundary' },
    });
    this.setState({ eventId });
  }

  render() {
    if (this.state.failed) return <SentryErrorPage error={this.state.error} eventId={this.state.eventId} />;
    return this.props.children;
  }
}
