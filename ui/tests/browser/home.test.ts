import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import type { GameState, GameView, HistoryEntry, NewsEntry, Progress } from '../../src/types';
import { gameView, scenario } from './fixtures';
import { type Bridge, openPage, type OpenOptions, runFor, shot, startTime, useBrowser } from './harness';

const env = useBrowser();
const poll = { timeout: 10_000 };
const MB = 1_048_576;
const GB = 1_073_741_824;

const note: HistoryEntry = {
  buildId: 'b14',
  version: '1.4.0',
  title: 'Spring in the city',
  date: '2026-02-20T09:00:00Z',
  required: false,
  markdown: '## Highlights\nThe **harbour** opens.\n- New *shops*\n![Map](https://cdn.example.org/map.png)',
};

function progress(over: Partial<Progress> = {}): Progress {
  return {
    job: 'install',
    phase: 'downloading',
    percent: 10,
    doneBytes: 100 * MB,
    totalBytes: 1000 * MB,
    downloadDone: 100 * MB,
    downloadTotal: 1000 * MB,
    localDone: 0,
    localTotal: 0,
    checkDone: 0,
    checkTotal: 0,
    filesDone: 1,
    filesTotal: 10,
    bytesPerSecond: MB,
    etaSeconds: 900,
    ...over,
  };
}

const notInstalled: Partial<GameView> = { installed: null, installDir: null };

async function home(view: GameView, answers = {}, options: OpenOptions = {}) {
  const opened = await openPage(env, scenario(answers, view), options);
  await opened.page.locator('.ov-home').waitFor();
  return opened;
}

/** The commands that start, steer or play a game, as the page has called them. */
async function gameCommands(bridge: Bridge): Promise<string[]> {
  const names = ['start_install', 'start_update', 'start_repair', 'pause_job', 'resume_job', 'dismiss_error', 'play'];
  return (await bridge.calls()).map((c) => c.cmd).filter((cmd) => names.includes(cmd));
}

describe('the action button', () => {
  const maintenanceEnd = new Date(Date.parse('2026-03-01T10:00:00Z') + 90 * 60_000).toISOString();
  it.each<[string, GameState, Partial<GameView>, string, string, boolean, string[]]>([
    ['install into the chosen folder', { kind: 'notInstalled', latestVersion: '1.4.0', installBytes: 3 * GB, downloadBytes: 3 * GB }, { installed: null }, 'install', 'Install\n3.0 GB', false, ['start_install']],
    ['update, its size on the same line', { kind: 'updateAvailable', installedVersion: '1.3.0', latestVersion: '1.4.0', downloadBytes: 734_003_200, required: false }, {}, 'update', 'Update\n· 700 MB', false, ['start_update']],
    ['play', { kind: 'ready', installedVersion: '1.4.0' }, {}, 'play', 'Play', false, ['play']],
    ['pause a download', { kind: 'working', job: 'update', progress: progress({ job: 'update', percent: 42 }) }, {}, 'pause', 'Pause', false, ['pause_job']],
    ['resume', { kind: 'paused', job: 'install', progress: progress({ percent: 30 }) }, {}, 'resume', 'Resume\nPaused', false, ['resume_job']],
    ['play offline', { kind: 'offline', installedVersion: '1.4.0' }, {}, 'play', 'Play\nOffline · updates not checked', false, ['play']],
    ['retry after an error with no job seen', { kind: 'error', message: 'Broken', code: 'network', retryable: true }, {}, 'retry', 'Retry\nSomething went wrong', false, ['dismiss_error']],
    ['verifying a repair', { kind: 'working', job: 'repair', progress: progress({ job: 'repair', phase: 'verifying', percent: 12 }) }, {}, 'verifying', 'Verifying…', true, []],
    ['maintenance', { kind: 'maintenance', message: 'm', endsAt: maintenanceEnd, installedVersion: '1.4.0' }, {}, 'maintenance', 'Maintenance\nBack in about 1 h 30 min', true, []],
    ['playing', { kind: 'playing', startedAt: '2026-03-01T09:00:00Z' }, {}, 'playing', 'Playing\nGame is running', true, []],
  ])('%s', async (name, state, extra, kind, text, disabled, commands) => {
    const { page, bridge, close } = await home(gameView(), { play: { value: { kind: 'launched' } } });
    await bridge.emit('game-changed', gameView(state, extra));
    const button = page.locator(`.ov-action[data-kind="${kind}"]`);
    await button.waitFor();
    expect(await button.getAttribute('data-kind')).toBe(kind);
    expect(await button.innerText()).toBe(text);
    expect(await button.getAttribute('aria-disabled')).toBe(disabled ? 'true' : null);
    // Only install and maintenance take their meta as the line below the label.
    const [label, second] = text.split('\n');
    expect(await button.locator('.ov-action-label').innerText()).toBe(kind === 'update' ? `${label}\n${second}` : label);
    if (kind === 'pause' || kind === 'verifying' || kind === 'resume') {
      const fill = await button.locator('.ov-action-fill').evaluate((e) => (e as HTMLElement).style.width);
      expect(fill).toBe(`${(state as { progress: Progress }).progress.percent}%`);
    }
    await shot(page, `home-action-${name.replace(/\W+/g, '-')}`);
    // A disabled kind takes the click and does nothing.
    await button.click({ force: true });
    await expect.poll(() => gameCommands(bridge), poll).toEqual(commands);
    await close();
  });

  it('a progress outside 0 to 100 fills all or nothing; Install without a folder opens the wizard', async () => {
    const { page, bridge, close } = await home(
      gameView({ kind: 'working', job: 'install', progress: progress({ percent: 140 }) }, notInstalled),
    );
    const fill = page.locator('.ov-action-fill');
    expect(await fill.evaluate((e) => (e as HTMLElement).style.width)).toBe('100%');
    await bridge.emit('game-changed', gameView({ kind: 'paused', job: 'install', progress: progress({ percent: -3 }) }, notInstalled));
    await expect.poll(() => fill.evaluate((e) => (e as HTMLElement).style.width), poll).toBe('0%');
    await bridge.emit(
      'game-changed',
      gameView({ kind: 'notInstalled', latestVersion: '1.4.0', installBytes: GB, downloadBytes: GB }, notInstalled),
    );
    await page.locator('.ov-action[data-kind="install"]').click();
    await page.getByText('Step 2 of 3').waitFor();
    expect(await bridge.count('start_install')).toBe(0);
    await close();
  });

  it('while the game plays another window can be opened; its badge counts the extra ones', async () => {
    const playing = gameView({ kind: 'playing', startedAt: '2026-03-01T09:00:00Z' }, { extraGames: 2 });
    const { page, bridge, close } = await home(playing, { play_another: { value: { kind: 'launched' } } });
    const another = page.getByRole('button', { name: 'Open another game window' });
    expect(await another.getAttribute('title')).toBe('Open another game window (QA) · 2 extra open');
    expect(await another.innerText()).toBe('+2');
    await another.click();
    await page.getByText('Opening another game window').waitFor();
    expect(await bridge.count('play_another')).toBe(1);
    await bridge.emit('game-changed', gameView({ kind: 'working', job: 'update', progress: null }));
    await expect.poll(() => another.isDisabled(), poll).toBe(true);
    expect(await another.getAttribute('title')).toBe('Open another game window (QA): once the game is installed');
    await close();
  });
});

describe('the home screen', () => {
  it('branding, links, the channel notice, the newest note and the version line', async () => {
    const view = gameView(undefined, {
      links: { discord: 'https://discord.example.org', website: '', tiktok: 'https://tiktok.example.org', terms: 'https://t' },
      notice: { level: 'warning', message: 'Servers restart at noon.', url: 'https://status.example.org' },
      content: { studio: 'Nightjar', hideStudio: false, hideTagline: false } as GameView['content'],
    });
    const { page, bridge, close } = await home(view, {
      get_history: { value: { schema: 1, gameId: 'city', channel: 'live', entries: [note] } },
    });
    const card = page.locator('.ov-whatsnew');
    await card.waitFor();
    expect(await page.locator('.ov-hero').innerText()).toBe('NIGHTJAR\nOrvel City\n\nA cozy city that’s always awake\n\nServers online');
    expect(await page.locator('.ov-socials button').evaluateAll((b) => b.map((e) => e.getAttribute('aria-label')))).toEqual([
      'Discord',
      'TikTok',
    ]);
    expect(await card.innerText()).toBe(
      'What’s new · 1.4.0 · Feb 20, 2026\nSpring in the city\n\nThe harbour opens. New shops\n\nRead patch notes',
    );
    expect(await page.locator('.ov-version').innerText()).toBe('Installed 1.4.0 · Up to date');
    const banner = page.locator('.ov-banner.warning');
    expect(await banner.innerText()).toBe('Servers restart at noon.\nLearn more');
    await shot(page, 'home-ready');
    await page.getByRole('button', { name: 'Discord' }).click();
    await banner.getByRole('button', { name: 'Learn more' }).click();
    await expect
      .poll(async () => (await bridge.calls('open_url')).map((c) => c.args.url), poll)
      .toEqual(['https://discord.example.org', 'https://status.example.org']);
    await card.getByRole('button', { name: 'Read patch notes' }).click();
    await page.locator('.ov-updates').waitFor();
    await close();
  });

  it('offline: the retry countdown hides the notice, Retry now starts it again', async () => {
    const notice = { level: 'info', message: 'Double coins this weekend!', url: null };
    const { page, bridge, close } = await home(gameView(undefined, { notice }));
    await page.locator('.ov-banner.info', { hasText: 'Double coins this weekend!' }).waitFor();
    await bridge.emit('game-changed', gameView({ kind: 'offline', installedVersion: '1.4.0' }, { notice }));
    const banner = page.locator('.ov-banner');
    await expect.poll(() => banner.innerText(), poll).toBe('Can’t reach the download server.\nRetrying in 12 s\nRetry now');
    expect(await page.locator('.ov-status').innerText()).toBe('Offline');
    await runFor(page, 3_000);
    await expect.poll(() => banner.innerText(), poll).toContain('Retrying in 9 s');
    await shot(page, 'home-offline');
    const before = await bridge.count('refresh_game');
    await banner.getByRole('button', { name: 'Retry now' }).click();
    await expect.poll(() => banner.innerText(), poll).toContain('Retrying in 12 s');
    expect(await bridge.count('refresh_game')).toBe(before + 1);
    await bridge.emit('game-changed', gameView(undefined, { notice }));
    await expect.poll(() => banner.innerText(), poll).toBe('Double coins this weekend!');
    await close();
  });

  it('the More menu of an installed game: its entries reach their commands', async () => {
    const { page, bridge, close } = await home(gameView(), {
      launcher_check_update: [{ value: null }, { value: { version: '0.2.0', notes: '' } }],
    });
    // The half-hourly check finds a newer launcher.
    await runFor(page, 1_800_000);
    await page.locator('.ov-toast', { hasText: 'Launcher update ready' }).waitFor();
    const more = page.getByRole('button', { name: 'More options' });
    await more.click();
    const menu = page.getByRole('menu');
    expect(await menu.getByRole('menuitem').allInnerTexts()).toEqual([
      'Settings\nUpdate ready',
      'Verify & repair files',
      'Show in Finder',
      'Report a problem…',
      'Uninstall game',
    ]);
    expect(await menu.getByRole('menuitem', { name: /Settings/ }).getAttribute('title')).toBe(
      'A launcher update is ready: see Settings › About',
    );
    await shot(page, 'home-menu-installed');
    await menu.getByRole('menuitem', { name: 'Verify & repair files' }).click();
    await expect.poll(() => menu.count(), poll).toBe(0);
    await more.click();
    await menu.getByRole('menuitem', { name: 'Show in Finder' }).click();
    await more.click();
    await page.keyboard.press('Escape');
    await expect.poll(() => menu.count(), poll).toBe(0);
    expect((await bridge.calls()).map((c) => c.cmd).filter((c) => c.startsWith('start_') || c.startsWith('open_'))).toEqual([
      'start_repair',
      'open_install_folder',
    ]);
    await close();
  });

  it('the More menu without an install names the folder; a running download locks it', async () => {
    const folder = '/Users/me/Library/Orvel';
    const paused = gameView({ kind: 'paused', job: 'install', progress: progress() }, { installed: null, installDir: folder });
    const { page, bridge, close } = await home(paused);
    await page.getByRole('button', { name: 'More options' }).click();
    const menu = page.getByRole('menu');
    expect(await menu.innerText()).toBe('Settings\nInstall folder\n~/Library/Orvel\nChange install folder…\nReport a problem…');
    expect(await menu.locator('.ov-menu-note').getAttribute('title')).toBe(folder);
    const change = menu.getByRole('menuitem', { name: 'Change install folder…' });
    expect(await change.isDisabled()).toBe(true);
    expect(await change.getAttribute('title')).toBe('Cancel the download first to pick another folder.');
    await shot(page, 'home-menu-not-installed');
    await page.keyboard.press('Escape');
    await bridge.emit('game-changed', gameView({ kind: 'notInstalled', latestVersion: '1.4.0', installBytes: GB, downloadBytes: GB }, notInstalled));
    await page.getByRole('button', { name: 'More options' }).click();
    expect(await menu.locator('.ov-menu-note').innerText()).toBe('Install folder\nNot chosen yet');
    await menu.getByRole('menuitem', { name: 'Choose install folder…' }).click();
    await page.locator('.ov-setup-count', { hasText: 'Install folder' }).waitFor();
    await close();
  });

  it('the small layout: a narrower button and column, and no note card while a job runs', async () => {
    const working = gameView({ kind: 'working', job: 'update', progress: progress({ job: 'update' }) });
    const { page, close } = await home(
      working,
      { get_history: { value: { schema: 1, gameId: 'city', channel: 'live', entries: [note] } } },
      { context: { viewport: { width: 1280, height: 650 } } },
    );
    await page.locator('.ov-progress').waitFor();
    expect((await page.locator('.ov-action').boundingBox())?.width).toBe(252);
    expect((await page.locator('.ov-rightcol').boundingBox())?.width).toBe(400);
    await runFor(page, 1_000);
    expect(await page.locator('.ov-whatsnew').count()).toBe(0);
    await page.setViewportSize({ width: 1280, height: 720 });
    await page.locator('.ov-whatsnew').waitFor();
    expect((await page.locator('.ov-action').boundingBox())?.width).toBe(272);
    expect((await page.locator('.ov-rightcol').boundingBox())?.width).toBe(420);
    await close();
  });
});

describe('the news carousel', () => {
  const item = (id: string, url: string, imageUrl: string | null = null): NewsEntry => ({
    id,
    tag: id === 'a' ? 'Event' : '',
    title: `News ${id}`,
    summary: '',
    date: '2026-02-27T12:00:00Z',
    imageUrl,
    url,
    pinned: false,
  });
  const three = [item('a', 'https://news.example.org/a', 'https://cdn.example.org/a.png'), item('b', 'ftp://news.example.org/b'), item('c', 'https://news.example.org/c')];
  const title = (page: Page) => page.locator('.ov-news-title').innerText();

  it('turns every 7 s, stands still under the pointer and starts the count afresh when it leaves', async () => {
    const { page, bridge, close } = await home(gameView(), { get_news: { value: three } });
    await page.locator('.ov-news').waitFor();
    expect(await title(page)).toBe('News a');
    expect(await page.locator('.ov-news-open').innerText()).toBe('EVENT\nFeb 27, 2026\nNews a');
    const layers = page.locator('.ov-news-layer');
    expect(await layers.evaluateAll((l) => l.map((e) => (e as HTMLElement).style.backgroundImage.slice(0, 16)))).toEqual([
      'url("https://cdn',
      'radial-gradient(',
      'radial-gradient(',
    ]);
    await shot(page, 'home-news');
    await runFor(page, 6_999);
    expect(await title(page)).toBe('News a');
    await runFor(page, 1);
    await expect.poll(() => title(page), poll).toBe('News b');
    await page.locator('.ov-news').hover();
    await runFor(page, 20_000);
    expect(await title(page)).toBe('News b');
    await page.mouse.move(700, 300);
    await runFor(page, 6_999);
    expect(await title(page)).toBe('News b');
    await runFor(page, 1);
    await expect.poll(() => title(page), poll).toBe('News c');
    await runFor(page, 7_000);
    await expect.poll(() => title(page), poll).toBe('News a');
    expect(await layers.evaluateAll((l) => l.map((e) => (e as HTMLElement).style.opacity))).toEqual(['1', '0', '0']);
    await close();
  });

  it('arrows and dots choose a card; only an item with a web page is a link; a shrinking list shows its last card', async () => {
    const { page, bridge, close } = await home(gameView(), { get_news: { value: three } });
    const news = page.locator('.ov-news');
    const link = news.getByRole('button', { name: 'Open news in browser' });
    await news.getByRole('button', { name: 'Previous' }).click();
    await expect.poll(() => title(page), poll).toBe('News c');
    await news.getByRole('button', { name: 'News b' }).click();
    await expect.poll(() => title(page), poll).toBe('News b');
    // The item without a web page is still read, but offers nothing to press.
    expect(await link.count()).toBe(0);
    expect(await news.locator('.ov-news-open').innerText()).toContain('News b');
    // Every dot answers a pointer over a real target, and is the element there.
    const dots = await news.locator('.ov-news-dots button').evaluateAll((buttons) =>
      buttons.map((b) => {
        const r = b.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return { big: r.width >= 24 && r.height >= 24, hit: hit === b || b.contains(hit) };
      }),
    );
    expect(dots).toEqual([1, 2, 3].map(() => ({ big: true, hit: true })));
    await news.getByRole('button', { name: 'Next' }).click();
    await expect.poll(() => title(page), poll).toBe('News c');
    await link.click();
    expect((await bridge.calls('open_url')).map((c) => c.args.url)).toEqual(['https://news.example.org/c']);
    // A minute's tick reads the news again: two items are left.
    await bridge.answer('get_news', { value: three.slice(0, 2) });
    await page.mouse.move(700, 300);
    await runFor(page, 60_000);
    await expect.poll(() => title(page), poll).toBe('News b');
    await bridge.answer('get_news', { value: three.slice(0, 1) });
    await runFor(page, 60_000);
    await expect.poll(() => title(page), poll).toBe('News a');
    expect(await news.locator('.ov-news-nav, .ov-news-dots').count()).toBe(0);
    await close();
  });

  it('news the back end reads meanwhile shows at once, without a reload or a tick', async () => {
    const { page, bridge, close } = await home(gameView(), { get_news: { value: [] } });
    await page.waitForFunction(() => (window as never as { __stub: { listening(e: string): number } }).__stub.listening('news-changed') > 0);
    expect(await page.locator('.ov-news').count()).toBe(0);
    const reads = await bridge.count('get_news');
    await bridge.emit('news-changed', { gameId: 'city', news: three.slice(2) });
    await expect.poll(() => title(page), poll).toBe('News c');
    expect(await bridge.count('get_news')).toBe(reads);
    await close();
  });
});

describe('a download that lost its connection', () => {
  it.each<[string, { width: number; height: number }]>([
    ['1024x640', { width: 1024, height: 640 }],
    ['1600x1000', { width: 1600, height: 1000 }],
  ])('waits with its progress kept and says so everywhere; Retry now, Pause and Cancel still work (%s)', async (size, viewport) => {
    const retryAt = startTime.getTime() + 12_000;
    const at = (over: Partial<Progress>) =>
      gameView({ kind: 'working', job: 'install', progress: progress({ percent: 21, doneBytes: 210 * MB, bytesPerSecond: 0, ...over }), waiting: { retryAt } }, notInstalled);
    const { page, bridge, close } = await home(at({}), {}, { context: { viewport } });
    const button = page.locator('.ov-action[data-kind="waiting"]');
    await button.waitFor();
    expect(await button.innerText()).toBe('Waiting for connection…\nPicks up where it stopped');
    expect(await button.getAttribute('aria-disabled')).toBe('true');
    // The long label fits the button whole, also in the narrow layout. Measured in the label's own
    // face: until that has loaded the page draws the wider fallback face, which does not fit.
    const overhang = await button.locator('.ov-action-label b').evaluate(async (e) => {
      await document.fonts.load(getComputedStyle(e).font, e.textContent ?? '');
      const box = e.closest('.ov-action')!;
      const style = getComputedStyle(box);
      const edge = box.getBoundingClientRect().right - parseFloat(style.paddingRight) - parseFloat(style.borderRightWidth);
      return e.getBoundingClientRect().right - edge;
    });
    expect(overhang).toBeLessThanOrEqual(0);
    expect(await button.locator('.ov-action-fill').evaluate((e) => (e as HTMLElement).style.width)).toBe('21%');
    expect(await page.locator('.ov-status').innerText()).toBe('Offline');
    const banner = page.locator('.ov-banner');
    expect(await banner.innerText()).toMatch(/Can’t reach the download server\.\s+Retrying in 12 s\s+Retry now/);
    // The job's own wait shows the banner while the rest of the page is online: the hero makes
    // room for it all the same.
    const bottom = await banner.evaluate((e) => e.getBoundingClientRect().bottom);
    expect(await page.locator('.ov-hero').evaluate((e) => e.getBoundingClientRect().top)).toBeGreaterThanOrEqual(bottom);
    const panel = page.locator('.ov-progress');
    expect(await panel.locator('.ov-progress-head').innerText()).toBe('Installing · 1.4.0\nWaiting for connection');
    expect(await panel.locator('.ov-progress-pct').innerText()).toBe('21%');
    expect(await panel.locator('.ov-progress-stats').innerText()).toBe('210 MB of 1,000 MB · Goes on by itself');
    expect(await panel.locator('.ov-progress-btns button').evaluateAll((b) => b.map((e) => e.getAttribute('aria-label')))).toEqual(['Pause', 'Cancel']);
    expect(await page.locator('.ov-jobpill').getAttribute('title')).toBe('Waiting · 21%');
    await shot(page, `home-waiting-for-connection-${size}`);

    // The banner counts down the job's own retry; Retry now asks the job to try at once.
    await runFor(page, 5_000);
    await expect.poll(() => banner.locator('.ov-banner-meta').innerText(), poll).toBe('Retrying in 7 s');
    // Due, the job's try is under way until it answers: no count stuck at 0.
    await runFor(page, 8_000);
    await expect.poll(() => banner.locator('.ov-banner-meta').innerText(), poll).toBe('Retrying…');
    const refreshes = await bridge.count('refresh_game');
    await banner.getByRole('button', { name: 'Retry now' }).click();
    await expect.poll(() => bridge.count('refresh_game'), poll).toBe(refreshes + 1);

    // Pause and Cancel; the cancel dialog shows the figures the page shows, also as they move.
    await panel.getByRole('button', { name: 'Pause' }).click();
    await expect.poll(() => gameCommands(bridge), poll).toEqual(['pause_job']);
    await panel.getByRole('button', { name: 'Cancel' }).click();
    const dialog = page.getByRole('dialog', { name: 'Cancel the install?' });
    expect(await dialog.locator('.ov-dialog-row').innerText()).toMatch(/Downloaded\s+210 MB of 1,000 MB/);
    await bridge.emit('game-changed', gameView({ kind: 'working', job: 'install', progress: progress({ percent: 30, doneBytes: 300 * MB }) }, notInstalled));
    await expect.poll(() => dialog.locator('.ov-dialog-row').innerText(), poll).toMatch(/Downloaded\s+300 MB of 1,000 MB/);
    // Back online: the job is a plain download again.
    expect(await page.locator('.ov-status').innerText()).toBe('Servers online');
    await dialog.getByRole('button', { name: 'Cancel download' }).click();
    expect(await bridge.count('cancel_job')).toBe(1);
    await page.locator('.ov-action[data-kind="pause"]').waitFor();
    expect(await page.locator('.ov-banner').count()).toBe(0);
    await close();
  });
});

describe('a download paused while it waited for its connection', () => {
  it('stays Offline and checks again until a server answers', async () => {
    const paused = (offline: boolean) =>
      gameView({ kind: 'paused', job: 'install', progress: progress({ percent: 21, doneBytes: 210 * MB }), offline }, notInstalled);
    const { page, bridge, close } = await home(paused(true));
    const chip = page.locator('.ov-status');
    const banner = page.locator('.ov-banner');
    await page.locator('.ov-action[data-kind="resume"]').waitFor();
    expect(await chip.innerText()).toBe('Offline');
    await expect.poll(() => banner.innerText(), poll).toBe('Can’t reach the download server.\nRetrying in 12 s\nRetry now');
    const before = await bridge.count('refresh_game');
    await runFor(page, 12_000);
    await expect.poll(() => bridge.count('refresh_game'), poll).toBe(before + 1);
    // Still away: still offline, counting again.
    await bridge.emit('game-changed', paused(true));
    await expect.poll(() => banner.innerText(), poll).toContain('Retrying in 12 s');
    expect(await chip.innerText()).toBe('Offline');
    await bridge.emit('game-changed', paused(false));
    await expect.poll(() => chip.innerText(), poll).toBe('Servers online');
    expect(await banner.count()).toBe(0);
    expect(await page.locator('.ov-action[data-kind="resume"]').count()).toBe(1);
    await close();
  });
});

describe('the job panel', () => {
  const stats = (page: Page) => page.locator('.ov-progress-stats').innerText();
  const buttons = (page: Page) =>
    page.locator('.ov-progress-btns button').evaluateAll((b) => b.map((e) => e.getAttribute('aria-label')));

  it.each<[string, GameState, string, string, string, string[], boolean]>([
    ['before the first report', { kind: 'working', job: 'install', progress: null }, 'Installing · 1.4.0\nPreparing', '', 'Getting things ready… · Just a moment', ['Pause', 'Cancel'], true],
    ['paused while preparing', { kind: 'paused', job: 'install', progress: progress({ phase: 'preparing', percent: 0, totalBytes: 0, doneBytes: 0 }) }, 'Installing · 1.4.0\nPaused', '0%', 'Resume when you’re ready', ['Resume', 'Cancel'], false],
    ['verifying', { kind: 'working', job: 'repair', progress: progress({ job: 'repair', phase: 'verifying', percent: 25.9, doneBytes: 256 * MB, totalBytes: 1024 * MB, bytesPerSecond: 80 * MB, etaSeconds: 12 }) }, 'Repairing files\nVerifying files', '25%', '256 MB of 1.00 GB checked · Less than a minute left', ['Cancel'], false],
    ['an update step, nothing to count', { kind: 'working', job: 'update', progress: progress({ job: 'update', phase: 'applying', percent: 90, totalBytes: 0, etaSeconds: null }) }, 'Updating · 1.3.0 → 1.4.0\nApplying update', '90%', 'Almost done', ['Pause', 'Cancel'], false],
    ['unknown words', { kind: 'working', job: 'teleport', progress: progress({ phase: 'dreaming' as never, percent: 50 }) }, 'Updating\ndreaming', '50%', '100 MB of 1,000 MB · About 15 min left', ['Pause', 'Cancel'], false],
  ])('%s', async (name, state, head, pct, stats_, labels, sweep) => {
    const installed = state.kind === 'working' && state.job === 'update' ? { buildId: 'b13', version: '1.3.0', installedBytes: GB } : null;
    const { page, close } = await home(gameView(state, { installed }));
    const panel = page.locator('.ov-progress');
    await panel.waitFor();
    expect(await panel.locator('.ov-progress-head').innerText()).toBe(head);
    expect(await panel.locator('.ov-progress-pct').innerText()).toBe(pct);
    expect(await stats(page)).toBe(stats_);
    expect(await buttons(page)).toEqual(labels);
    expect(await panel.locator('.ov-bar-indet').count()).toBe(sweep ? 1 : 0);
    await shot(page, `job-panel-${name.replace(/\W+/g, '-')}`);
    await close();
  });

  it('speed and time left are steadied and change once a second; progress events read no layout', async () => {
    // Counts every read of layout the page's own scripts make.
    const init = `(() => {
      window.__layoutReads = 0;
      const count = (proto, name) => {
        const d = Object.getOwnPropertyDescriptor(proto, name);
        if (d && d.get) Object.defineProperty(proto, name, { ...d, get() { window.__layoutReads++; return d.get.call(this); } });
        else if (d && typeof d.value === 'function') proto[name] = function (...a) { window.__layoutReads++; return d.value.apply(this, a); };
      };
      for (const n of ['offsetWidth', 'offsetHeight', 'offsetTop', 'offsetLeft', 'innerText']) count(HTMLElement.prototype, n);
      for (const n of ['clientWidth', 'clientHeight', 'scrollWidth', 'scrollHeight', 'scrollTop', 'getBoundingClientRect', 'getClientRects']) count(Element.prototype, n);
      count(window, 'getComputedStyle');
    })();`;
    const working = (over: Partial<Progress>) => gameView({ kind: 'working', job: 'install', progress: progress(over) }, notInstalled);
    const { page, bridge, close } = await home(working({ bytesPerSecond: 0 }), {}, { init });
    const panel = page.locator('.ov-progress');
    await panel.waitFor();
    // A first sample of 0 B/s publishes nothing: no speed, the back end's time left.
    expect(await stats(page)).toBe('100 MB of 1,000 MB · About 15 min left');
    await runFor(page, 1_000);
    expect(await stats(page)).toBe('100 MB of 1,000 MB · About 15 min left');
    await page.evaluate(() => {
      (document.querySelector('.ov-progress') as unknown as { kept: boolean }).kept = true;
      (window as unknown as { __layoutReads: number }).__layoutReads = 0;
    });
    // Ten reports a second at 2 MB/s: the steadied speed climbs from 0 towards it.
    let smoothed = 0;
    for (let i = 1; i <= 30; i++) {
      await bridge.emit('game-changed', working({ bytesPerSecond: 2 * MB, doneBytes: (100 + i) * MB, percent: 10 + i / 10 }));
      smoothed = 0.85 * smoothed + 0.15 * 2 * MB;
      // Each report is drawn before the next arrives, as with reports 100 ms apart; between ticks
      // nothing shown changes but the bytes.
      if (i < 10) await expect.poll(() => stats(page), poll).toBe(`${100 + i} MB of 1,000 MB · About 15 min left`);
      else await expect.poll(() => stats(page), poll).toContain(`${100 + i} MB of`);
      if (i % 10 === 0) await runFor(page, 1_000);
    }
    expect(await page.evaluate(() => (window as unknown as { __layoutReads: number }).__layoutReads)).toBe(0);
    const seconds = (1000 - 130) * MB / smoothed;
    const minutes = Math.round(seconds / 60);
    await expect.poll(() => stats(page), poll).toBe(`130 MB of 1,000 MB · ${(smoothed / MB).toFixed(1)} MB/s · About ${minutes} min left`);
    expect(await panel.evaluate((e) => (e as unknown as { kept?: boolean }).kept)).toBe(true);
    expect(await panel.locator('.ov-bar-fill').evaluate((e) => (e as HTMLElement).style.width)).toBe('13%');
    await shot(page, 'job-panel-downloading');
    // A steadied speed of 1 B/s or less: the back end's time left; none there reads "Almost done".
    await bridge.emit('game-changed', { ...working({}), state: { kind: 'working', job: 'install', progress: null } });
    await expect.poll(() => stats(page), poll).toBe('Getting things ready… · Just a moment');
    await bridge.emit('game-changed', working({ bytesPerSecond: 1, etaSeconds: null }));
    await expect.poll(() => stats(page), poll).toBe('100 MB of 1,000 MB · 0.0 MB/s · Almost done');
    await close();
  });

  it('pause, resume and cancel reach their commands; cancelling asks first', async () => {
    const working = gameView({ kind: 'working', job: 'install', progress: progress() }, notInstalled);
    const { page, bridge, close } = await home(working);
    await page.locator('.ov-progress').getByRole('button', { name: 'Pause' }).click();
    await bridge.emit('game-changed', gameView({ kind: 'paused', job: 'install', progress: progress() }, notInstalled));
    await page.locator('.ov-progress').getByRole('button', { name: 'Resume' }).click();
    await page.locator('.ov-progress').getByRole('button', { name: 'Cancel' }).click();
    const dialog = page.getByRole('dialog', { name: 'Cancel the install?' });
    expect(await dialog.locator('.ov-dialog-row').innerText()).toMatch(/Downloaded\s+100 MB of 1,000 MB/);
    await dialog.getByRole('button', { name: 'Cancel download' }).click();
    await expect.poll(() => gameCommands(bridge), poll).toEqual(['pause_job', 'resume_job']);
    expect(await bridge.count('cancel_job')).toBe(1);
    await close();
  });

  // The control that led to the dialog, the panel's ✕, goes with the panel when the job ends.
  it.each<[string, boolean]>([
    ['the job ends once the dialog has closed', false],
    ['the job ended while the dialog was open', true],
  ])('after "Cancel download" the focus stays in the job panel, and goes to Play with it: %s', async (_name, endedFirst) => {
    const updating = gameView({ kind: 'working', job: 'update', progress: progress() });
    const { page, bridge, close } = await home(updating);
    const focused = () =>
      page.evaluate(() => {
        const e = document.activeElement as HTMLElement | null;
        return e?.getAttribute('aria-label') ?? e?.dataset.kind ?? e?.tagName ?? null;
      });
    await page.locator('.ov-progress').getByRole('button', { name: 'Cancel' }).focus();
    await page.keyboard.press('Enter');
    const dialog = page.getByRole('dialog', { name: 'Cancel the download?' });
    await dialog.waitFor();
    if (endedFirst) await bridge.emit('game-changed', gameView());
    await dialog.getByRole('button', { name: 'Cancel download' }).click();
    await dialog.waitFor({ state: 'detached' });
    if (!endedFirst) {
      expect(await focused()).toBe('Cancel');
      await bridge.emit('game-changed', gameView());
      await page.locator('.ov-progress').waitFor({ state: 'detached' });
    }
    await expect.poll(focused, poll).toBe('play');
    await close();
  });
});

describe('effects', () => {
  /** Whether anything is drawn on the canvas. */
  const inked = (page: Page, selector: string) =>
    page.evaluate((sel) => {
      const canvas = document.querySelector(sel) as HTMLCanvasElement | null;
      if (!canvas || canvas.width === 0) return false;
      const data = canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height).data;
      for (let i = 3; i < data.length; i += 4) if (data[i] !== 0) return true;
      return false;
    }, selector);
  const sized = (page: Page) => page.waitForFunction(() => (document.querySelector('.ov-ambient') as HTMLCanvasElement)?.width > 0);
  /**
   * Waits until the motes' running effect has been told the canvas's size. Its resize observer
   * hears at the next rendering step, which the paused clock does not hold back, and sizing the
   * canvas wipes it: a look after frames drawn before that step could find it blank. Observers
   * hear in the order they were made, so one made once the effect has run hears after it.
   */
  const measured = (page: Page) =>
    page.evaluate(
      () =>
        new Promise<void>((resolve) => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => {
            const observer = new ResizeObserver(() => {
              observer.disconnect();
              resolve();
            });
            observer.observe(document.querySelector('.ov-ambient')!);
          };
          channel.port2.postMessage(null);
        }),
    );
  const finished = (kind: string) => ({ gameId: 'city', kind, report: { filesRebuilt: 0 } });
  const motion = { context: { reducedMotion: 'no-preference' as const } };

  it('motes drift until the game plays; confetti bursts for installs and updates and clears', async () => {
    const { page, bridge, close } = await home(gameView(), {}, motion);
    await sized(page);
    await runFor(page, 500);
    expect(await inked(page, '.ov-ambient')).toBe(true);
    expect((await page.locator('.ov-ambient').boundingBox())?.width).toBe(1280);
    await bridge.emit('game-changed', gameView({ kind: 'playing', startedAt: '2026-03-01T10:00:00Z' }));
    await expect.poll(() => inked(page, '.ov-ambient'), poll).toBe(false);
    await runFor(page, 500);
    expect(await inked(page, '.ov-ambient')).toBe(false);
    await bridge.emit('game-changed', gameView());
    await page.locator('.ov-ambient[data-active="true"]').waitFor();
    await measured(page);
    await runFor(page, 500);
    expect(await inked(page, '.ov-ambient')).toBe(true);

    await bridge.emit('job-finished', finished('repair'));
    await runFor(page, 300);
    expect(await inked(page, '.ov-confetti')).toBe(false);
    await bridge.emit('job-finished', finished('install'));
    await page.locator('.ov-confetti[data-bursts="1"]').waitFor();
    await runFor(page, 300);
    expect(await inked(page, '.ov-confetti')).toBe(true);
    await shot(page, 'effects-confetti');
    await runFor(page, 3_200);
    expect(await inked(page, '.ov-confetti')).toBe(false);
    await close();
  });

  it('with reduced motion nothing is drawn', async () => {
    const { page, bridge, close } = await home(gameView(), {}, { context: { reducedMotion: 'reduce' } });
    await runFor(page, 500);
    await bridge.emit('job-finished', finished('update'));
    await page.locator('.ov-confetti[data-bursts="1"]').waitFor();
    await runFor(page, 500);
    expect(await inked(page, '.ov-ambient')).toBe(false);
    expect(await inked(page, '.ov-confetti')).toBe(false);
    await close();
  });
});
