import type { Locator, Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { bootstrap, gameView, scenario } from './fixtures';
import { Bridge, openPage, runFor, shot, useBrowser } from './harness';

const env = useBrowser();

const toasts = (page: Page) => page.locator('.ov-toast b').allInnerTexts();
// The page renders a moment after an event or a timer: wait for what it shows.
const poll = { timeout: 10_000 };
const report = { filesRebuilt: 0 } as Record<string, number>;
const finished = (kind: string, filesRebuilt = 0) => ({
  gameId: 'city',
  kind,
  report: { ...report, buildId: 'b14', version: '1.4.0', filesRebuilt },
});

async function launcher(answers = {}, view = gameView()) {
  const opened = await openPage(env, scenario(answers, view));
  await opened.page.locator('.ov-home').waitFor();
  return opened;
}

describe('toasts', () => {
  it('job endings: one toast each, three at most, confetti for installs and updates', async () => {
    const { page, bridge, close } = await launcher();
    const confetti = page.locator('.ov-confetti');
    await bridge.emit('job-finished', finished('install'));
    await bridge.emit('job-finished', finished('update'));
    await bridge.emit('job-finished', finished('repair', 0));
    await expect.poll(() => toasts(page), poll).toEqual(['All set!', 'Update complete', 'All files look good']);
    await bridge.emit('job-finished', finished('repair', 1));
    await expect.poll(() => toasts(page), poll).toEqual(['Update complete', 'All files look good', 'Repair complete']);
    expect(await page.locator('.ov-toast', { hasText: 'Repair complete' }).innerText()).toContain('Fixed 1 file.');
    await bridge.emit('job-finished', finished('repair', 3));
    await bridge.emit('job-finished', finished('move'));
    await expect.poll(() => page.locator('.ov-toast').allInnerTexts(), poll).toEqual([
      expect.stringContaining('Fixed 1 file.'),
      expect.stringContaining('Fixed 3 files.'),
      expect.stringContaining('Orvel City is in its new folder.'),
    ]);
    expect(await confetti.getAttribute('data-bursts')).toBe('2');
    await shot(page, 'toasts-three');
    await close();
  });

  it('each toast leaves six seconds after it came, whatever happens to the others', async () => {
    const { page, bridge, close } = await launcher();
    await bridge.emit('job-finished', finished('install'));
    await runFor(page, 3_000);
    await bridge.emit('job-finished', finished('move'));
    await runFor(page, 2_900);
    await expect.poll(() => toasts(page), poll).toEqual(['All set!', 'Moved']);
    await runFor(page, 200);
    await expect.poll(() => toasts(page), poll).toEqual(['Moved']);
    await runFor(page, 2_800);
    await expect.poll(() => toasts(page), poll).toEqual(['Moved']);
    await runFor(page, 200);
    await expect.poll(() => toasts(page), poll).toEqual([]);
    await close();
  });

  it('a toast action removes its toast before it runs; Play starts the game', async () => {
    const { page, bridge, close } = await launcher({ play: { value: { kind: 'alreadyRunning' } } });
    await bridge.emit('job-finished', finished('update'));
    await page.locator('.ov-toast').getByRole('button', { name: 'Play', exact: true }).click();
    await page.locator('.ov-toast', { hasText: 'The game is already running' }).waitFor();
    await expect.poll(() => toasts(page), poll).toEqual(['The game is already running']);
    expect((await bridge.calls('play')).map((c) => c.args)).toEqual([{ gameId: 'city' }]);
    await page.getByRole('button', { name: 'Dismiss' }).click();
    await expect.poll(() => toasts(page), poll).toEqual([]);
    await close();
  });
});

describe('game exits', () => {
  it.each([
    [0, 'The game closed as soon as it started', 'The game won’t open'],
    [1, 'The game closed after 1 second', 'The game won’t open'],
    [19, 'The game closed after 19 seconds', 'The game won’t open'],
    [20, 'The game closed after 20 seconds', 'The game crashed or froze'],
    [59, 'The game closed after 59 seconds', 'The game crashed or froze'],
  ])('after %i s the toast offers a report preset', async (seconds, title, preset) => {
    const { page, bridge, close } = await launcher();
    await bridge.emit('game-exited', { gameId: 'city', seconds, exitCode: 1 });
    const toast = page.locator('.ov-toast', { hasText: title });
    await toast.getByText('Did something go wrong? Send us a report so we can fix it.').waitFor();
    if (seconds === 19) await shot(page, 'game-exited-short');
    await toast.getByRole('button', { name: 'Report a problem' }).click();
    const chosen = page.getByRole('dialog').getByRole('radio', { checked: true });
    expect(await chosen.locator('b').innerText()).toBe(preset);
    await expect.poll(() => toasts(page), poll).toEqual([]);
    await close();
  });

  it('a game that ran a minute or more goes without a word', async () => {
    const { page, bridge, close } = await launcher();
    await bridge.emit('game-exited', { gameId: 'city', seconds: 60, exitCode: 0 });
    await bridge.emit('game-exited', { gameId: 'city', seconds: 3_600, exitCode: null });
    await expect.poll(() => toasts(page), poll).toEqual([]);
    await close();
  });
});

describe('game errors', () => {
  const diskFull = gameView({
    kind: 'error',
    code: 'diskSpace',
    message: 'Not enough space: needs 2.0 GB, 1.1 GB free.',
    retryable: true,
  });

  it('a full disk opens the disk-space dialog, whose folder choice tries to move the game', async () => {
    const { page, bridge, close } = await launcher({
      pick_folder: { value: '/Volumes/Big' },
      move_install: { error: 'On a Mac the game always lives in ~/Library/Orvel.' },
    });
    await bridge.emit('game-changed', diskFull);
    const dialog = page.getByRole('dialog', { name: 'Not enough disk space' });
    await dialog.getByText('Not enough space: needs 2.0 GB, 1.1 GB free.').waitFor();
    await shot(page, 'dialog-disk-space');
    // The same error again is no news.
    await bridge.emit('game-changed', diskFull);
    await dialog.getByRole('button', { name: 'Choose another folder' }).click();
    await page.locator('.ov-toast', { hasText: 'Couldn’t move the game' }).waitFor();
    expect(await page.locator('.ov-toast').innerText()).toContain('On a Mac the game always lives in ~/Library/Orvel.');
    await expect.poll(() => dialog.count(), poll).toBe(0);
    // The picker opens at the game's folder.
    expect((await bridge.calls('pick_folder')).map((c) => c.args)).toEqual([
      { title: 'Choose a new folder for the game', start: '/Users/Shared/Orvel' },
    ]);
    expect((await bridge.calls('move_install')).map((c) => c.args)).toEqual([
      { gameId: 'city', path: '/Volumes/Big' },
    ]);
    await close();
  });

  it('other errors end in one toast; an error present when the game is first seen is not announced', async () => {
    const failing = gameView({ kind: 'error', code: 'network', message: 'The servers did not answer.', retryable: true });
    const first = await launcher({}, failing);
    expect(await toasts(first.page)).toEqual([]);
    expect(await first.page.getByRole('dialog').count()).toBe(0);
    await first.close();

    const { page, bridge, close } = await launcher();
    await bridge.emit('game-changed', failing);
    await page.locator('.ov-toast', { hasText: 'Something went wrong' }).getByText('The servers did not answer.').waitFor();
    await bridge.emit('game-changed', gameView());
    await bridge.emit('game-changed', failing);
    await expect.poll(() => toasts(page), poll).toEqual(['Something went wrong', 'Something went wrong']);
    await close();
  });
});

describe('message dialogs', () => {
  async function maintenance(page: Page, bridge: Bridge, endsAt: string | null) {
    await bridge.emit('play-outcome', { kind: 'maintenance', message: 'New districts are on their way.', endsAt });
    return page.getByRole('dialog', { name: 'We’re doing some maintenance' });
  }

  it('a press that starts in the dialog and ends on the backdrop keeps it; one on the backdrop closes it', async () => {
    const { page, bridge, close } = await launcher();
    const dialog = await maintenance(page, bridge, null);
    await dialog.waitFor();
    const title = await dialog.locator('.ov-dialog-title').boundingBox();
    await page.mouse.move(title!.x + 10, title!.y + 10);
    await page.mouse.down();
    await page.mouse.move(20, 400);
    await page.mouse.up();
    expect(await dialog.isVisible()).toBe(true);
    await page.mouse.move(20, 400);
    await page.mouse.down();
    await page.mouse.up();
    await expect.poll(() => dialog.count(), poll).toBe(0);
    await close();
  });

  it('maintenance: the quote, the countdown that follows the clock and goes, the status link only when known', async () => {
    const endsAt = new Date(Date.parse('2026-03-01T10:00:00Z') + 90 * 60_000).toISOString();
    const { page, bridge, close } = await launcher(
      { open_url: { value: null } },
      gameView(undefined, { links: { status: 'https://status.example.org' } }),
    );
    const dialog = await maintenance(page, bridge, endsAt);
    await dialog.getByText('New districts are on their way.').waitFor();
    const timer = dialog.locator('.ov-dialog-timer');
    expect(await timer.innerText()).toMatch(/Back in about\s+1 h 30 min/);
    expect(await dialog.locator('.ov-dialog-row').innerText()).toMatch(/Expected back\s+11:30 AM/);
    await shot(page, 'dialog-maintenance');
    await runFor(page, 61 * 60_000);
    await expect.poll(() => timer.innerText(), poll).toMatch(/Back in about\s+29 min/);
    await runFor(page, 30 * 60_000);
    await expect.poll(() => timer.count(), poll).toBe(0);
    expect(await dialog.getByText('We’re doing some maintenance').isVisible()).toBe(true);
    await dialog.getByRole('button', { name: 'Server status' }).click();
    await expect.poll(() => dialog.count(), poll).toBe(0);
    expect((await bridge.calls('open_url')).map((c) => c.args)).toEqual([{ url: 'https://status.example.org' }]);
    await close();
  });

  it('maintenance without a status link or a valid end has only "Got it"', async () => {
    const { page, bridge, close } = await launcher();
    const dialog = await maintenance(page, bridge, 'soon');
    await dialog.waitFor();
    expect(await dialog.getByRole('button').allInnerTexts()).toEqual(['Got it']);
    expect(await dialog.locator('.ov-dialog-timer, .ov-dialog-rows').count()).toBe(0);
    await page.keyboard.press('Escape');
    await expect.poll(() => dialog.count(), poll).toBe(0);
    await close();
  });

  it('play outcomes: update and repair dialogs start their jobs, their failures end in toasts', async () => {
    const { page, bridge, close } = await launcher({
      start_update: { error: 'A download is already running.' },
      start_repair: { value: null },
    });
    await bridge.emit('play-outcome', { kind: 'updateRequired', version: '1.5.0', downloadBytes: 734_003_200 });
    const update = page.getByRole('dialog', { name: 'A new update is required to play' });
    await update.getByRole('button', { name: 'Update now · 700 MB' }).click();
    await page.locator('.ov-toast', { hasText: 'Couldn’t start the update' }).getByText('A download is already running.').waitFor();
    await bridge.emit('play-outcome', { kind: 'repairNeeded', files: 1 });
    const repair = page.getByRole('dialog', { name: 'We found 1 damaged file' });
    await repair.getByRole('button', { name: 'Repair' }).click();
    expect((await bridge.calls('start_repair')).map((c) => c.args)).toEqual([{ gameId: 'city' }]);
    await bridge.emit('play-outcome', { kind: 'busy' });
    await page.locator('.ov-toast', { hasText: 'Finishing a download first' }).getByText('Play as soon as it’s done.').waitFor();
    await close();
  });
});

describe('title bar and timers', () => {
  it('a running job shows its pill; a click on it returns home', async () => {
    const working = gameView({ kind: 'working', job: 'update', progress: { phase: 'downloading', percent: 42.7 } as never });
    const { page, bridge, close } = await launcher();
    await page.getByRole('button', { name: 'Settings' }).click();
    await page.locator('.ov-settings').waitFor();
    expect(await page.getByRole('button', { name: 'Settings' }).getAttribute('aria-pressed')).toBe('true');
    await bridge.emit('game-changed', working);
    const pill = page.locator('.ov-jobpill');
    expect(await pill.getAttribute('title')).toBe('Updating · 42%');
    await shot(page, 'titlebar-job-pill');
    await pill.click();
    await page.locator('.ov-home').waitFor();
    await close();
  });

  it('the frameless window’s own buttons: placed where the system’s stand, named, and wired to the window commands', async () => {
    const { page, bridge, close } = await launcher();
    const bar = page.locator('.ov-titlebar');
    const buttons = bar.locator('.ov-winbtn');
    expect(await buttons.evaluateAll((list) => list.map((b) => b.getAttribute('aria-label')))).toEqual([
      'Close',
      'Minimize',
      'Zoom',
    ]);
    const boxes = await buttons.evaluateAll((list) =>
      list.map((b) => {
        const r = b.getBoundingClientRect();
        return { x: r.x, y: r.y, w: r.width, h: r.height };
      }),
    );
    expect(boxes[0]).toMatchObject({ x: 14, y: 18, w: 12, h: 12 });
    expect(boxes[1].x).toBeGreaterThan(boxes[0].x + 12);
    expect(boxes[2].x).toBeGreaterThan(boxes[1].x + 12);
    // They stay inside the 84 px the bar keeps free; the brand starts after it.
    expect(boxes[2].x + boxes[2].w).toBeLessThanOrEqual(84);
    expect((await bar.locator('.ov-brand').boundingBox())!.x).toBeGreaterThanOrEqual(84);
    // The window is not maximisable.
    expect(await page.getByRole('button', { name: 'Zoom' }).isDisabled()).toBe(true);

    // Idle, the glyphs are hidden; hovering the group shows them; a pressed button darkens.
    const glyph = (name: string) =>
      page.getByRole('button', { name }).locator('svg').evaluate((svg) => getComputedStyle(svg).opacity);
    const filter = (name: string) => page.getByRole('button', { name }).evaluate((b) => getComputedStyle(b).filter);
    expect(await glyph('Close')).toBe('0');
    await page.getByRole('button', { name: 'Minimize' }).hover();
    expect([await glyph('Close'), await glyph('Minimize')]).toEqual(['1', '1']);
    await page.mouse.down();
    expect(await filter('Minimize')).toMatch(/^brightness/);
    expect(await filter('Close')).toBe('none');
    await shot(page, 'titlebar-window-buttons');
    // Let go elsewhere: no click.
    await page.mouse.move(640, 400);
    await page.mouse.up();

    await page.getByRole('button', { name: 'Close' }).click();
    await page.getByRole('button', { name: 'Zoom' }).click({ force: true });
    await page.getByRole('button', { name: 'Minimize' }).click();
    const windowCalls = async () =>
      (await bridge.calls()).map((c) => c.cmd).filter((c) => c.startsWith('win') || c.startsWith('window'));
    expect(await windowCalls()).toEqual(['win_close', 'win_minimize']);

    // Every press on the bare bar starts a move, the second of a double-click too, and nothing
    // else: a press on a button inside the bar is the button's.
    await bar.locator('.ov-wordmark').dblclick();
    await page.getByRole('button', { name: 'Settings' }).click();
    expect(await windowCalls()).toEqual(['win_close', 'win_minimize', 'window_start_drag', 'window_start_drag']);
    await close();
  });

  it('refresh ticks: focus at most once a minute, a tick every minute, none while working', async () => {
    const { page, bridge, close } = await launcher();
    const refreshes = () => bridge.count('refresh_game');
    const focus = () => page.evaluate(() => window.dispatchEvent(new Event('focus')));
    expect(await refreshes()).toBe(1);
    await runFor(page, 30_000);
    await focus();
    expect(await refreshes()).toBe(1);
    // Without any focus the launcher checks by itself: a build published meanwhile shows.
    await runFor(page, 30_000);
    expect(await refreshes()).toBe(2);
    // The minute's tick restarted the one-minute spacing.
    await focus();
    expect(await refreshes()).toBe(2);
    await runFor(page, 59_000);
    expect(await refreshes()).toBe(2);
    await runFor(page, 1_000);
    expect(await refreshes()).toBe(3);
    await bridge.emit('game-changed', gameView({ kind: 'working', job: 'install', progress: null }));
    await page.locator('.ov-jobpill').waitFor();
    const news = await bridge.count('get_news');
    await runFor(page, 300_000);
    expect(await refreshes()).toBe(3);
    await page.waitForFunction((n) => (window as never as { __stub: { calls: { cmd: string }[] } }).__stub.calls.filter((c) => c.cmd === 'get_news').length > n, news);
    await close();
  });

  it('an offline game is refreshed every 12 seconds while it stays offline', async () => {
    const { page, bridge, close } = await launcher();
    await bridge.emit('game-changed', gameView({ kind: 'offline', installedVersion: '1.4.0' }));
    await page.locator('.ov-home[data-state="offline"]').waitFor();
    await runFor(page, 11_999);
    expect(await bridge.count('refresh_game')).toBe(1);
    await runFor(page, 1);
    expect(await bridge.count('refresh_game')).toBe(2);
    await runFor(page, 12_000);
    expect(await bridge.count('refresh_game')).toBe(3);
    await bridge.emit('game-changed', gameView());
    await page.locator('.ov-home[data-state="ready"]').waitFor();
    // Two retry spans, inside the minute before the next ordinary check.
    await runFor(page, 24_000);
    expect(await bridge.count('refresh_game')).toBe(3);
    await close();
  });

  it('the accent follows the game and its removal restores the default', async () => {
    const { page, bridge, close } = await launcher();
    const accent = () => page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--ov-accent').trim());
    await bridge.emit('game-changed', gameView(undefined, { content: { accent: '#3A7BD5' } as never }));
    await page.waitForFunction(() => document.documentElement.style.getPropertyValue('--ov-accent') === '#3A7BD5');
    expect(await page.evaluate(() => document.documentElement.style.getPropertyValue('--ov-on-accent'))).toBe('#FFFFFF');
    await bridge.emit('game-changed', gameView());
    await page.waitForFunction(() => document.documentElement.style.length === 0);
    expect((await accent()).toLowerCase()).toBe('#ffc940');
    await close();
  });

  it('reports: changed tickets are announced, their toast opens the ticket', async () => {
    const ticket = (id: string, status: string, text?: string) => ({
      id,
      status,
      createdAt: '2026-02-28T10:00:00Z',
      unread: true,
      messages: text ? [{ from: 'team', text, at: '2026-03-01T09:00:00Z' }] : [],
    });
    const long = 'x'.repeat(141);
    const { page, close } = await launcher({
      bootstrap: { value: bootstrap({ reportUpload: true }) },
      report_tickets: { value: [] },
      mark_tickets_seen: { pending: true },
      refresh_tickets: {
        value: {
          tickets: [ticket('R-1', 'need-info', long), ticket('R-2', 'fixed')],
          changed: ['R-1', 'R-2', 'R-9'],
        },
      },
    });
    const first = page.locator('.ov-toast', { hasText: 'Your report R-1: Needs your answer' });
    expect(await first.locator('span').innerText()).toBe('x'.repeat(139) + '…');
    expect(await page.locator('.ov-toast', { hasText: 'Your report R-2: Fixed' }).locator('span').innerText()).toBe(
      'Fixed. The fix comes with a game update.',
    );
    await first.getByRole('button', { name: 'Open' }).click();
    const head = page.getByRole('dialog').locator('.ov-ticket-head');
    expect(await head.locator('.ov-report-id').innerText()).toBe('R-1');
    expect(await head.locator('.ov-tpill').innerText()).toBe('Needs your answer');
    await close();
  });
});

describe('dialogs and the keyboard focus', () => {
  /** Whether the element `locator` finds has the focus. */
  const focused = (locator: Locator) => locator.evaluate((e) => e === document.activeElement).catch(() => false);
  const inDialog = (page: Page) =>
    page.evaluate(() => !!document.activeElement?.closest('[role="dialog"]'));

  it('a dialog holds the page: nothing behind it acts, Tab stays inside; the window still moves, minimises and closes', async () => {
    const { page, bridge, close } = await openPage(env, scenario(), { kept: { qaPanelOpen: true } });
    await page.locator('.ov-qa-panel').waitFor();
    const more = page.getByRole('button', { name: 'More options' });
    await more.click();
    await page.getByRole('menuitem', { name: 'Report a problem…' }).click();
    const report = page.getByRole('dialog', { name: 'Report a problem' });
    await report.waitFor();
    await expect.poll(() => inDialog(page), poll).toBe(true);

    // The title bar's settings button, under the pointer, does nothing.
    const gear = (await page.getByRole('button', { name: 'Settings', exact: true }).boundingBox())!;
    await page.mouse.click(gear.x + gear.width / 2, gear.y + gear.height / 2);
    // Round the dialog's controls, both ways, and never out of it.
    const stops = await report.locator('button:not([disabled]), input, textarea').count();
    for (const key of ['Tab', 'Shift+Tab']) {
      const seen = new Set<string>();
      for (let i = 0; i < stops + 2; i++) {
        await page.keyboard.press(key);
        const at = await page.evaluate(() => document.activeElement?.closest('[role="dialog"]') && document.activeElement.outerHTML);
        expect(at).toBeTruthy();
        seen.add(at as string);
      }
      expect(seen.size).toBe(stops);
    }
    // The window's own buttons and its drag area still work.
    await page.getByRole('button', { name: 'Minimize' }).click();
    await page.locator('.ov-wordmark').click();
    await page.getByRole('button', { name: 'Close', exact: true }).click();
    const windowCalls = (await bridge.calls()).map((c) => c.cmd).filter((c) => c.startsWith('win'));
    expect(windowCalls).toEqual(['win_minimize', 'window_start_drag', 'win_close']);
    await shot(page, 'dialog-holds-the-page');
    // Escape is the dialog's, and closes it: the QA panel behind stays.
    await page.keyboard.press('Escape');
    await report.waitFor({ state: 'detached' });
    expect(await page.locator('.ov-qa-panel').isVisible()).toBe(true);
    expect(await page.locator('.ov-settings').count()).toBe(0);
    await more.click();
    await page.getByRole('menuitem', { name: 'Report a problem…' }).click();
    await report.waitFor();

    // An outcome that asks for a decision comes over the report dialog and holds the page in its
    // turn; once answered, the report being written has the focus again.
    await report.locator('#ov-report-desc').fill('It froze');
    await bridge.emit('play-outcome', { kind: 'maintenance', message: 'Back soon.', endsAt: null });
    const maintenance = page.getByRole('dialog', { name: 'We’re doing some maintenance' });
    const title = (await maintenance.locator('.ov-dialog-title').boundingBox())!;
    expect(
      await page.evaluate(([x, y]) => !!document.elementFromPoint(x, y)?.closest('[aria-labelledby="ov-dialog-title"]'), [
        title.x + 5,
        title.y + 5,
      ]),
    ).toBe(true);
    await expect.poll(() => maintenance.evaluate((d) => d.contains(document.activeElement)), poll).toBe(true);
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    expect(await page.evaluate(() => document.activeElement!.textContent)).toBe('Got it');
    await page.keyboard.press('Escape');
    await expect.poll(() => maintenance.count(), poll).toBe(0);
    await expect.poll(() => focused(report.locator('#ov-report-desc')), poll).toBe(true);

    // A message dialog: its two buttons in turn, and Escape closes it and nothing else.
    await report.getByRole('button', { name: 'Cancel' }).click();
    await more.click();
    await page.getByRole('menuitem', { name: 'Uninstall game' }).click();
    const uninstall = page.getByRole('dialog', { name: 'Uninstall Orvel City?' });
    await expect.poll(() => inDialog(page), poll).toBe(true);
    const names: string[] = [];
    for (let i = 0; i < 3; i++) {
      await page.keyboard.press('Tab');
      names.push(await page.evaluate(() => document.activeElement!.textContent ?? ''));
    }
    expect(names).toEqual(['Cancel', 'Uninstall', 'Cancel']);
    await page.keyboard.press('Escape');
    await expect.poll(() => uninstall.count(), poll).toBe(0);
    expect(await page.locator('.ov-qa-panel').isVisible()).toBe(true);
    await close();
  });

  it('focus comes back to the control that opened a dialog, menu or screen, or to the More button for a menu item', async () => {
    const ticket = {
      id: 'R-1',
      categoryLabel: 'The game crashed or froze',
      createdAt: '2026-02-27T09:30:00Z',
      status: 'new',
      fixedIn: null,
      description: 'It froze.',
      unread: false,
      messages: [],
    };
    const working = gameView({ kind: 'working', job: 'update', progress: null });
    const { page, bridge, close } = await launcher({
      bootstrap: { value: bootstrap({ reportUpload: true }) },
      report_tickets: { value: [ticket] },
      refresh_tickets: { value: { tickets: [ticket], changed: [] } },
    });
    const home = page.locator('.ov-home');
    const more = page.getByRole('button', { name: 'More options' });
    const gear = page.getByRole('button', { name: 'Settings', exact: true });
    const menuItem = (name: string) => async () => {
      await more.click();
      await page.getByRole('menuitem', { name }).click();
    };
    const button = (name: string) => () => page.getByRole('button', { name, exact: true }).click();
    const inTheDialog = (name: string) => () => page.getByRole('dialog').getByRole('button', { name, exact: true }).click();
    const aboutReport = page.locator('.ov-linkrow', { hasText: 'Report a problem' });
    const ticketRow = page.locator('.ov-ticket');
    const uninstall = page.getByRole('button', { name: 'Uninstall…' });
    const cancelJob = page.locator('.ov-pbtn.cancel');
    const steps: [string, () => Promise<unknown>, () => Promise<unknown>, Locator][] = [
      ['the More menu, closed by Escape', () => more.click(), () => page.keyboard.press('Escape'), more],
      ['the More menu, closed by a click beside it', () => more.click(), () => page.mouse.click(400, 300), more],
      ['a menu item’s dialog, Cancel', menuItem('Uninstall game'), inTheDialog('Cancel'), more],
      ['a menu item’s report dialog, the backdrop', menuItem('Report a problem…'), () => page.mouse.click(12, 300), more],
      [
        'a report’s thread, Back',
        async () => {
          await menuItem('Report a problem…')();
          await ticketRow.click();
        },
        inTheDialog('Back to your reports'),
        ticketRow,
      ],
      ['the report list, Close', async () => undefined, inTheDialog('Close'), more],
      ['the patch notes, Overview', button('Patch notes'), button('Overview'), home.getByRole('button', { name: 'Patch notes', exact: true })],
      ['Settings from the title bar, Back', () => gear.click(), button('Back'), gear],
      ['Settings from the menu, Back', menuItem('Settings'), button('Back'), more],
      [
        'Settings’ report dialog, Close',
        async () => {
          await gear.click();
          await page.getByRole('tab', { name: 'About' }).click();
          await aboutReport.click();
        },
        inTheDialog('Close'),
        aboutReport,
      ],
      [
        'Settings’ uninstall dialog, its button',
        async () => {
          await page.getByRole('tab', { name: 'Game' }).click();
          await uninstall.click();
        },
        inTheDialog('Uninstall'),
        uninstall,
      ],
      [
        'the job panel’s cancel dialog, Keep going',
        async () => {
          await gear.click();
          await bridge.emit('game-changed', working);
          await cancelJob.click();
        },
        inTheDialog('Keep going'),
        cancelJob,
      ],
    ];
    for (const [name, open, leave, opener] of steps) {
      await open();
      await leave();
      await expect.poll(() => focused(opener), { ...poll, message: name }).toBe(true);
    }
    await close();
  });
});
