// The keyboard over the page's layers: Escape closes the layer on top and only it, the More menu
// is a menu button's menu, and after each action that takes its control away the focus is on a
// control that is still shown: the one that took its place, or the nearest one that stays.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import type { GameState, GameView, QaBuild, Settings, Ticket } from '../../src/types';
import { bootstrap, gameView, goodFolder, scenario, settings, usualFolder } from './fixtures';
import { type Bridge, openPage, runFor, shot, useBrowser } from './harness';
import type { StubScenario } from './stub-bridge';

const env = useBrowser();
const poll = { timeout: 10_000 };
const OPEN_QA: Partial<Settings> = { qaPanelOpen: true };
const GB = 1_073_741_824;

const ready: GameState = { kind: 'ready', installedVersion: '1.6.0-qa3' };
const onQa = (state: GameState = ready, extra: Partial<GameView> = {}) =>
  gameView(state, {
    channel: 'qa',
    pinnedBuild: 'q3',
    installed: { buildId: 'q3', version: '1.6.0-qa3', installedBytes: 3 * GB },
    ...extra,
  });
const qaBuilds = (installed: string): QaBuild[] =>
  [3, 2, 1].map((n) => ({
    buildId: `q${n}`,
    version: `1.6.0-qa${n}`,
    title: `Build ${n}`,
    date: `2026-02-2${n}T15:30:00Z`,
    markdown: 'Notes.',
    newest: n === 3,
    installed: `q${n}` === installed,
  }));
const ticket: Ticket = {
  id: 'R-1',
  categoryLabel: 'The game crashed or froze',
  createdAt: '2026-02-27T09:30:00Z',
  status: 'new',
  fixedIn: null,
  description: 'It froze.',
  unread: false,
  messages: [],
};
const downloading = (kind: 'working' | 'paused'): GameState => ({
  kind,
  job: 'update',
  progress: {
    job: 'update',
    phase: 'downloading',
    percent: 40,
    doneBytes: 4_000_000,
    totalBytes: 10_000_000,
    downloadDone: 4_000_000,
    downloadTotal: 10_000_000,
    localDone: 0,
    localTotal: 0,
    checkDone: 0,
    checkTotal: 0,
    filesDone: 1,
    filesTotal: 4,
    bytesPerSecond: 1_000_000,
    etaSeconds: 6,
  },
});

async function launcher(view: GameView, answers: StubScenario['answers'] = {}, kept?: Partial<Settings>) {
  const opened = await openPage(env, scenario({ qa_builds: { value: qaBuilds('q3') }, ...answers }, view), { kept });
  await opened.page.locator('.ov-home, .ov-setup, .ov-splash').first().waitFor();
  return opened;
}

/**
 * The control that has the focus, as `where it is: its name`, when it is shown: a control that is
 * drawn and not hidden. Its place is the first of `places` that holds it. Anything else (the
 * page's body, a control gone or hidden) answers null.
 */
function focusedControl(page: Page): Promise<string | null> {
  return page.evaluate(() => {
    const places: [string, string][] = [
      ['.ov-qa-panel', 'QA panel'],
      ['.ov-qa-tab', 'QA tab'],
      ['.ov-menu', 'menu'],
      ['.ov-progress', 'job panel'],
      ['.ov-actions', 'actions'],
      ['.ov-settings', 'settings'],
    ];
    const e = document.activeElement as HTMLElement | null;
    if (!e || e === document.body || !e.isConnected || !e.matches('button, a[href], input, textarea, [role="menuitem"]')) return null;
    if (e.getClientRects().length === 0 || getComputedStyle(e).visibility === 'hidden') return null;
    const place = places.find(([selector]) => e.closest(selector))?.[1] ?? 'page';
    const name = e.getAttribute('aria-label') ?? e.innerText.split('\n')[0];
    return `${place}: ${name.trim()}`;
  });
}

const more = (page: Page) => page.getByRole('button', { name: 'More options' });
const menuItem = async (page: Page, name: string) => {
  await more(page).click();
  await page.getByRole('menuitem', { name }).click();
};

describe('Escape closes what is on top, and only that', () => {
  interface Layer {
    name: string;
    view: GameView;
    answers?: StubScenario['answers'];
    kept?: Partial<Settings>;
    open: (page: Page) => Promise<void>;
    // What Escape closes, and what stays meanwhile.
    top: string;
    stays: string;
    // The control that has the focus afterwards.
    focus: string;
  }
  const reports: StubScenario['answers'] = {
    bootstrap: { value: bootstrap({ reportUpload: true }, onQa()) },
    report_tickets: { value: [ticket] },
    refresh_tickets: { value: { tickets: [ticket], changed: [] } },
  };
  const layers: Layer[] = [
    {
      name: 'the report form over the QA panel',
      view: onQa(),
      kept: OPEN_QA,
      open: (page) => menuItem(page, 'Report a problem…'),
      top: '.ov-report',
      stays: '.ov-qa-panel',
      focus: 'actions: More options',
    },
    {
      name: 'the report list',
      view: onQa(),
      answers: reports,
      kept: OPEN_QA,
      open: async (page) => {
        await menuItem(page, 'Report a problem…');
        await page.getByRole('dialog', { name: 'Your reports' }).waitFor();
      },
      top: '.ov-report',
      stays: '.ov-qa-panel',
      focus: 'actions: More options',
    },
    {
      name: 'a report’s thread',
      view: onQa(),
      answers: reports,
      kept: OPEN_QA,
      open: async (page) => {
        await menuItem(page, 'Report a problem…');
        await page.locator('.ov-ticket').click();
        await page.locator('.ov-ticket-head').waitFor();
      },
      top: '.ov-report',
      stays: '.ov-qa-panel',
      focus: 'actions: More options',
    },
    {
      name: 'the More menu over the QA panel',
      view: onQa(),
      kept: OPEN_QA,
      open: (page) => more(page).click(),
      top: '.ov-menu',
      stays: '.ov-qa-panel',
      focus: 'actions: More options',
    },
    {
      name: 'the language list in Settings',
      view: onQa(),
      open: async (page) => {
        await page.getByRole('button', { name: 'Settings', exact: true }).click();
        await page.getByRole('button', { name: 'English' }).click();
      },
      top: '.ov-listbox',
      stays: '.ov-settings',
      focus: 'settings: English',
    },
  ];

  it.each(layers)('$name', async (layer) => {
    const { page, close } = await launcher(layer.view, layer.answers, layer.kept);
    await layer.open(page);
    await page.locator(layer.top).waitFor();
    await page.keyboard.press('Escape');
    await page.locator(layer.top).waitFor({ state: 'detached' });
    expect(await page.locator(layer.stays).isVisible()).toBe(true);
    await expect.poll(() => focusedControl(page), poll).toBe(layer.focus);
    await close();
  });
});

describe('the More menu from the keyboard', () => {
  it('takes the focus, walks its items round with the arrows, Home and End; Escape and Tab close it onto its button', async () => {
    const { page, bridge, close } = await launcher(onQa(), {}, OPEN_QA);
    await more(page).focus();
    await page.keyboard.press('Enter');
    await page.getByRole('menu').waitFor();
    const names = ['Settings', 'Verify & repair files', 'Show in Finder', 'Report a problem…', 'Uninstall game'];
    const walk: [string, string][] = [
      ['(open)', 'Settings'],
      ['ArrowDown', 'Verify & repair files'],
      ['ArrowDown', 'Show in Finder'],
      ['End', 'Uninstall game'],
      ['ArrowDown', 'Settings'],
      ['ArrowUp', 'Uninstall game'],
      ['Home', 'Settings'],
      ['ArrowUp', 'Uninstall game'],
    ];
    expect(await page.getByRole('menuitem').allInnerTexts()).toEqual(names);
    for (const [key, focus] of walk) {
      if (key !== '(open)') await page.keyboard.press(key);
      expect(await focusedControl(page), key).toBe(`menu: ${focus}`);
    }
    await shot(page, 'keyboard-menu');
    // Tab does not walk out under the click-catcher: it closes the menu.
    await page.keyboard.press('Tab');
    await page.getByRole('menu').waitFor({ state: 'detached' });
    expect(await focusedControl(page)).toBe('actions: More options');
    // Escape closes the menu alone: the QA panel beside it stays.
    await page.keyboard.press('Enter');
    await page.getByRole('menu').waitFor();
    await page.keyboard.press('Escape');
    await page.getByRole('menu').waitFor({ state: 'detached' });
    expect(await focusedControl(page)).toBe('actions: More options');
    expect(await page.locator('.ov-qa-panel').isVisible()).toBe(true);
    // An item is chosen from the keyboard.
    await page.keyboard.press('Enter');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await expect.poll(() => bridge.count('start_repair'), poll).toBe(1);
    await close();
  });

  it('passes over an item that may not act', async () => {
    const paused = gameView(downloading('paused'), { installed: null, installDir: '/Users/me/Library/Orvel' });
    const { page, close } = await launcher(paused);
    await more(page).focus();
    await page.keyboard.press('Enter');
    await page.getByRole('menu').waitFor();
    expect(await focusedControl(page)).toBe('menu: Settings');
    await page.keyboard.press('ArrowDown');
    expect(await focusedControl(page)).toBe('menu: Report a problem…');
    await page.keyboard.press('ArrowDown');
    expect(await focusedControl(page)).toBe('menu: Settings');
    await close();
  });
});

describe('after an action that takes its control away, the focus is on a shown control', () => {
  interface Action {
    name: string;
    view: GameView;
    answers?: StubScenario['answers'];
    kept?: Partial<Settings>;
    act: (page: Page, bridge: Bridge) => Promise<void>;
    // The control that took the pressed one's place, or the nearest that stays.
    focus: string;
  }
  const fresh = gameView(
    { kind: 'notInstalled', latestVersion: '1.4.0', installBytes: 3 * GB, downloadBytes: 3 * GB },
    { installed: null, installDir: null },
  );
  const offline = gameView({ kind: 'offline', installedVersion: '1.4.0' });
  const actions: Action[] = [
    {
      name: 'the set-up’s Install',
      view: fresh,
      answers: {
        bootstrap: { value: bootstrap({ settings: { ...settings, setupDone: false }, firstRun: true }, fresh) },
        suggest_install_dir: { value: usualFolder },
        check_install_dir: { value: goodFolder },
        complete_setup: { value: { ...settings, setupDone: true } },
      },
      act: async (page) => {
        const primary = page.locator('.ov-setup-foot .ov-primary');
        await primary.click();
        await runFor(page, 250);
        await expect.poll(() => primary.getAttribute('aria-disabled'), poll).toBe('false');
        await primary.click();
        await page.getByRole('checkbox', { name: /I agree/ }).focus();
        await page.keyboard.press('Space');
        await primary.click();
        await page.locator('.ov-home').waitFor();
      },
      focus: 'actions: Install',
    },
    {
      name: 'Pause in the job panel, by the mouse',
      view: gameView(downloading('working')),
      act: async (page, bridge) => {
        await page.locator('.ov-progress').getByRole('button', { name: 'Pause', exact: true }).click();
        await expect.poll(() => bridge.count('pause_job'), poll).toBe(1);
        await bridge.emit('game-changed', gameView(downloading('paused')));
        await page.locator('.ov-progress').getByRole('button', { name: 'Resume', exact: true }).waitFor();
      },
      focus: 'job panel: Resume',
    },
    {
      name: 'Pause in the job panel, by the keyboard',
      view: gameView(downloading('working')),
      act: async (page, bridge) => {
        await page.locator('.ov-progress').getByRole('button', { name: 'Pause', exact: true }).focus();
        await page.keyboard.press('Enter');
        await expect.poll(() => bridge.count('pause_job'), poll).toBe(1);
        await bridge.emit('game-changed', gameView(downloading('paused')));
        await page.locator('.ov-progress').getByRole('button', { name: 'Resume', exact: true }).waitFor();
      },
      focus: 'job panel: Resume',
    },
    {
      name: 'the game exiting after Play',
      view: gameView(),
      answers: { play: { value: { kind: 'launched' } } },
      act: async (page, bridge) => {
        await page.locator('.ov-action').click();
        await bridge.emit('game-changed', gameView({ kind: 'playing', startedAt: '2026-03-01T10:00:00Z' }));
        await page.locator('.ov-action[data-kind="playing"]').waitFor();
        await bridge.emit('game-changed', gameView());
        await bridge.emit('game-exited', { gameId: 'city', seconds: 3600, exitCode: 0 });
        await page.locator('.ov-action[data-kind="play"]').waitFor();
      },
      focus: 'actions: Play',
    },
    {
      name: 'About › Check for updates',
      view: gameView(),
      answers: { launcher_check_update: [{ value: null }, { pending: true }] },
      act: async (page, bridge) => {
        await page.getByRole('button', { name: 'Settings', exact: true }).click();
        await page.getByRole('tab', { name: 'About' }).click();
        await page.getByRole('button', { name: 'Check for updates' }).click();
        await page.getByText('Checking…').waitFor();
        await bridge.settle('launcher_check_update', { value: null });
        await page.getByText('You’re up to date', { exact: false }).waitFor();
      },
      focus: 'settings: Check for updates',
    },
    {
      name: 'a refused QA switch',
      view: gameView(),
      // The back end asks the channel's server before it refuses: the switch waits meanwhile.
      answers: { set_channel: { pending: true } },
      kept: OPEN_QA,
      act: async (page, bridge) => {
        await page.locator('.ov-qa-panel').getByRole('button', { name: 'QA', exact: true }).click();
        await bridge.settle('set_channel', { error: 'This game is not available on this channel yet.' });
        await page.locator('.ov-toast', { hasText: 'Couldn’t switch' }).waitFor();
      },
      focus: 'QA panel: QA',
    },
    {
      name: 'pinning a build, until it is on this Mac',
      view: onQa(),
      answers: {
        set_pinned_build: {
          value: onQa(
            { kind: 'updateAvailable', installedVersion: '1.6.0-qa3', latestVersion: '1.6.0-qa1', downloadBytes: GB, required: false },
            { pinnedBuild: 'q1' },
          ),
        },
        start_update: { value: null },
      },
      kept: OPEN_QA,
      act: async (page, bridge) => {
        await page.locator('.ov-qa-row-head', { hasText: 'Build 1' }).click();
        await page.getByRole('button', { name: 'Switch to this build' }).click();
        await page.locator('.ov-toast', { hasText: 'Switching to Build 1' }).waitFor();
        await bridge.emit('game-changed', onQa({ kind: 'working', job: 'update', progress: null }, { pinnedBuild: 'q1' }));
        // Installed: the row says so, and its button is gone.
        await bridge.answer('qa_builds', { value: qaBuilds('q1') });
        await bridge.emit(
          'game-changed',
          onQa({ kind: 'ready', installedVersion: '1.6.0-qa1' }, { pinnedBuild: 'q1', installed: { buildId: 'q1', version: '1.6.0-qa1', installedBytes: GB } }),
        );
        await page.getByText('This Mac is on it').waitFor();
      },
      focus: 'QA panel: Build 1',
    },
    {
      name: 'Later on the notice of a newer QA build',
      view: onQa(ready, { qaNewer: { buildId: 'q4', version: '1.6.0-qa4', title: 'Fireflies', releasedAt: '2026-02-28T15:30:00Z' } }),
      act: async (page) => {
        await page.locator('.ov-qa-notice').getByRole('button', { name: 'Later' }).click();
        await page.locator('.ov-qa-notice').waitFor({ state: 'detached' });
      },
      focus: 'QA tab: QA',
    },
    {
      // An installed game opens on the home offline; the banner's button keeps the focus while
      // it tries and after.
      name: 'Retry now on the offline banner',
      view: offline,
      answers: { bootstrap: { value: bootstrap({}, offline) } },
      act: async (page) => {
        await page.getByRole('button', { name: 'Retry now' }).click();
      },
      focus: 'page: Retry now',
    },
  ];

  it.each(actions)('$name', async (action) => {
    const { page, bridge, close } = await launcher(action.view, action.answers, action.kept);
    await action.act(page, bridge);
    await expect.poll(() => focusedControl(page), poll).toBe(action.focus);
    await close();
  });

  it('a page nobody has touched yet keeps its focus nowhere: the boot gives no control a ring', async () => {
    const { page, close } = await launcher(gameView());
    await page.locator('.ov-action').waitFor();
    expect(await page.evaluate(() => document.activeElement === document.body)).toBe(true);
    await close();
  });
});
