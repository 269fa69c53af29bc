// The page's layers shown together, at the smallest window the launcher allows for and at a large
// one: each dialog and panel, and each pair that can be open at once, is opened with toasts coming
// meanwhile, and at every control of the layers a click lands on that control. A dialog lies
// wholly in the window; a banner beside the QA panel keeps clear of it; toasts keep clear of
// every panel and dialog, and wait while there is no room for them.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import type { BuildRef, GameState, GameView, Settings, Ticket } from '../../src/types';
import { bootstrap, gameView, scenario } from './fixtures';
import { type Bridge, openPage, runFor, shot, useBrowser } from './harness';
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
 * each named with what it lands on instead. Controls scrolled out of their box are not counted: a
 * click cannot be aimed at them until they are scrolled to; unless `unscrolled`, when they must be
 * in view as the layer opens. One outside the window is missed.
 */
function unreached(page: Page, selector: string, unscrolled = false): Promise<string[]> {
  return page.evaluate(([sel, strict]) => {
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
        let scrolledAway = false;
        for (let box = control.parentElement; box && !scrolledAway; box = box.parentElement) {
          const style = getComputedStyle(box);
          if (!/auto|scroll/.test(style.overflowX + style.overflowY)) continue;
          const b = box.getBoundingClientRect();
          scrolledAway = !(x >= b.left && x <= b.right && y >= b.top && y <= b.bottom);
        }
        if (scrolledAway && strict) missed.push(`${name(control)} is scrolled out of view`);
        if (scrolledAway) continue;
        if (!(x >= 0 && y >= 0 && x < window.innerWidth && y < window.innerHeight)) {
          missed.push(`${name(control)} is outside the window`);
          continue;
        }
        const hit = document.elementFromPoint(x, y);
        if (!hit || !control.contains(hit)) missed.push(`${name(control)} is under ${name(hit)}`);
      }
    }
    return missed;
  }, [selector, unscrolled] as const);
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

/** Whether the box of each element of `selector` lies wholly in the window. */
function inWindow(page: Page, selector: string): Promise<boolean> {
  return page.evaluate((sel) => {
    const all = Array.from(document.querySelectorAll(sel));
    return (
      all.length > 0 &&
      all.every((e) => {
        const r = e.getBoundingClientRect();
        return r.left >= 0 && r.top >= 0 && r.right <= window.innerWidth && r.bottom <= window.innerHeight;
      })
    );
  }, selector);
}

const toastsShown = (page: Page) =>
  page.locator('.ov-toasts').evaluate((e) => getComputedStyle(e).visibility !== 'hidden' && e.childElementCount > 0);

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
const menuItem = async (page: Page, name: string) => {
  await moreMenu(page);
  await page.getByRole('menuitem', { name }).click();
};
const qaPanel = (page: Page) => page.getByRole('complementary', { name: 'QA tools' }).waitFor();
// As many toasts as are kept, each with its buttons; they may have to wait for room.
const threeToasts = async (page: Page, bridge: Bridge) => {
  for (const kind of ['install', 'update', 'move'])
    await bridge.emit('job-finished', { gameId: 'city', kind, report: { buildId: 'q3', version: '1.6.0-qa3', filesRebuilt: 0 } });
  await page.locator('.ov-toast', { hasText: 'Moved' }).waitFor({ state: 'attached' });
};

const ticket: Ticket = {
  id: 'R-1',
  categoryLabel: 'The game crashed or froze',
  createdAt: '2026-02-27T09:30:00Z',
  status: 'need-info',
  fixedIn: null,
  description: 'It froze on the bridge.',
  unread: false,
  messages: Array.from({ length: 6 }, (_, i) => ({
    from: i % 2 ? 'player' : 'team',
    at: `2026-02-2${7 + (i % 2)}T1${i}:00:00Z`,
    text: 'Which graphics settings do you play with, and does it happen after the harbour loads? '.repeat(2),
    name: i % 2 ? null : 'Mia',
  })),
};
const withReports: StubScenario['answers'] = {
  bootstrap: { value: bootstrap({ reportUpload: true }, onQa(ready)) },
  report_tickets: { value: [ticket] },
  refresh_tickets: { value: { tickets: [ticket], changed: [] } },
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
    name: 'the QA panel with a newer build and a build’s row open',
    view: onQa(ready, { qaNewer: fireflies }),
    kept: OPEN,
    open: async (page) => {
      await qaPanel(page);
      await page.locator('.ov-qa-row-head', { hasText: 'Build 1' }).click();
      await page.getByRole('button', { name: 'Switch to this build' }).waitFor();
    },
    reachable: ['.ov-qa-panel', '.ov-qa-tab'],
  },
  {
    name: 'the notice of a newer QA build',
    view: onQa(ready, { qaNewer: fireflies }),
    open: (page) => page.locator('.ov-qa-notice').waitFor(),
    reachable: ['.ov-qa-notice', '.ov-qa-tab', '.ov-actions'],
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
    name: 'the job panel',
    view: onQa({ kind: 'paused', job: 'update', progress: null }),
    open: (page) => page.locator('.ov-progress').waitFor(),
    reachable: ['.ov-progress', '.ov-actions'],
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
      await menuItem(page, 'Uninstall game');
      await page.getByRole('dialog').waitFor();
    },
    reachable: ['.ov-dialog'],
  },
  {
    name: 'a dialog with a long message',
    view: onQa(ready),
    kept: OPEN,
    open: async (page, bridge) => {
      const message = 'We’re moving the city to new servers. Your apartment, friends and shop come along. '.repeat(12);
      await bridge.emit('play-outcome', { kind: 'maintenance', message, endsAt: '2026-03-01T12:00:00Z' });
      await page.getByRole('dialog').waitFor();
    },
    reachable: ['.ov-dialog'],
  },
  {
    name: 'the report form',
    view: onQa(ready),
    open: async (page) => {
      await menuItem(page, 'Report a problem…');
      await page.getByRole('dialog', { name: 'Report a problem' }).waitFor();
    },
    reachable: ['.ov-dialog'],
  },
  {
    name: 'the report list',
    view: onQa(ready),
    answers: withReports,
    open: async (page) => {
      await menuItem(page, 'Report a problem…');
      await page.getByRole('dialog', { name: 'Your reports' }).waitFor();
    },
    reachable: ['.ov-dialog'],
  },
  {
    name: 'a report’s thread',
    view: onQa(ready),
    answers: withReports,
    open: async (page) => {
      await menuItem(page, 'Report a problem…');
      await page.locator('.ov-ticket').click();
      await page.locator('.ov-ticket-head').waitFor();
    },
    reachable: ['.ov-dialog'],
  },
  {
    name: 'the language list in Settings',
    view: onQa(ready),
    open: async (page) => {
      await page.getByRole('button', { name: 'Settings', exact: true }).click();
      await page.getByRole('button', { name: 'English' }).click();
      await page.getByRole('listbox').waitFor();
    },
    reachable: ['.ov-listbox'],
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
];

describe('layers shown together, with toasts coming meanwhile', () => {
  for (const viewport of sizes) {
    describe(`at ${viewport.width} × ${viewport.height}`, () => {
      it.each(pairs)('$name', async (pair) => {
        const { page, bridge, close } = await openPage(env, scenario({ qa_builds: { value: builds }, ...pair.answers }, pair.view), {
          kept: pair.kept,
          context: { viewport },
        });
        await page.locator('.ov-home').waitFor();
        await pair.open(page, bridge);
        await threeToasts(page, bridge);
        // Entrances are not animated here (reduced motion), so the layers stand where they end.
        const shown = await toastsShown(page);
        const layers = shown ? [...pair.reachable, '.ov-toasts'] : pair.reachable;
        for (const layer of layers) expect(await unreached(page, layer), layer).toEqual([]);
        if (pair.reachable.includes('.ov-dialog')) {
          expect(await inWindow(page, '.ov-dialog'), 'the dialog in the window').toBe(true);
          // Its actions are in view whatever its body holds.
          expect(await unreached(page, '.ov-dialog-btns', true), 'the dialog’s actions').toEqual([]);
        }
        if (pair.apart) expect(await overlap(page, ...pair.apart), pair.apart.join(' and ')).toBe(false);
        // A large window has room for them beside anything.
        if (viewport.width >= 1600) expect(shown, 'the toasts are shown').toBe(true);
        await shot(page, `layers-${pair.name.replace(/\W+/g, '-')}-${viewport.width}`);
        await close();
      });
    });
  }
});

describe('toasts that wait for room', () => {
  it('come when the dialog that filled the window closes, and their time starts then', async () => {
    const { page, bridge, close } = await openPage(env, scenario({}, onQa(ready)), { context: { viewport: sizes[0] } });
    await page.locator('.ov-home').waitFor();
    await menuItem(page, 'Report a problem…');
    await page.getByRole('dialog').waitFor();
    await bridge.emit('job-finished', { gameId: 'city', kind: 'move', report: { buildId: 'q3', version: '1.6.0-qa3', filesRebuilt: 0 } });
    const toast = page.locator('.ov-toast', { hasText: 'Moved' });
    await toast.waitFor({ state: 'attached' });
    expect(await toastsShown(page)).toBe(false);
    // Longer than a toast lives: it is still there, waiting.
    await runFor(page, 10_000);
    expect(await toast.count()).toBe(1);
    await page.getByRole('dialog').getByRole('button', { name: 'Cancel' }).click();
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    expect(await toastsShown(page)).toBe(true);
    expect(await unreached(page, '.ov-toasts')).toEqual([]);
    await runFor(page, 5_000);
    expect(await toast.count()).toBe(1);
    await runFor(page, 1_500);
    expect(await toast.count()).toBe(0);
    await close();
  });
});
