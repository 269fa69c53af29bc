// The keyboard of a menu that a button opens: the focus goes into the menu when it opens, the
// arrow keys walk its items (round from the last to the first), Home and End go to the ends, and
// Escape or Tab close it. The focus then goes back to the button through the `useFocusReturn` of
// whoever shows the menu.
import { type KeyboardEvent, type RefObject, useLayoutEffect } from 'react';

function items(menu: HTMLElement): HTMLElement[] {
  return [...menu.querySelectorAll<HTMLElement>('[role="menuitem"]')].filter(
    (e) => !(e as HTMLButtonElement).disabled && e.getAttribute('aria-disabled') !== 'true',
  );
}

/**
 * Gives `menu`'s first item the focus once it is drawn, and answers the handler of the keys
 * pressed in it; `close` closes the menu.
 */
export function useMenuKeys(menu: RefObject<HTMLElement | null>, close: () => void): (e: KeyboardEvent) => void {
  useLayoutEffect(() => {
    const box = menu.current;
    if (box) items(box)[0]?.focus({ preventScroll: true });
  }, [menu]);

  return (e: KeyboardEvent) => {
    const box = menu.current;
    if (!box) return;
    if (e.key === 'Escape' || e.key === 'Tab') {
      e.preventDefault();
      // Only the menu closes: not the QA panel or the list box beside it.
      e.stopPropagation();
      close();
      return;
    }
    const list = items(box);
    if (list.length === 0) return;
    const at = list.indexOf(document.activeElement as HTMLElement);
    let next: number;
    if (e.key === 'ArrowDown') next = at < 0 ? 0 : (at + 1) % list.length;
    else if (e.key === 'ArrowUp') next = at < 0 ? list.length - 1 : (at - 1 + list.length) % list.length;
    else if (e.key === 'Home') next = 0;
    else if (e.key === 'End') next = list.length - 1;
    else return;
    e.preventDefault();
    list[next].focus();
  };
}
