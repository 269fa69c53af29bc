import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import type { FolderCheck, GameView, Settings } from '../../src/types';
import { bootstrap, gameView, goodFolder, scenario, settings, usualFolder } from './fixtures';
import { type Bridge, openPage, type OpenOptions, runFor, shot, useBrowser } from './harness';

const env = useBrowser();
const poll = { timeout: 10_000 };
const GB = 1_073_741_824;
const usual = usualFolder;
const good = goodFolder;
const spaced: FolderCheck = {
  ...good,
  spaceInPath: true,
  problem: 'The game’s videos don’t play from a folder with a space in its path. Pick another one, for example /Users/Shared/Orvel.',
};

const fresh = (extra: Partial<GameView> = {}) =>
  gameView(
    { kind: 'notInstalled', latestVersion: '1.4.0', installBytes: 3 * GB, downloadBytes: 3 * GB },
    { installed: null, installDir: null, ...extra },
  );

/** The launcher with the set-up screen due: on the first run, or for an install when set up. */
async function wizard(view: GameView, setupDone: boolean, answers = {}, options: OpenOptions = {}) {
  const boot = bootstrap({ settings: { ...settings, setupDone }, firstRun: !setupDone }, view);
  const opened = await openPage(
    env,
    scenario({ bootstrap: { value: boot }, suggest_install_dir: { value: usual }, ...answers }, view),
    options,
  );
  if (setupDone) {
    await opened.page.locator('.ov-action[data-kind="install"]').click();
  }
  await opened.page.locator('.ov-setup').waitFor();
  return opened;
}

const count = (page: Page) => page.locator('.ov-setup-count').innerText();
const field = (page: Page) => page.getByRole('textbox', { name: 'Install folder' });
const foot = (page: Page) => page.locator('.ov-setup-foot button').allInnerTexts();
const primary = (page: Page) => page.locator('.ov-setup-foot .ov-primary');
const verdict = (page: Page) => page.getByRole('alert');
const checks = async (bridge: Bridge) => (await bridge.calls('check_install_dir')).map((c) => c.args.path);

describe('the set-up wizard', () => {
  it('first run: welcome, a checked folder, the quick choices, then install and set-up done', async () => {
    const done: Settings = { ...settings, setupDone: true, startWithWindows: true };
    const { page, bridge, close } = await wizard(fresh({ links: { terms: 'https://example.org/terms' } }), false, {
      check_install_dir: { pending: true },
      choose_install_dir: { pending: true },
      complete_setup: { value: done },
    });
    expect(await count(page)).toBe('Step 1 of 3');
    expect(await page.locator('.ov-setup-step').innerText()).toBe(
      'Hi! Let’s get you set up.\n\nChoose where the game goes and you’re ready to play. Setup takes under a minute.',
    );
    expect(await foot(page)).toEqual(['Next']);
    expect(await page.locator('.ov-setup-name').innerText()).toBe('Orvel City');
    await shot(page, 'setup-welcome');
    await primary(page).click();
    expect(await count(page)).toBe('Step 2 of 3');
    expect(await foot(page)).toEqual(['Back', 'Next']);
    await expect.poll(() => field(page).inputValue(), poll).toBe(usual);
    expect(await page.locator('.ov-setup-line').innerText()).toBe(
      'Needs about 3.0 GB, plus a little room for updates. Pick a folder with no spaces in its path.',
    );
    // One check, 250 ms after the suggestion filled the field; Next waits for it.
    await runFor(page, 249);
    expect(await checks(bridge)).toEqual([]);
    await runFor(page, 1);
    await expect.poll(() => checks(bridge), poll).toEqual([usual]);
    expect(await primary(page).getAttribute('aria-disabled')).toBe('true');
    await bridge.settle('check_install_dir', { value: good });
    await page.getByText('100.0 GB free on this drive').waitFor();
    expect(await page.locator('.ov-setup-line').innerText()).toMatch(/^Needs about 4.0 GB,/);
    expect(await primary(page).getAttribute('aria-disabled')).toBe('false');
    expect(await page.getByRole('button', { name: /Use the usual place/ }).count()).toBe(0);

    // Typing restarts the wait at every key: one check for the whole path.
    await field(page).fill('');
    await field(page).pressSequentially('/Users/me/My Games');
    await runFor(page, 250);
    await expect.poll(() => checks(bridge), poll).toEqual([usual, '/Users/me/My Games']);
    await bridge.settle('check_install_dir', { value: { ...spaced, path: '/Users/me/My Games' } });
    await expect.poll(() => verdict(page).innerText(), poll).toBe(
      'Pick a folder without spaces\n\nThe game’s videos don’t play from a folder with a space anywhere in its path. Try /Users/Shared/Orvel, for example.',
    );
    expect(await page.locator('.ov-path.bad').count()).toBe(1);
    expect(await primary(page).getAttribute('aria-disabled')).toBe('true');
    await shot(page, 'setup-folder-spaces');
    // A blocked button stays focusable and takes the click without acting.
    await primary(page).click({ force: true });
    expect(await count(page)).toBe('Step 2 of 3');
    // An empty field asks nothing and keeps the verdict.
    await field(page).fill('');
    await runFor(page, 1_000);
    expect(await checks(bridge)).toHaveLength(2);
    expect(await verdict(page).count()).toBe(1);
    await page.getByRole('button', { name: 'Use the usual place (~/Library/Orvel)' }).click();
    await runFor(page, 250);
    await bridge.settle('check_install_dir', { value: good });
    await expect.poll(() => primary(page).getAttribute('aria-disabled'), poll).toBe('false');
    await primary(page).click();

    expect(await count(page)).toBe('Step 3 of 3');
    const install = primary(page);
    expect(await install.innerText()).toBe('Install Orvel City');
    // Why Install does nothing is written beside it, and is the button's description.
    const why = page.locator('.ov-setup-why');
    expect(await why.innerText()).toBe('Tick the terms box first');
    expect(await why.isVisible()).toBe(true);
    expect(await install.getAttribute('aria-describedby')).toBe(await why.getAttribute('id'));
    await shot(page, 'setup-terms-first');
    await install.click({ force: true });
    expect(await bridge.count('choose_install_dir')).toBe(0);
    const agree = page.getByRole('checkbox', { name: /I agree/ });
    // The terms link opens the page and leaves the box alone; the privacy words are plain text.
    await agree.getByRole('link', { name: 'Terms of Service' }).click();
    expect(await agree.getAttribute('aria-checked')).toBe('false');
    expect(await agree.getByRole('link').count()).toBe(1);
    expect((await bridge.calls('open_url')).map((c) => c.args)).toEqual([{ url: 'https://example.org/terms' }]);
    await agree.focus();
    await page.keyboard.press('Space');
    expect(await agree.getAttribute('aria-checked')).toBe('true');
    const login = page.getByRole('checkbox', { name: /Open the launcher when you log in/ });
    expect(await login.getAttribute('aria-checked')).toBe('false');
    await login.focus();
    await page.keyboard.press('Enter');
    expect(await login.getAttribute('aria-checked')).toBe('true');
    expect(await why.count()).toBe(0);
    expect(await install.getAttribute('aria-describedby')).toBeNull();
    await shot(page, 'setup-choices');

    // A refusal is shown and the button can be pressed again.
    await install.click();
    await expect.poll(() => install.innerText(), poll).toBe('Starting…');
    await install.click({ force: true });
    await bridge.settle('choose_install_dir', { error: 'A download is already running.' });
    await page.locator('.ov-setup-error', { hasText: 'A download is already running.' }).waitFor();
    expect(await install.innerText()).toBe('Install Orvel City');
    await install.click();
    await bridge.settle('choose_install_dir', { value: fresh({ installDir: usual }) });
    await page.locator('.ov-home').waitFor();
    expect((await bridge.calls('choose_install_dir')).map((c) => c.args)).toEqual([
      { gameId: 'city', path: usual, start: true },
      { gameId: 'city', path: usual, start: true },
    ]);
    expect((await bridge.calls('complete_setup')).map((c) => c.args)).toEqual([{ startWithWindows: true }]);
    await close();
  });

  it('a check answer counts only for the folder the field still holds', async () => {
    const { page, bridge, close } = await wizard(fresh({ latest: null }), true, {
      check_install_dir: { pending: true },
    });
    expect(await count(page)).toBe('Step 2 of 3');
    expect(await foot(page)).toEqual(['Cancel', 'Next']);
    expect(await page.locator('.ov-setup-line').innerText()).toBe(
      'Choose a folder with plenty of free space. Pick a folder with no spaces in its path.',
    );
    await expect.poll(() => field(page).inputValue(), poll).toBe(usual);
    await runFor(page, 250);
    await field(page).fill('/Users/me/Orvel Games');
    await runFor(page, 250);
    await field(page).fill('/Users/me/Games');
    await runFor(page, 250);
    await expect.poll(() => checks(bridge), poll).toEqual([usual, '/Users/me/Orvel Games', '/Users/me/Games']);
    // Each names the field, so that the back end stops waiting for the ones it replaces.
    expect(new Set((await bridge.calls('check_install_dir')).map((c) => c.args.field))).toEqual(new Set(['install-folder']));
    // The newest answer first, then the two older ones: they must not replace it.
    await bridge.settle('check_install_dir', { value: { ...good, path: '/Users/me/Games' } }, true);
    await page.getByText('100.0 GB free on this drive').waitFor();
    await bridge.settle('check_install_dir', { value: { ...spaced, path: '/Users/me/Orvel Games' } }, true);
    await bridge.settle('check_install_dir', { error: 'check failed' });
    await runFor(page, 1_000);
    expect(await verdict(page).count()).toBe(0);
    expect(await page.getByText('100.0 GB free on this drive').count()).toBe(1);
    expect(await primary(page).getAttribute('aria-disabled')).toBe('false');
    // An older answer arriving while the newest is still out is dropped as well.
    await field(page).fill('/Users/me/Orvel Games');
    await runFor(page, 250);
    await field(page).fill('/Users/Shared/Orvel');
    await runFor(page, 250);
    await bridge.settle('check_install_dir', { value: { ...spaced, path: '/Users/me/Orvel Games' } });
    await runFor(page, 1_000);
    expect(await verdict(page).count()).toBe(0);
    expect(await primary(page).getAttribute('aria-disabled')).toBe('true');
    await bridge.settle('check_install_dir', { value: { ...good, notEmpty: true, path: '/Users/Shared/Orvel' } });
    await expect.poll(() => verdict(page).innerText(), poll).toBe(
      'This folder already has files\n\nThat’s fine. We only add the game’s own files and never touch the rest.',
    );
    await page.getByRole('button', { name: 'Cancel' }).click();
    await page.locator('.ov-home').waitFor();
    expect(await bridge.count('choose_install_dir')).toBe(0);
    await close();
  });

  it('install mode: Back keeps what was chosen; a changed login choice is saved after the install', async () => {
    const { page, bridge, close } = await wizard(fresh(), true, {
      check_install_dir: { value: good },
      choose_install_dir: { value: fresh({ installDir: usual }) },
      update_settings: { value: { ...settings, startWithWindows: true } },
    });
    await expect.poll(() => field(page).inputValue(), poll).toBe(usual);
    await runFor(page, 250);
    await expect.poll(() => primary(page).getAttribute('aria-disabled'), poll).toBe('false');
    await primary(page).click();
    expect(await foot(page)).toEqual(['Back', 'Install Orvel City']);
    await page.getByRole('checkbox', { name: /Open the launcher/ }).click();
    await page.getByRole('button', { name: 'Back' }).click();
    expect(await count(page)).toBe('Step 2 of 3');
    expect(await field(page).inputValue()).toBe(usual);
    expect(await primary(page).getAttribute('aria-disabled')).toBe('false');
    await primary(page).click();
    expect(await page.getByRole('checkbox', { name: /Open the launcher/ }).getAttribute('aria-checked')).toBe('true');
    await page.getByRole('checkbox', { name: /I agree/ }).click();
    await primary(page).click();
    await page.locator('.ov-home').waitFor();
    expect((await bridge.calls('choose_install_dir')).map((c) => c.args)).toEqual([{ gameId: 'city', path: usual, start: true }]);
    expect((await bridge.calls('update_settings')).map((c) => c.args)).toEqual([{ patch: { startWithWindows: true } }]);
    expect(await bridge.count('complete_setup')).toBe(0);
    await close();
  });

  it('folder only: picks, an existing install, Use this folder and its toast', async () => {
    const shared = '/Users/Shared/Orvel';
    const view = fresh({ installDir: shared });
    const { page, bridge, close } = await openPage(
      env,
      scenario(
        {
          suggest_install_dir: { value: usual },
          check_install_dir: { value: { ...good, existingInstall: true, freeBytes: GB } },
          pick_folder: [{ value: '/Volumes/Fast/Orvel' }, { value: null }],
          choose_install_dir: { value: view },
        },
        view,
      ),
    );
    await page.getByRole('button', { name: 'More options' }).click();
    await page.getByRole('menuitem', { name: 'Change install folder…' }).click();
    expect(await count(page)).toBe('Install folder');
    expect(await page.locator('.ov-dots').count()).toBe(0);
    expect(await foot(page)).toEqual(['Cancel', 'Use this folder']);
    expect(await field(page).inputValue()).toBe(shared);
    await runFor(page, 250);
    await expect.poll(() => verdict(page).innerText(), poll).toBe(
      'Found Orvel City here\n\nWe’ll check the files and only download what’s different.',
    );
    await page.getByRole('button', { name: 'Choose…' }).click();
    await expect.poll(() => field(page).inputValue(), poll).toBe('/Volumes/Fast/Orvel');
    await page.getByRole('button', { name: 'Already have the game? Locate the folder' }).click();
    await expect.poll(() => bridge.count('pick_folder'), poll).toBe(2);
    expect(await field(page).inputValue()).toBe('/Volumes/Fast/Orvel');
    // The picker opens at the folder in the field; with nothing typed, where the back end decides.
    await field(page).fill('  ');
    await page.getByRole('button', { name: 'Choose…' }).click();
    await expect.poll(() => bridge.count('pick_folder'), poll).toBe(3);
    await field(page).fill('/Volumes/Fast/Orvel');
    expect((await bridge.calls('pick_folder')).map((c) => c.args)).toEqual([
      { title: 'Choose an install folder', start: shared },
      { title: 'Locate your existing game folder', start: '/Volumes/Fast/Orvel' },
      { title: 'Choose an install folder', start: null },
    ]);
    await runFor(page, 250);
    await verdict(page).waitFor();
    await shot(page, 'setup-folder-only');
    await primary(page).click();
    await page.locator('.ov-toast', { hasText: 'Install folder set' }).getByText('Orvel City will be installed in /Volumes/Fast/Orvel.').waitFor();
    await page.locator('.ov-home').waitFor();
    expect((await bridge.calls('choose_install_dir')).map((c) => c.args)).toEqual([
      { gameId: 'city', path: '/Volumes/Fast/Orvel', start: false },
    ]);
    await close();
  });
});

describe('a folder the launcher cannot write to', () => {
  it.each([
    { width: 1024, height: 640 },
    { width: 1600, height: 1000 },
  ])('at $width × $height: refused in the back end’s words, with the same apostrophe', async (viewport) => {
    const unwritable: FolderCheck = { ...good, writable: false, problem: 'The launcher can’t write to this folder. Pick another one.' };
    const { page, close } = await wizard(fresh(), true, { check_install_dir: { value: unwritable } }, { context: { viewport } });
    await field(page).fill('/proc/orvel');
    await runFor(page, 250);
    await expect.poll(() => verdict(page).innerText(), poll).toBe('We can’t install here\n\nThe launcher can’t write to this folder. Pick another one.');
    expect(await primary(page).getAttribute('aria-disabled')).toBe('true');
    await shot(page, `setup-unwritable-${viewport.width}x${viewport.height}`);
    await close();
  });
});
