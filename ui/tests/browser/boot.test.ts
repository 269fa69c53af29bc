import { describe, expect, it } from 'vitest';
import type { Progress } from '../../src/types';
import { bootstrap, gameView, scenario, settings } from './fixtures';
import { openPage, runFor, shot, useBrowser } from './harness';

const env = useBrowser();

const splashText = '.ov-splash-text';
const home = '.ov-home';
const settingsButton = 'button[aria-label="Settings"]';

describe('boot', () => {
  it('boots to the launcher: one update check, the first game refreshed, the title bar complete', async () => {
    const { page, bridge, close } = await openPage(env, scenario());
    await page.locator(home).waitFor();
    expect(await bridge.count('bootstrap')).toBe(1);
    expect(await bridge.count('launcher_check_update')).toBe(1);
    expect((await bridge.calls('refresh_game')).map((c) => c.args)).toEqual([{ gameId: 'city' }]);
    expect(await page.locator(settingsButton).isVisible()).toBe(true);
    expect(await page.evaluate(() => document.documentElement.dataset.platform)).toBe('macos');
    await shot(page, 'boot-ready');
    await close();
  });

  it.each([
    ['translocated', 'Move the launcher to Applications', ['Open Applications', 'Quit']],
    ['intel', 'This Mac can’t run Orvel yet', ['Quit']],
  ] as const)('a %s blocker stops the boot before any check or refresh', async (reason, title, buttons) => {
    const { page, bridge, close } = await openPage(
      env,
      scenario({ bootstrap: { value: bootstrap({ blocker: reason }) } }),
    );
    const card = page.getByRole('alert');
    await card.getByText(title).waitFor();
    expect(await card.getByRole('button').allInnerTexts()).toEqual(buttons);
    await shot(page, `boot-blocked-${reason}`);
    await card.getByRole('button', { name: 'Quit' }).click();
    if (reason === 'translocated') await card.getByRole('button', { name: 'Open Applications' }).click();
    await runFor(page, 60_000);
    expect(await bridge.count('launcher_check_update')).toBe(0);
    expect(await bridge.count('refresh_game')).toBe(0);
    expect(await bridge.count('quit_app')).toBe(1);
    expect(await bridge.count('open_applications')).toBe(reason === 'translocated' ? 1 : 0);
    expect(await page.locator('.ov-jobpill').count()).toBe(0);
    expect(await page.locator(settingsButton).count()).toBe(0);
    await close();
  });

  it('offline with the game installed: the home, Play and the banner, whose Retry says it is trying', async () => {
    const view = gameView({ kind: 'offline', installedVersion: '1.4.0' });
    const { page, bridge, close } = await openPage(env, scenario({ bootstrap: { value: bootstrap({}, view) } }, view));
    await page.locator('.ov-home[data-state="offline"]').waitFor();
    expect(await page.locator('.ov-offline-card').count()).toBe(0);
    const banner = page.locator('.ov-banner');
    expect(await banner.locator('.ov-banner-text').innerText()).toBe('Can’t reach the download server.');
    expect(await page.locator('.ov-action').innerText()).toContain('Play');
    await shot(page, 'boot-offline-installed');
    await bridge.answer('refresh_game', { pending: true });
    await banner.getByRole('button', { name: 'Retry now' }).click();
    const button = banner.locator('.ov-banner-btn');
    await expect.poll(() => button.innerText()).toBe('Trying…');
    expect(await banner.locator('.ov-banner-meta').innerText()).toBe('Trying to connect…');
    // A press while it tries asks nothing more of the back end.
    const asked = await bridge.count('refresh_game');
    await button.dispatchEvent('click');
    expect(await bridge.count('refresh_game')).toBe(asked);
    await shot(page, 'boot-offline-trying');
    await bridge.settle('refresh_game', { value: view });
    await expect.poll(() => button.innerText()).toBe('Retry now');
    expect(await banner.locator('.ov-banner-meta').innerText()).toMatch(/^Retrying in \d+ s$/);
    await close();
  });

  it.each([
    ['not set up', false, gameView({ kind: 'offline', installedVersion: '1.4.0' })],
    ['not installed', true, gameView({ kind: 'offline', installedVersion: null }, { installed: null })],
  ] as const)('offline, %s: the offline screen, whose Retry boots again', async (name, setupDone, view) => {
    const { page, bridge, close } = await openPage(
      env,
      scenario({ bootstrap: { value: bootstrap({ settings: { ...settings, setupDone } }, view) } }, view),
    );
    const card = page.locator('.ov-offline-card');
    await card.getByText('Can’t reach our servers').waitFor();
    await card.getByText('Check your internet connection and try again.').waitFor();
    expect(await card.getByRole('button').allInnerTexts()).toEqual(['Retry']);
    await shot(page, `boot-offline-${name.replace(/ /g, '-')}`);
    await card.getByRole('button', { name: 'Retry' }).click();
    await page.waitForFunction(() => document.querySelectorAll('.ov-offline-card').length === 1);
    expect(await bridge.count('bootstrap')).toBe(2);
    await close();
  });

  // A job ends between the making of an answer and its delivery: the pushed view that says so was
  // made later and stands, whichever arrives last; a later answer still replaces an earlier push.
  it.each([
    ['the answers were made before the pushed view', 1, 2, 3, 'play'],
    ['the start’s refresh was made after it', 1, 4, 3, 'pause'],
    ['the bootstrap was made after it', 4, 5, 3, 'pause'],
  ] as const)('of the views a start hears, the newest stands: %s', async (_name, booted, refreshed, pushed, kind) => {
    const progress: Progress = {
      job: 'update', phase: 'downloading', percent: 40, doneBytes: 4, totalBytes: 10, downloadDone: 4, downloadTotal: 10,
      localDone: 0, localTotal: 0, checkDone: 0, checkTotal: 0, filesDone: 0, filesTotal: 0, bytesPerSecond: 0, etaSeconds: null,
    };
    const working = (seq: number) => gameView({ kind: 'working', job: 'update', progress }, { seq });
    const { page, bridge, close } = await openPage(
      env,
      scenario({ bootstrap: { pending: true }, refresh_game: { pending: true } }),
    );
    await bridge.emit('game-changed', gameView(undefined, { seq: pushed }));
    await bridge.settle('bootstrap', { value: bootstrap({}, working(booted)) });
    await bridge.settle('refresh_game', { value: working(refreshed) });
    // The home appears once the start's refresh answered: by then all three have arrived.
    await page.locator(`.ov-action[data-kind="${kind}"]`).waitFor();
    expect(await page.locator('.ov-action').count()).toBe(1);
    await close();
  });

  it('a failed bootstrap shows its text and Retry boots again', async () => {
    const { page, bridge, close } = await openPage(
      env,
      scenario({ bootstrap: [{ error: 'The data folder is damaged.' }, { value: bootstrap() }] }),
    );
    const card = page.locator('.ov-offline-card');
    await card.getByText('The data folder is damaged.').waitFor();
    expect(await card.getByRole('button').allInnerTexts()).toEqual(['Retry']);
    await shot(page, 'boot-failed');
    await card.getByRole('button', { name: 'Retry' }).click();
    await page.locator(home).waitFor();
    expect(await bridge.count('bootstrap')).toBe(2);
    await close();
  });

  it('settings that could not be read stop the boot; Try again reads them again, then boots', async () => {
    const unread = 'The launcher can’t read its settings file /data/settings.json: Input/output error (os error 5)';
    const still = 'The launcher can’t read its settings file /data/settings.json: Too many open files (os error 24)';
    const { page, bridge, close } = await openPage(
      env,
      scenario({
        bootstrap: [{ value: bootstrap({ settingsError: unread }) }, { value: bootstrap() }],
        read_settings_again: [{ error: still }, { value: settings }],
      }),
      { context: { permissions: ['clipboard-read', 'clipboard-write'] } },
    );
    // What Copy details puts on the clipboard.
    const copiedDetails = async () => {
      await card.locator('.ov-copy-details').click();
      return page.evaluate(() => navigator.clipboard.readText());
    };
    const card = page.getByRole('alert');
    await card.getByText('Can’t read your settings').waitFor();
    // A sentence for the player; the file and the system's words only behind Copy details.
    await card.getByText('The launcher couldn’t read its settings file, so it changed nothing.', { exact: false }).waitFor();
    expect(await card.innerText()).not.toContain('os error');
    expect(await card.innerText()).not.toContain('/data/settings.json');
    expect(await card.getByRole('button').allInnerTexts()).toEqual(['Copy details', 'Try again']);
    expect(await copiedDetails()).toBe(unread);
    await shot(page, 'boot-settings-unread');
    // Nothing starts from the defaults standing in: no wizard, no refresh, no update check.
    expect(await bridge.count('refresh_game')).toBe(0);
    expect(await bridge.count('launcher_check_update')).toBe(0);
    expect(await page.locator('.ov-setup-step').count()).toBe(0);

    await card.getByRole('button', { name: 'Try again' }).click();
    await expect.poll(copiedDetails).toBe(still);
    expect(await bridge.count('bootstrap')).toBe(1);

    await card.getByRole('button', { name: 'Try again' }).click();
    await page.locator(home).waitFor();
    expect(await bridge.count('read_settings_again')).toBe(2);
    expect(await bridge.count('bootstrap')).toBe(2);
    await close();
  });

  it('installs a newer launcher first, with progress, and restarts', async () => {
    const { page, bridge, close } = await openPage(
      env,
      scenario({
        launcher_check_update: { value: { version: '0.1.21', notes: 'Faster.' } },
        launcher_install_update: { pending: true },
      }),
    );
    await page.locator(splashText, { hasText: 'Updating the launcher… 0%' }).waitFor();
    await bridge.emit('launcher-update-progress', { downloaded: 1_000, total: 4_000 });
    await page.locator(splashText, { hasText: 'Updating the launcher… 25%' }).waitFor();
    await shot(page, 'boot-self-update');
    await bridge.emit('launcher-update-progress', { downloaded: 3_999, total: 4_000 });
    await page.locator(splashText, { hasText: 'Updating the launcher… 99%' }).waitFor();
    await bridge.emit('launcher-update-progress', { downloaded: 5_000, total: null });
    await page.locator(splashText, { hasText: 'Updating the launcher… 0%' }).waitFor();
    await bridge.settle('launcher_install_update', { value: true });
    await page.locator(splashText, { hasText: 'Restarting…' }).waitFor();
    await shot(page, 'boot-restarting');
    // A late progress event and the passing time leave it there until the new launcher loads.
    await bridge.emit('launcher-update-progress', { downloaded: 4_000, total: 4_000 });
    await runFor(page, 10_000);
    expect(await page.locator(splashText).innerText()).toBe('Restarting…');
    expect(await bridge.count('refresh_game')).toBe(0);
    await close();
  });

  it.each([
    ['fails', { error: 'Download request failed with status: 500' }],
    ['finds nothing to install', { value: null }],
  ] as const)('when the launcher installation %s, the boot goes on to the launcher', async (name, answer) => {
    const { page, bridge, close } = await openPage(
      env,
      scenario({
        launcher_check_update: { value: { version: '0.1.21', notes: '' } },
        launcher_install_update: { pending: true },
      }),
    );
    await page.locator(splashText, { hasText: 'Updating the launcher…' }).waitFor();
    await bridge.settle('launcher_install_update', answer);
    await page.locator(home).waitFor();
    expect(await bridge.count('refresh_game')).toBe(1);
    // Neither case announces an update that could not be installed.
    expect(await page.locator('.ov-toast').count()).toBe(0);
    await shot(page, `boot-install-${name.replace(/ /g, '-')}`);
    await close();
  });

  it('the 30-minute check announces a newer launcher once and never downgrades it', async () => {
    const { page, bridge, close } = await openPage(env, scenario());
    await page.locator(home).waitFor();
    await bridge.answer('launcher_check_update', [
      { value: { version: '0.1.21', notes: '' } },
      { value: null },
      { value: { version: '0.1.21', notes: '' } },
    ]);
    await runFor(page, 1_800_000);
    const toast = page.locator('.ov-toast', { hasText: 'Launcher update ready' });
    await toast.waitFor();
    expect(await page.locator(settingsButton).getAttribute('title')).toBe('Settings · Launcher update ready');
    await shot(page, 'launcher-update-ready');
    await runFor(page, 1_800_000);
    await runFor(page, 1_800_000);
    expect(await bridge.count('launcher_check_update')).toBe(4);
    expect(await page.locator(settingsButton).getAttribute('title')).toBe('Settings · Launcher update ready');
    expect(await page.locator('.ov-toast', { hasText: 'Launcher update ready' }).count()).toBeLessThanOrEqual(1);
    await close();
  });
});
