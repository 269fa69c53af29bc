import type { Page } from 'playwright-core';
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
    expect((await bridge.calls('pick_folder')).map((c) => c.args)).toEqual([
      { title: 'Choose a new folder for the game' },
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

  it('refresh ticks: focus at most once a minute, five-minute ticks always, none while working', async () => {
    const { page, bridge, close } = await launcher();
    const refreshes = () => bridge.count('refresh_game');
    const focus = () => page.evaluate(() => window.dispatchEvent(new Event('focus')));
    expect(await refreshes()).toBe(1);
    await runFor(page, 59_000);
    await focus();
    expect(await refreshes()).toBe(1);
    await runFor(page, 1_000);
    await focus();
    expect(await refreshes()).toBe(2);
    await runFor(page, 240_000);
    expect(await refreshes()).toBe(3);
    // The five-minute tick restarted the one-minute spacing.
    await focus();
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
    await runFor(page, 36_000);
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
