// The keyboard focus around the page's layers. What a control opens (a dialog, the More menu, a
// screen, the QA panel) gives the focus back to that control when it goes, and an open dialog
// keeps the focus, Tab and Escape to itself, so nothing behind it can be reached by the keyboard.
//
// A control that may be drawn afresh while what it opened is shown (the home screen's buttons
// under Settings, say) carries `data-focus-key`; the focus goes to whichever element has that key
// when the layer goes. A control that is itself gone by then (a menu item) hands over to the
// first control that takes the focus of those named, by key and in order, by the
// `data-focus-via` of the element around it (the menu's More button). A part of the screen that
// goes away on its own while it holds the focus (the job panel when its job ends) hands over the
// same way (`useFocusHandover`).
import { type RefObject, useEffect, useLayoutEffect, useRef, useState } from 'react';

interface Opener {
  element: HTMLElement | null;
  key: string | null;
  via: string | null;
}

function openerNow(): Opener {
  const active = document.activeElement;
  if (!(active instanceof HTMLElement) || active === document.body)
    return { element: null, key: null, via: null };
  return {
    element: active,
    key: active.getAttribute('data-focus-key'),
    via: active.closest('[data-focus-via]')?.getAttribute('data-focus-via') ?? null,
  };
}

const focusLost = () => document.activeElement === null || document.activeElement === document.body;

function withKey(key: string | null): HTMLElement | null {
  if (key === null) return null;
  for (const element of document.querySelectorAll<HTMLElement>('[data-focus-key]'))
    if (element.getAttribute('data-focus-key') === key) return element;
  return null;
}

const NO_KEYS: readonly string[] = [];

const viaKeys = (via: string | null) => (via ?? '').split(/\s+/).filter(Boolean);

function focusFirst(candidates: (HTMLElement | null)[]): void {
  for (const target of candidates) {
    if (!target) continue;
    target.focus({ preventScroll: true });
    if (document.activeElement === target) return;
  }
}

function giveBack(opener: Opener, fallback: readonly string[]): void {
  // Only a focus that went with the layer comes back: one the player put elsewhere stays there.
  if (!focusLost()) return;
  focusFirst([
    opener.element?.isConnected ? opener.element : null,
    withKey(opener.key),
    ...viaKeys(opener.via).map(withKey),
    ...fallback.map(withKey),
  ]);
}

/**
 * When the element of `box` goes while the focus is inside it, the focus goes to the first of the
 * controls its `data-focus-via` names that takes it, once the screen without it is drawn; a focus
 * that has found another place by then stays there.
 */
export function useFocusHandover(box: RefObject<HTMLElement | null>): void {
  useLayoutEffect(() => {
    const element = box.current;
    return () => {
      if (!element || !element.contains(document.activeElement)) return;
      const keys = viaKeys(element.getAttribute('data-focus-via'));
      // The cleanup runs while React takes the element out; the controls to go to may be drawn in
      // the same commit, which has ended by the time a microtask runs.
      queueMicrotask(() => {
        if (focusLost()) focusFirst(keys.map(withKey));
      });
    };
  }, [box]);
}

/**
 * Gives the focus back to the control that opened a layer once it has gone and the screen under it
 * is drawn. `open` says whether the layer is shown (by default: for as long as the caller is).
 * The opener is the control that has the focus when `open` turns true, read while drawing: the
 * page is drawn within the click or key press that opens a layer, and by the time effects run a
 * control that the new layer replaced is gone. A layer that no control opened (the boot's screens,
 * the first set-up) and that had the focus on a control of its own when it went gives it to the
 * first control of `fallback`, by key, that takes it; a page that nobody has touched yet keeps
 * its focus nowhere.
 */
export function useFocusReturn(open = true, fallback: readonly string[] = NO_KEYS): void {
  const [held, setHeld] = useState(() => ({ open, opener: open ? openerNow() : null }));
  if (held.open !== open) setHeld({ open, opener: open ? openerNow() : held.opener });
  const { opener } = held;
  const fallbackNow = useRef(fallback);
  fallbackNow.current = fallback;
  // The control that had the focus last while the layer was shown.
  const lastFocused = useRef<Element | null>(null);
  const watch = fallback.length > 0;
  useEffect(() => {
    if (!open || !watch) return;
    const active = document.activeElement;
    lastFocused.current = active === document.body ? null : active;
    const seen = (e: FocusEvent) => {
      lastFocused.current = e.target instanceof Element ? e.target : null;
    };
    document.addEventListener('focusin', seen, true);
    return () => document.removeEventListener('focusin', seen, true);
  }, [open, watch]);
  useEffect(() => {
    if (!open || !opener) return;
    return () => {
      const wentWithIt = lastFocused.current !== null && !lastFocused.current.isConnected;
      giveBack(opener, wentWithIt ? fallbackNow.current : NO_KEYS);
    };
  }, [open, opener]);
}

const TAB_STOPS = 'button, [href], input, select, textarea, [tabindex]';

function tabStops(box: HTMLElement): HTMLElement[] {
  return [...box.querySelectorAll<HTMLElement>(TAB_STOPS)].filter(
    (e) => e.tabIndex >= 0 && !(e as HTMLButtonElement).disabled && e.getClientRects().length > 0,
  );
}

/**
 * Makes `dialog` (an element with tabIndex -1) hold the page while `active`: it takes the focus
 * when it opens and whenever the focus has left it, Tab and Shift+Tab go round its own controls,
 * focus that lands outside it is brought back, and Escape reaches only `onEscape`. Of two dialogs
 * open at once, the caller makes only the one drawn on top active. The focus goes back to the
 * opener through the `useFocusReturn` of whoever shows the dialog.
 */
export function useModal(dialog: RefObject<HTMLElement | null>, active: boolean, onEscape?: () => void): void {
  const escape = useRef(onEscape);
  escape.current = onEscape;

  // When it opens, and after each drawing of it (one of its views may replace the focused control):
  // after the layers that went in the same drawing have handed the focus back.
  useEffect(() => {
    const box = dialog.current;
    if (active && box && !box.contains(document.activeElement)) box.focus({ preventScroll: true });
  });

  useEffect(() => {
    const box = dialog.current;
    if (!active || !box) return;
    const keydown = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        // Nothing behind the dialog hears it: not the QA panel, not the More menu.
        e.stopImmediatePropagation();
        escape.current?.();
        return;
      }
      if (e.key !== 'Tab') return;
      const stops = tabStops(box);
      const at = stops.indexOf(document.activeElement as HTMLElement);
      const inside = box.contains(document.activeElement);
      let next: HTMLElement | null = null;
      if (stops.length === 0) next = box;
      else if (e.shiftKey && (at <= 0 || !inside)) next = stops[stops.length - 1];
      else if (!e.shiftKey && (at === stops.length - 1 || !inside)) next = stops[0];
      if (next) {
        e.preventDefault();
        next.focus();
      }
    };
    const focusin = (e: FocusEvent) => {
      if (e.target instanceof Node && !box.contains(e.target)) box.focus({ preventScroll: true });
    };
    window.addEventListener('keydown', keydown, true);
    document.addEventListener('focusin', focusin);
    return () => {
      window.removeEventListener('keydown', keydown, true);
      document.removeEventListener('focusin', focusin);
    };
  }, [active, dialog]);
}

/**
 * The props of a button that may not act now: it stays focusable and does nothing, so a press
 * that makes it wait (a switch, a check, a move) leaves the focus on it, where a disabled button
 * would drop it to the page.
 */
export const actsIf = (can: boolean, run: () => void) => ({
  'aria-disabled': !can,
  onClick: () => {
    if (can) run();
  },
});
