// Moving a window by its drag regions: a left-button press on an element that itself carries
// "data-vessa-drag-region", then a move with the button held, starts a system move; a double click
// there toggles maximized. The move starts only once the pointer moves, so a click stays a click and
// a double click reaches the page.
(() => {
  const internals = window.__VESSA_INTERNALS__;
  if (!internals) return;
  const label = internals.metadata.currentWindow.label;
  let pressed = false;
  document.addEventListener(
    'mousedown',
    (event) => {
      pressed = false;
      if (event.button !== 0) return;
      const element = event.target;
      if (!(element instanceof Element) || !element.hasAttribute('data-vessa-drag-region')) return;
      event.preventDefault();
      if (event.detail === 2) internals.invoke('plugin:window|internal_toggle_maximize', { label }).catch(() => {});
      else pressed = true;
    },
    true,
  );
  document.addEventListener(
    'mousemove',
    (event) => {
      if (!pressed) return;
      pressed = false;
      if (event.buttons & 1) internals.invoke('plugin:window|start_dragging', { label }).catch(() => {});
    },
    true,
  );
  document.addEventListener('mouseup', () => (pressed = false), true);
})();
