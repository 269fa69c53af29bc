import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import type { GameView, Settings } from '../../src/types';
import { bootstrap, gameView, scenario, settings as saved } from './fixtures';
import { type Bridge, openPage, shot, useBrowser } from './harness';
import type { StubScenario } from './stub-bridge';

const env = useBrowser();
const poll = { timeout: 10_000 };

// The settings screen, reached through the title bar, with these settings and this game.
async function settingsScreen(
  held: Partial<Settings> = {},
  view: GameView = gameView(),
  answers: StubScenario['answers'] = {},
  init?: string,
) {
  const bootstrapped = { value: bootstrap({ settings: { ...saved, ...held } }, view) };
  const opened = await openPage(env, scenario({ bootstrap: bootstrapped, ...answers }, view), {
    init,
    context: { permissions: ['clipboard-read', 'clipboard-write'] },
  });
  await opened.page.getByRole('button', { name: 'Settings', exact: true }).click();
  await opened.page.locator('.ov-settings').waitFor();
  return opened;
}

const tab = (page: Page, name: string) => page.getByRole('tab', { name, exact: true }).click();
const toasts = (page: Page) => page.locator('.ov-toast').allInnerTexts();
const patches = async (bridge: Bridge) => (await bridge.calls('update_settings')).map((c) => c.args.patch);
const isOn = (page: Page, name: string) =>
  page.getByRole('button', { name, exact: true }).evaluate((b) => b.classList.contains('on'));

describe('settings controls', () => {
  it('every control sends one patch of one key and then shows the saved value', async () => {
    const { page, bridge, close } = await settingsScreen({ language: 'fr' });
    let current: Settings = { ...saved, language: 'fr' };
    const language = page.locator('.ov-dropdown > button');
    const limit = page.getByRole('switch', { name: 'Limit download speed' });
    const stepper = page.locator('.ov-stepper span');

    const steps: {
      name: string;
      act: () => Promise<void>;
      patch: Partial<Settings>;
      shows: () => Promise<unknown>;
      value: unknown;
    }[] = [
      {
        name: 'language',
        act: async () => {
          await language.click();
          await page.getByRole('option', { name: 'English' }).click();
        },
        patch: { language: 'en' },
        shows: async () => {
          await language.click();
          const option = page.getByRole('option', { name: 'English' });
          const shown = [await option.getAttribute('aria-selected'), await option.getAttribute('class')];
          await language.click();
          return shown;
        },
        value: ['true', 'sel'],
      },
      {
        name: 'open at login',
        act: () => page.getByRole('switch', { name: 'Open at login' }).click(),
        patch: { startWithWindows: true },
        shows: () => page.getByRole('switch', { name: 'Open at login' }).getAttribute('aria-checked'),
        value: 'true',
      },
      {
        name: 'when the game starts',
        act: () => page.getByRole('button', { name: 'Close launcher' }).click(),
        patch: { onGameStart: 'close' },
        shows: async () => [await isOn(page, 'Close launcher'), await isOn(page, 'Hide to menu bar')],
        value: [true, false],
      },
      {
        name: 'close button',
        act: () => page.getByRole('button', { name: 'Quit', exact: true }).click(),
        patch: { closeToTray: false },
        shows: async () => [await isOn(page, 'Quit'), await isOn(page, 'Keep in menu bar')],
        value: [true, false],
      },
      {
        name: 'limit on',
        act: async () => {
          await tab(page, 'Downloads');
          expect(await stepper.count()).toBe(0);
          await limit.click();
        },
        patch: { downloadLimitKbps: 10_240 },
        shows: () => stepper.innerText(),
        value: '10 MB/s',
      },
      {
        name: 'limit raised',
        act: () => page.getByRole('button', { name: 'Raise' }).click(),
        patch: { downloadLimitKbps: 11_264 },
        shows: () => stepper.innerText(),
        value: '11 MB/s',
      },
      {
        name: 'limit lowered',
        act: () => page.getByRole('button', { name: 'Lower' }).click(),
        patch: { downloadLimitKbps: 10_240 },
        shows: () => stepper.innerText(),
        value: '10 MB/s',
      },
      {
        name: 'more connections',
        act: async () => {
          await page.getByRole('button', { name: 'Show advanced' }).click();
          await page.getByRole('button', { name: 'More', exact: true }).click();
        },
        patch: { connections: 9 },
        shows: () => stepper.nth(1).innerText(),
        value: '9',
      },
      {
        name: 'fewer connections',
        act: () => page.getByRole('button', { name: 'Fewer' }).click(),
        patch: { connections: 8 },
        shows: () => stepper.nth(1).innerText(),
        value: '8',
      },
      {
        name: 'limit off',
        act: () => limit.click(),
        patch: { downloadLimitKbps: 0 },
        shows: async () => [await limit.getAttribute('aria-checked'), await stepper.count()],
        value: ['false', 1],
      },
    ];

    // Before anything is saved: an unknown language reads English and no option is drawn chosen.
    expect(await language.innerText()).toBe('English');
    await language.click();
    expect(await page.locator('[role="option"].sel').count()).toBe(0);
    expect(await page.locator('[role="option"][aria-selected="true"]').count()).toBe(0);
    // Languages still to come do nothing, and the list stays open.
    await page.getByRole('option', { name: /日本語/ }).click();
    expect(await page.getByRole('option', { name: /日本語/ }).innerText()).toContain('Soon');
    await language.click();
    expect(await page.getByRole('listbox').count()).toBe(0);

    for (const [i, step] of steps.entries()) {
      current = { ...current, ...step.patch };
      await bridge.answer('update_settings', { value: current });
      await step.act();
      await expect.poll(() => patches(bridge), poll).toHaveLength(i + 1);
      expect((await patches(bridge))[i], step.name).toEqual(step.patch);
      await expect.poll(step.shows, { ...poll, message: step.name }).toEqual(step.value);
    }
    await shot(page, 'settings-downloads');
    await close();
  });

  it('steppers start from settings made outside the page and stay within their ranges', async () => {
    const held = { downloadLimitKbps: 256, connections: 20 };
    const { page, bridge, close } = await settingsScreen(held, gameView(), {
      update_settings: { value: { ...saved, ...held } },
    });
    await tab(page, 'Downloads');
    await page.getByRole('button', { name: 'Show advanced' }).click();
    const values = page.locator('.ov-stepper span');
    // A limit below a megabyte reads as it is, and the lowest stop is a quarter of one.
    expect(await values.allInnerTexts()).toEqual(['256 KB/s', '20']);
    for (const name of ['Raise', 'Lower', 'More', 'Fewer'])
      await page.getByRole('button', { name, exact: true }).click();
    await expect.poll(() => patches(bridge), poll).toEqual([
      { downloadLimitKbps: 512 },
      { downloadLimitKbps: 256 },
      { connections: 16 },
      { connections: 19 },
    ]);
    await close();
  });

  it('a control shows the old value until the back end answers, and keeps it when saving fails', async () => {
    const { page, bridge, close } = await settingsScreen({}, gameView(), { update_settings: { pending: true } });
    await page.getByRole('button', { name: 'Keep open' }).click();
    await expect.poll(() => bridge.count('update_settings'), poll).toBe(1);
    expect(await isOn(page, 'Hide to menu bar')).toBe(true);
    await bridge.settle('update_settings', { error: 'onGameStart must be tray, close or keep' });
    await page.locator('.ov-toast', { hasText: 'Couldn’t save that setting' }).waitFor();
    expect(await toasts(page)).toEqual([expect.stringContaining('Something didn’t work. Try again')]);
    expect([await isOn(page, 'Hide to menu bar'), await isOn(page, 'Keep open')]).toEqual([true, false]);

    await page.getByRole('button', { name: 'Keep open' }).click();
    await bridge.settle('update_settings', { value: { ...saved, onGameStart: 'keep' } });
    await expect.poll(() => isOn(page, 'Keep open'), poll).toBe(true);
    await close();
  });
});

describe('settings screen', () => {
  it('tabs: the chosen one survives a visit home; the language list and advanced part start closed', async () => {
    const { page, close } = await settingsScreen();
    const selected = () => page.locator('[role="tab"][aria-selected="true"]').allInnerTexts();
    expect(await selected()).toEqual(['General']);
    await page.locator('.ov-dropdown > button').click();
    await tab(page, 'Downloads');
    await page.getByRole('button', { name: 'Show advanced' }).click();
    await page.getByRole('button', { name: 'Hide advanced' }).waitFor();
    await page.getByRole('button', { name: 'Back' }).click();
    await page.locator('.ov-settings').waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    expect(await selected()).toEqual(['Downloads']);
    await page.getByRole('button', { name: 'Show advanced' }).waitFor();
    expect(await page.getByText('Simultaneous connections').count()).toBe(0);
    await tab(page, 'General');
    expect(await page.getByRole('listbox').count()).toBe(0);
    await close();
  });

  it('game tab of an installed game: folder, version, copy, verify and uninstall', async () => {
    const { page, bridge, close } = await settingsScreen({}, gameView(), {
      start_repair: { value: null },
    });
    await tab(page, 'Game');
    const body = page.locator('.ov-settings-body');
    await body.getByRole('heading', { name: 'Orvel City' }).waitFor();
    const rows = await body.locator('.ov-row').allInnerTexts();
    expect(rows[0]).toContain('/Users/Shared/Orvel\nUses 3.0 GB');
    expect(rows[2]).toContain('1.4.0 · build b14');
    expect(rows[2]).not.toContain('Test channel');
    await shot(page, 'settings-game');

    await page.getByRole('button', { name: 'Show in Finder' }).click();
    await page.getByRole('button', { name: 'Copy version and build' }).click();
    await page.locator('.ov-toast', { hasText: 'Copied to clipboard' }).waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('Orvel City 1.4.0 (build b14, live)');
    expect(await bridge.calls('open_install_folder')).toEqual([{ cmd: 'open_install_folder', args: { gameId: 'city' } }]);

    await page.getByRole('button', { name: 'Uninstall…' }).click();
    await page.getByRole('dialog', { name: 'Uninstall Orvel City?' }).waitFor();
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'Verify', exact: true }).click();
    await page.locator('.ov-settings').waitFor({ state: 'detached' });
    await expect.poll(() => bridge.calls('start_repair'), poll).toEqual([{ cmd: 'start_repair', args: { gameId: 'city' } }]);
    await close();
  });

  it('game tab of a game not installed, paused on a test channel: what it cannot do is disabled', async () => {
    const paused = gameView(
      { kind: 'paused', job: 'install', progress: null },
      { installed: null, channel: 'qa', installDir: null },
    );
    const { page, close } = await settingsScreen({}, paused);
    await tab(page, 'Game');
    const rows = await page.locator('.ov-row').allInnerTexts();
    expect(rows[0]).toContain('Not chosen yet\nNot installed yet');
    expect(rows[2]).toContain('Not installed\nTest channel: qa');
    const change = page.getByRole('button', { name: 'Change…' });
    expect(await change.isDisabled()).toBe(true);
    expect(await change.getAttribute('title')).toBe('Cancel the download first to pick another folder.');
    for (const name of ['Verify', 'Copy version and build', 'Uninstall…'])
      expect(await page.getByRole('button', { name, exact: true }).isDisabled(), name).toBe(true);
    await close();
  });

  it('an installed game moves to the folder picked from Settings › Game; not while it runs or downloads', async () => {
    const { page, bridge, close } = await settingsScreen({}, gameView(), {
      pick_folder: { value: '/Users/ana/Games/Orvel' },
      move_install: { value: { kind: 'started' } },
    });
    await tab(page, 'Game');
    await page.getByRole('button', { name: 'Move…' }).click();
    await expect.poll(() => bridge.calls('move_install'), poll).toEqual([
      { cmd: 'move_install', args: { gameId: 'city', path: '/Users/ana/Games/Orvel' } },
    ]);
    expect((await bridge.calls('pick_folder'))[0].args).toMatchObject({ start: '/Users/Shared/Orvel' });
    for (const [state, why] of [
      [{ kind: 'playing', startedAt: '2026-03-01T10:00:00Z' }, 'Close the game first to move it.'],
      [{ kind: 'working', job: 'update', progress: null }, 'Finish or cancel the download first to move the game.'],
    ] as const) {
      await bridge.emit('game-changed', gameView(state));
      const move = page.getByRole('button', { name: 'Move…' });
      await expect.poll(() => move.getAttribute('title'), poll).toBe(why);
      // It may not act, and it keeps the focus the press gave it: the keyboard keeps its place.
      expect(await move.getAttribute('aria-disabled')).toBe('true');
      expect(await move.evaluate((e) => e === document.activeElement)).toBe(true);
      await move.click({ force: true });
    }
    expect(await bridge.count('pick_folder')).toBe(1);
    expect(await bridge.count('move_install')).toBe(1);
    await close();
  });

  it('"Change…" for a game not installed opens the folder chooser', async () => {
    const notInstalled = gameView(
      { kind: 'notInstalled', latestVersion: '1.4.0', installBytes: 1, downloadBytes: 1 },
      { installed: null },
    );
    const { page, close } = await settingsScreen({}, notInstalled);
    await tab(page, 'Game');
    const change = page.getByRole('button', { name: 'Change…' });
    expect(await change.getAttribute('title')).toBeNull();
    await change.click();
    await page.locator('.ov-settings').waitFor({ state: 'detached' });
    await close();
  });

  it('a clipboard that refuses shows the text to copy by hand', async () => {
    const refuse = `Object.defineProperty(navigator.clipboard, 'writeText', {
      value: () => Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError')),
    });`;
    const { page, close } = await settingsScreen({}, gameView(), {}, refuse);
    await tab(page, 'Game');
    await page.getByRole('button', { name: 'Copy version and build' }).click();
    const toast = page.locator('.ov-toast', { hasText: 'Couldn’t copy' });
    expect(await toast.locator('span').innerText()).toBe('Orvel City 1.4.0 (build b14, live)');
    expect(await toast.getAttribute('data-tone')).toBe('err');
    await close();
  });

  it('about: the launcher check from up to date through checking to ready, and restart', async () => {
    const { page, bridge, close } = await settingsScreen({}, gameView(), {
      launcher_check_update: [{ value: null }, { pending: true }],
      launcher_install_update: { pending: true },
    });
    await tab(page, 'About');
    const status = page.locator('.ov-row-text > span');
    expect(await page.locator('.ov-row-text > b').innerText()).toBe('Orvel Launcher 0.1.20');
    expect(await status.innerText()).toBe('You’re up to date · checked at 10:00 AM');
    await page.getByRole('button', { name: 'Check for updates' }).click();
    await expect.poll(() => status.innerText(), poll).toBe('Checking…');
    // The button stays, doing nothing, so that a focus on it stays too.
    expect(await page.locator('.ov-row .ov-btn').getAttribute('aria-disabled')).toBe('true');
    await bridge.settle('launcher_check_update', { value: { version: '0.2.0', notes: '' } });
    await expect.poll(() => status.innerText(), poll).toBe('Version 0.2.0 is ready. Restart to finish.');
    expect(await status.evaluate((s) => getComputedStyle(s).color)).toBe('rgb(124, 198, 255)');
    expect(await page.locator('[role="tab"] .ov-tab-dot').count()).toBe(1);
    await shot(page, 'settings-about-ready');
    await page.getByRole('button', { name: 'Restart to update' }).click();
    await expect.poll(() => bridge.count('launcher_install_update'), poll).toBe(1);
    await close();
  });

  it('about: a failed check says so in coral and offers the check again', async () => {
    const { page, close } = await settingsScreen({}, gameView(), {
      launcher_check_update: [{ value: null }, { error: 'offline' }],
    });
    await tab(page, 'About');
    await page.getByRole('button', { name: 'Check for updates' }).click();
    const status = page.locator('.ov-row-text > span');
    await expect.poll(() => status.innerText(), poll).toBe('Couldn’t check for updates. Try again in a moment.');
    expect(await status.evaluate((s) => getComputedStyle(s).color)).toBe('rgb(255, 123, 110)');
    await page.getByRole('button', { name: 'Check for updates' }).waitFor();
    await close();
  });

  it.each([
    ['both links', { support: 'https://support.example.org', licenses: 'https://example.org/licences' }],
    ['no links', { support: '', licenses: '' }],
  ])('about: link rows with %s', async (_name, links) => {
    const { page, bridge, close } = await settingsScreen({}, gameView(undefined, { links }));
    await tab(page, 'About');
    const rows = page.locator('.ov-linkrow');
    const expected = ['Report a problem', 'Open logs folder'];
    if (links.support) expected.push('Get help from support', 'Open-source licences');
    expect(await rows.allInnerTexts()).toEqual(expected);
    await page.getByRole('button', { name: 'Open logs folder' }).click();
    await expect.poll(() => bridge.count('open_logs_folder'), poll).toBe(1);
    if (links.support) {
      await page.getByRole('button', { name: 'Get help from support' }).click();
      await page.getByRole('button', { name: 'Open-source licences' }).click();
      await expect.poll(async () => (await bridge.calls('open_url')).map((c) => c.args.url), poll).toEqual([
        links.support,
        links.licenses,
      ]);
    }
    await page.getByRole('button', { name: 'Report a problem' }).click();
    await page.locator('[data-placeholder="report"], .ov-report').first().waitFor({ state: 'attached' });
    await close();
  });
});
