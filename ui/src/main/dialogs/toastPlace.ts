// Where the toasts stand: in the part of the window that the open panels, menus and dialogs leave
// free, so that a toast never lies over one of their controls. Pure: the stack measures the window
// and the layers it keeps clear of, and this decides.

/** A box in window coordinates (CSS pixels). */
export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** Where the stack's box goes: its top, and its right edge's distance from the window's. */
export interface ToastPlace {
  top: number;
  right: number;
}

/** The layers whose controls the toasts keep clear of, as the page draws them. */
export const KEEP_CLEAR = [
  '.ov-dialog',
  '.ov-menu',
  '.ov-listbox',
  '.ov-qa-panel',
  '.ov-qa-tab',
  '.ov-qa-notice',
  '.ov-progress',
  '.ov-actions',
  '.ov-banner',
].join(', ');

// The usual place: below the home screen's top row, at the right edge.
export const HOME_TOP = 108;
// Never over the title bar (36 px) or at the window's edges.
export const FIRST_TOP = 48;
export const EDGE = 20;
// Room left between the stack and a layer it keeps clear of.
export const GAP = 12;

const meets = (a: Box, b: Box) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

/**
 * The place nearest the usual one where a stack of `width` × `height` lies within the window and
 * at least GAP from every box of `clear`: the right edge nearest the window's first, and on it the
 * top nearest the usual one. Null when there is none: the toasts then wait for room.
 */
export function placeToasts(
  view: { width: number; height: number },
  clear: Box[],
  width: number,
  height: number,
): ToastPlace | null {
  const grown = clear.map((b) => ({ left: b.left - GAP, top: b.top - GAP, right: b.right + GAP, bottom: b.bottom + GAP }));
  const usualRight = view.width - EDGE;
  const rights = [usualRight, EDGE + width, ...grown.flatMap((b) => [b.left, b.right + width])]
    .filter((r) => r - width >= EDGE && r <= usualRight)
    .sort((a, b) => b - a);
  const tops = [HOME_TOP, FIRST_TOP, ...grown.flatMap((b) => [b.bottom, b.top - height])]
    .filter((t) => t >= FIRST_TOP && t + height <= view.height - EDGE)
    .sort((a, b) => Math.abs(a - HOME_TOP) - Math.abs(b - HOME_TOP) || a - b);
  for (const right of rights)
    for (const top of tops) {
      const box = { left: right - width, top, right, bottom: top + height };
      if (!grown.some((b) => meets(box, b))) return { top, right: view.width - right };
    }
  return null;
}
