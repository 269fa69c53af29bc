// The dimmed backdrop under a modal dialog closes it only for a press that starts and ends on the
// backdrop itself: a drag out of the dialog, or a click inside it, never closes it.
import { type MouseEvent, type PointerEvent, useRef } from 'react';

export function useBackdropClose(onClose: () => void, enabled = true) {
  const pressedOnBackdrop = useRef(false);
  return {
    onPointerDown: (e: PointerEvent<HTMLElement>) => {
      pressedOnBackdrop.current = e.target === e.currentTarget;
    },
    onClick: (e: MouseEvent<HTMLElement>) => {
      const close = pressedOnBackdrop.current && e.target === e.currentTarget;
      pressedOnBackdrop.current = false;
      if (close && enabled) onClose();
    },
  };
}
