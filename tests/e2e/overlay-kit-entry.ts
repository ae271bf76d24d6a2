// What the end-to-end tests and the benchmark drive inside the main window's page: the overlay manager,
// the relay and the pages' shell module, as the main screen will use them.
export { OverlayManager } from '../../web/src/main/OverlayManager';
export { overlayRelay, answerOverlayAnnouncements } from '../../web/src/main/overlayRelay';
export * as shell from '../../web/src/shell';
