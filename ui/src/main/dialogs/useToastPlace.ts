// The toast stack's place on screen, kept clear of the layers that are open (see toastPlace.ts),
// and the toasts' lives, which run only while they can be seen.
import { type RefObject, useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { Toast } from './dialogs';
import { KEEP_CLEAR, placeToasts, type ToastPlace } from './toastPlace';

/** How long a toast stays on screen. */
export const TOAST_MS = 6000;

const samePlace = (a: ToastPlace | null, b: ToastPlace | null) =>
  a === b || (a !== null && b !== null && a.top === b.top && a.right === b.right);

/**
 * Where the stack of `stack` goes while it holds `count` toasts, measured again whenever the page
 * changes what it draws, the window its size, or an entrance ends; null while no free part of the
 * window can hold it.
 */
export function useToastPlace(stack: RefObject<HTMLElement | null>, count: number): ToastPlace | null {
  const [place, setPlace] = useState<ToastPlace | null>(null);
  useLayoutEffect(() => {
    const box = stack.current;
    if (!box || count === 0) return;
    const measure = () => {
      const clear = Array.from(document.querySelectorAll(KEEP_CLEAR), (e) => e.getBoundingClientRect()).filter(
        (r) => r.width > 0 && r.height > 0,
      );
      const next = placeToasts(
        { width: window.innerWidth, height: window.innerHeight },
        clear,
        box.offsetWidth,
        box.offsetHeight,
      );
      setPlace((now) => (samePlace(now, next) ? now : next));
    };
    measure();
    // A timer or an animation frame would stand still under a paused page clock; these do not.
    const observer = new MutationObserver(measure);
    observer.observe(document.body, {
      childList: true,
      subtree: true,
      attributes: true,
      attributeFilter: ['class', 'style', 'hidden'],
    });
    window.addEventListener('resize', measure);
    document.addEventListener('animationend', measure, true);
    document.addEventListener('transitionend', measure, true);
    return () => {
      observer.disconnect();
      window.removeEventListener('resize', measure);
      document.removeEventListener('animationend', measure, true);
      document.removeEventListener('transitionend', measure, true);
    };
  }, [stack, count]);
  return count === 0 ? null : place;
}

/**
 * Dismisses each toast TOAST_MS after it is first seen: a toast that waits for room while a
 * dialog fills the window is not gone before it could be read. Waiting again starts it afresh.
 */
export function useToastLives(toasts: Toast[], shown: boolean, onDismiss: (id: string) => void): void {
  const timers = useRef(new Map<string, number>());
  useEffect(() => {
    const running = timers.current;
    for (const [id, timer] of running)
      if (!shown || !toasts.some((t) => t.id === id)) {
        window.clearTimeout(timer);
        running.delete(id);
      }
    if (!shown) return;
    for (const { id } of toasts)
      if (!running.has(id))
        running.set(
          id,
          window.setTimeout(() => {
            running.delete(id);
            onDismiss(id);
          }, TOAST_MS),
        );
  }, [toasts, shown, onDismiss]);
  useEffect(() => {
    const running = timers.current;
    return () => {
      for (const timer of running.values()) window.clearTimeout(timer);
      running.clear();
    };
  }, []);
}
