// The labels of the program's windows that more than one page names.

/** The main window, which runs the presentation. */
export const MAIN_WINDOW = 'main';
/** Labels of the caption overlays begin with this. */
export const OVERLAY_LABEL_PREFIX = 'overlay:';
