// The page's layers shown together, at the smallest window the launcher allows for and at a large
// one: each pair that can be open at once is opened, and at every control of the layer on top a
// click lands on that control. A banner beside the QA panel keeps clear of it.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import type { BuildRef, GameState, GameView, Settings } from '../../src/types';
import { gameView, scenario } from './fixtures';
import { type Bridge, openPage, shot, useBrowser } from './harness';
import type { StubScenario } from './stub-bridge';

const env = useBrowser();
const sizes = [
  { width: 1024, height: 640 },
  { width: 1600, height: 1000 },
];
const OPEN = { qaPanelOpen: true };

const fireflies: BuildRef = { buildId: 'q4', version: '1.6.0-qa4', title: 'Fireflies', releasedAt: '2026-02-28T15:30:00Z' };
const onQa = (state: GameState, extra: Partial<GameView> = {}) =>
  gameView(state, {
    channel: 'qa',
    pinnedBuild: 'q3',
    installed: { buildId: 'q3', version: '1.6.0-qa3', installedBytes: 3_221_225_472 },
    ...extra,
  });
const ready: GameState = { kind: 'ready', installedVersion: '1.6.0-qa3' };
const builds = [3, 2, 1].map((n) => ({
  buildId: `q${n}`,
  version: `1.6.0-qa${n}`,
  title: `Build ${n}`,
  date: `2026-02-2${n}T15:30:00Z`,
  markdown: 'Notes.',
  newest: n === 3,
  installed: n === 3,
}));
const longNotice = {
  level: 'warning',
  message: 'Servers restart at noon for the harbour update; you can keep playing until then and pick up where you left off.',
  url: 'https://status.example.org',
};

/**
 * The controls inside the elements of `selector` that a click at their centre does not reach,
 * each named with what it lands on instead. Controls scrolled out of their box or out of the
 * window are not counted: a click cannot be aimed at them.
 */
function unreached(page: Page, selector: string): Promise<string[]> {
  return page.evaluate((sel) => {
    const name = (e: Element | null) =>
      e ? `${e.tagName.toLowerCase()}.${Array.from(e.classList).join('.')} "${(e.textContent ?? '').trim().slice(0, 30)}"` : 'nothing';
    const missed: string[] = [];
    const layers = Array.from(document.querySelectorAll(sel));
    if (layers.length === 0) return [`no ${sel} is shown`];
    for (const layer of layers) {
      const controls = layer.querySelectorAll<HTMLElement>('button, a[href], input, [role="menuitem"], [role="button"]');
      for (const control of Array.from(controls)) {
        const r = control.getBoundingClientRect();
        if (r.width === 0 || r.height === 0) continue;
        const x = r.left + r.width / 2;
        const y = r.top + r.height / 2;
        let aimable = x >= 0 && y >= 0 && x < window.innerWidth && y < window.innerHeight;
        for (let box = control.parentElement; box && aimable; box = box.parentElement) {
          const style = getComputedStyle(box);
          if (!/auto|scroll/.test(style.overflowX + style.overflowY)) continue;
          const b = box.getBoundingClientRect();
          aimable = x >= b.left && x <= b.right && y >= b.top && y <= b.bottom;
        }
        if (!aimable) continue;
        const hit = document.elementFromPoint(x, y);
        if (!hit || !control.contains(hit)) missed.push(`${name(control)} is under ${name(hit)}`);
      }
    }
    return missed;
  }, selector);
}

/** Whether the boxes of the first elements of two selectors overlap. */
function overlap(page: Page, a: string, b: string): Promise<boolean> {
  return page.evaluate(
    ([x, y]) => {
      const r = document.querySelector(x)!.getBoundingClientRect();
      const s = document.querySelector(y)!.getBoundingClientRect();
      return r.left < s.right && s.left < r.right && r.top < s.bottom && s.top < r.bottom;
    },
    [a, b] as const,
  );
}

interface Pair {
  name: string;
  view: GameView;
  answers?: StubScenario['answers'];
  kept?: Partial<Settings>;
  // Opens the layers after the page is on its home screen.
  open: (page: Page, bridge: Bridge) => Promise<void>;
  // The layers whose every control must be reachable.
  reachable: string[];
  // Layers that must not overlap at all.
  apart?: [string, string];
}

const moreMenu = async (page: Page) => {
  await page.getByRole('button', { name: 'More options' }).click();
  await page.getByRole('menu').waitFor();
};
const qaPanel = (page: Page) => page.getByRole('complementary', { name: 'QA tools' }).waitFor();
// As many toasts as are kept, each with its buttons.
const threeToasts = async (page: Page, bridge: Bridge) => {
  for (const kind of ['install', 'update', 'move'])
    await bridge.emit('job-finished', { gameId: 'city', kind, report: { buildId: 'q3', version: '1.6.0-qa3', filesRebuilt: 0 } });
  await page.locator('.ov-toast', { hasText: 'Moved' }).waitFor();
};

const pairs: Pair[] = [
  {
    name: 'the offline banner beside the QA panel',
    view: onQa(ready),
    kept: OPEN,
    open: async (page, bridge) => {
      await qaPanel(page);
      // Offline from the start would stop at the boot's own offline screen.
      await bridge.emit('game-changed', onQa({ kind: 'offline', installedVersion: '1.6.0-qa3' }));
      await page.getByRole('button', { name: 'Retry now' }).waitFor();
    },
    reachable: ['.ov-banner', '.ov-qa-panel', '.ov-qa-tab'],
    apart: ['.ov-banner', '.ov-qa-panel'],
  },
  {
    name: 'a long channel notice beside the QA panel',
    view: onQa(ready, { notice: longNotice }),
    kept: OPEN,
    open: async (page) => {
      await qaPanel(page);
      await page.getByRole('button', { name: 'Learn more' }).waitFor();
    },
    reachable: ['.ov-banner', '.ov-qa-panel'],
    apart: ['.ov-banner', '.ov-qa-panel'],
  },
  {
    name: 'the More menu over the notice of a newer QA build',
    view: onQa(ready, { qaNewer: fireflies }),
    open: async (page) => {
      await page.locator('.ov-qa-notice').waitFor();
      await moreMenu(page);
    },
    reachable: ['.ov-menu'],
  },
  {
    name: 'the More menu beside the QA panel',
    view: onQa(ready, { qaNewer: fireflies }),
    kept: OPEN,
    open: async (page) => {
      await qaPanel(page);
      await moreMenu(page);
    },
    reachable: ['.ov-menu'],
  },
  {
    name: 'the job panel beside the QA panel',
    view: onQa({ kind: 'working', job: 'update', progress: null }),
    kept: OPEN,
    open: async (page) => {
      await qaPanel(page);
      await page.locator('.ov-progress').waitFor();
    },
    reachable: ['.ov-progress', '.ov-qa-panel', '.ov-actions'],
    apart: ['.ov-rightcol', '.ov-qa-panel'],
  },
  {
    name: 'a dialog over the QA panel',
    view: onQa(ready),
    kept: OPEN,
    open: async (page) => {
      await qaPanel(page);
      await moreMenu(page);
      await page.getByRole('menuitem', { name: 'Uninstall game' }).click();
      await page.getByRole('dialog').waitFor();
    },
    reachable: ['.ov-dialog'],
  },
  {
    name: 'toasts over the QA panel',
    view: onQa(ready),
    kept: OPEN,
    open: async (page, bridge) => {
      await qaPanel(page);
      await threeToasts(page, bridge);
    },
    reachable: ['.ov-toasts'],
  },
  {
    name: 'toasts beside the More menu',
    view: onQa(ready),
    open: async (page, bridge) => {
      await moreMenu(page);
      await threeToasts(page, bridge);
    },
    reachable: ['.ov-menu'],
  },
  {
    name: 'a dialog that comes while the More menu is open',
    view: onQa(ready),
    open: async (page, bridge) => {
      await moreMenu(page);
      await bridge.emit('play-outcome', { kind: 'maintenance', message: 'Back soon.', endsAt: null });
      await page.getByRole('dialog').waitFor();
      await page.getByRole('menu').waitFor({ state: 'detached' });
    },
    reachable: ['.ov-dialog'],
  },
  {
    name: 'toasts over a dialog',
    view: onQa(ready),
    open: async (page, bridge) => {
      await moreMenu(page);
      await page.getByRole('menuitem', { name: 'Uninstall game' }).click();
      await page.getByRole('dialog').waitFor();
      await bridge.emit('job-finished', { gameId: 'city', kind: 'move', report: { buildId: 'q3', version: '1.6.0-qa3', filesRebuilt: 0 } });
      await page.locator('.ov-toast', { hasText: 'Moved' }).waitFor();
    },
    reachable: ['.ov-toasts', '.ov-dialog'],
  },
];

describe('layers shown together', () => {
  for (const viewport of sizes) {
    describe(`at ${viewport.width} × ${viewport.height}`, () => {
      it.each(pairs)('$name', async (pair) => {
        const { page, bridge, close } = await openPage(env, scenario({ qa_builds: { value: builds }, ...pair.answers }, pair.view), {
          kept: pair.kept,
          context: { viewport },
        });
        await page.locator('.ov-home').waitFor();
        await pair.open(page, bridge);
        // Entrances are not animated here (reduced motion), so the layers stand where they end.
        for (const layer of pair.reachable) expect(await unreached(page, layer), layer).toEqual([]);
        if (pair.apart) expect(await overlap(page, ...pair.apart), pair.apart.join(' and ')).toBe(false);
        await shot(page, `layers-${pair.name.replace(/\W+/g, '-')}-${viewport.width}`);
        await close();
      });
    });
  }
});
