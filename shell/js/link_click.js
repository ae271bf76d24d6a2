// Links that leave the program: a plain primary click on an anchor opening a new window (target
// "_blank", or Ctrl or Shift held) to another origin goes to the system's opener instead.
(() => {
  const internals = window.__VESSA_INTERNALS__;
  if (!internals) return;
  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const anchor = event
      .composedPath()
      .find((node) => node instanceof Element && node.localName === 'a' && typeof node.href === 'string' && node.href);
    if (!anchor) return;
    if (!(anchor.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    let url;
    try {
      url = new URL(anchor.href);
    } catch (e) {
      return;
    }
    if (url.origin === window.location.origin || !schemes.includes(url.protocol)) return;
    event.preventDefault();
    internals.invoke('plugin:opener|open_url', { url: url.href }).catch((e) => console.error(e));
  });
})();
