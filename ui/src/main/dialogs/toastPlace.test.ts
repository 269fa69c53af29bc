import { describe, expect, it } from 'vitest';
import { type Box, FIRST_TOP, GAP, HOME_TOP, placeToasts } from './toastPlace';

const small = { width: 1024, height: 640 };
const large = { width: 1600, height: 1000 };
const box = (left: number, top: number, right: number, bottom: number): Box => ({ left, top, right, bottom });

// The QA panel at the right edge, from the title bar down, and the uninstall dialog at 1024.
const qaPanel = (view: { width: number; height: number }) => box(view.width - 400, 36, view.width, view.height);
const dialog = box(292, 181, 732, 495);

describe('placeToasts', () => {
  it.each<[string, { width: number; height: number }, Box[], number, ReturnType<typeof placeToasts>]>([
    ['nothing open: the usual place', small, [], 300, { top: HOME_TOP, right: 20 }],
    ['the QA panel: beside it, at the usual top', small, [qaPanel(small)], 300, { top: HOME_TOP, right: 400 + GAP }],
    ['a dialog at 1600: at the right edge, beside it', large, [box(480, 200, 1120, 800)], 300, { top: HOME_TOP, right: 20 }],
    ['one toast above a dialog at 1024', small, [dialog], 60, { top: HOME_TOP, right: 20 }],
    ['a taller toast above a dialog at 1024 goes up to end above it', small, [dialog], 110, { top: 181 - GAP - 110, right: 20 }],
    ['three toasts and a dialog at 1024: no room, they wait', small, [dialog], 300, null],
    ['the report dialog fills the window at 1024: they wait', small, [box(192, 60, 832, 616)], 80, null],
    // A banner across the usual top beside the QA panel: the stack goes below it.
    ['below a banner', small, [qaPanel(small), box(78, 108, 545, 153)], 200, { top: 153 + GAP, right: 400 + GAP }],
  ])('%s', (_name, view, clear, height, place) => {
    expect(placeToasts(view, clear, 340, height)).toEqual(place);
  });

  it('keeps its gap from every layer in every place it gives, and stays in the window', () => {
    // Layers scattered over the window in many arrangements: whatever place is given keeps clear.
    const meets = (a: Box, b: Box) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    let seed = 7;
    const next = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    let placed = 0;
    for (let round = 0; round < 500; round++) {
      const clear = Array.from({ length: 1 + next(4) }, () => {
        const left = next(small.width - 100);
        const top = 36 + next(small.height - 100);
        return box(left, top, left + 40 + next(400), top + 30 + next(300));
      });
      const height = 60 + next(300);
      const place = placeToasts(small, clear, 340, height);
      if (!place) continue;
      placed++;
      const right = small.width - place.right;
      const stack = box(right - 340, place.top, right, place.top + height);
      expect(stack.left).toBeGreaterThanOrEqual(20);
      expect(stack.top).toBeGreaterThanOrEqual(FIRST_TOP);
      expect(stack.bottom).toBeLessThanOrEqual(small.height - 20);
      const grown = clear.map((b) => box(b.left - GAP, b.top - GAP, b.right + GAP, b.bottom + GAP));
      expect(grown.some((b) => meets(stack, b))).toBe(false);
    }
    // The arrangements leave room often enough for the rule to have been tried.
    expect(placed).toBeGreaterThan(100);
  });
});
