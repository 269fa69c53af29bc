import type { Locator, Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import type { BuildRef, GameState, GameView, QaBuild, Settings } from '../../src/types';
import { bootstrap, gameView, scenario } from './fixtures';
import { type Bridge, openPage, shot, useBrowser } from './harness';
import type { StubControl, StubScenario } from './stub-bridge';

const env = useBrowser();
const poll = { timeout: 10_000 };

const ready: GameState = { kind: 'ready', installedVersion: '1.6.0-qa2' };
const behind: GameState = {
  kind: 'updateAvailable',
  installedVersion: '1.6.0-qa2',
  latestVersion: '1.6.0-qa3',
  downloadBytes: 157_286_400,
  required: false,
};

const build = (n: number, title: string, markdown: string, extra: Partial<QaBuild> = {}): QaBuild => ({
  buildId: `q${n}`,
  version: `1.6.0-qa${n}`,
  title,
  date: `2026-02-2${n}T15:30:00Z`,
  markdown,
  newest: false,
  installed: false,
  ...extra,
});
const builds: QaBuild[] = [
  build(3, 'Lanterns', '## Fixes\n- Lamps glow at night', { newest: true }),
  build(2, '', 'Small fixes.', { installed: true }),
  build(1, 'First light', '   '),
];
const fireflies: BuildRef = { buildId: 'q4', version: '1.6.0-qa4', title: 'Fireflies', releasedAt: '2026-02-28T15:30:00Z' };

/** The game on the QA channel with build q2 installed. */
function qaGame(state: GameState = ready, extra: Partial<GameView> = {}): GameView {
  return gameView(state, {
    channel: 'qa',
    installed: { buildId: 'q2', version: '1.6.0-qa2', installedBytes: 3_221_225_472 },
    latest: { ...fireflies, buildId: 'q3', version: '1.6.0-qa3', title: 'Lanterns', required: false, installBytes: 1, downloadBytes: 1 },
    ...extra,
  });
}

const OPEN = { qaPanelOpen: true };

const unreachable = 'The game can’t be played on it until the download server can be reached. The launcher keeps trying.';
const serverError = { kind: 'error', code: 'http', message: 'The download server had a problem (HTTP 500).', retryable: true } as const;

/**
 * The toasts' titles once every toast that what happened so far calls for is shown: a toast the
 * test causes now comes after all of them, so its arrival means the others are in.
 */
async function settledToasts(page: Page, bridge: Bridge): Promise<string[]> {
  await bridge.emit('job-finished', { gameId: 'city', kind: 'move', report: { buildId: 'b14', version: '1.4.0', filesRebuilt: 0 } });
  await page.locator('.ov-toast', { hasText: 'Moved' }).waitFor();
  return (await toastTitles(page)).filter((title) => title !== 'Moved');
}

async function home(view: GameView, answers: StubScenario['answers'] = {}, kept?: Partial<Settings>, init?: string) {
  const opened = await openPage(env, scenario({ qa_builds: { value: builds }, ...answers }, view), {
    kept,
    init,
    context: { permissions: ['clipboard-read', 'clipboard-write'] },
  });
  await opened.page.locator('.ov-qa-tab').waitFor();
  return opened;
}

const panel = (page: Page) => page.getByRole('complementary', { name: 'QA tools' });
const tab = (page: Page) => page.locator('.ov-qa-tab');
const notice = (page: Page) => page.locator('.ov-qa-notice');
const row = (page: Page, id: string) => page.locator(`.ov-qa-row[data-build="${id}"]`);
const toastTitles = (page: Page) => page.locator('.ov-toast b').allInnerTexts();
const panelAttribute = (page: Page) => page.evaluate(() => document.documentElement.getAttribute('data-qa-panel'));
const webStorage = (page: Page) => page.evaluate(() => localStorage.length + sessionStorage.length);
const pending = (page: Page, cmd: string) =>
  page.evaluate((c) => (window as unknown as { __stub: StubControl }).__stub.pending(c), cmd);
const argsOf = async (bridge: Bridge, cmd: string) => (await bridge.calls(cmd)).map((c) => c.args);
/** The QA choices the page has given the back end to keep, once it has given `n`. */
async function keptChoices(page: Page, bridge: Bridge, n: number): Promise<unknown[]> {
  await page.waitForFunction(
    (k) => (window as unknown as { __stub: StubControl }).__stub.calls.filter((c) => c.cmd === 'update_settings').length >= k,
    n,
  );
  return (await argsOf(bridge, 'update_settings')).map((a) => a.patch);
}

describe('QA panel', () => {
  it('the tab opens and closes it, the back end keeps the choice, and Escape only closes', async () => {
    const { page, bridge, close } = await home(gameView());
    expect(await tab(page).getAttribute('title')).toBe('QA tools');
    expect(await panel(page).count()).toBe(0);

    await tab(page).click();
    await panel(page).waitFor();
    expect(await panelAttribute(page)).toBe('open');
    expect(await tab(page).getAttribute('title')).toBe('Hide QA tools (Esc)');
    expect(await tab(page).getAttribute('aria-controls')).toBe('ov-qa-panel');
    expect(await tab(page).evaluate((t) => t.classList.contains('on'))).toBe(true);
    // Drawing the home screen kept nothing; the click kept the open panel.
    expect(await keptChoices(page, bridge, 1)).toEqual([{ qaPanelOpen: true }]);

    await page.keyboard.press('Escape');
    await panel(page).waitFor({ state: 'detached' });
    expect(await panelAttribute(page)).toBeNull();
    expect(await keptChoices(page, bridge, 2)).toEqual([{ qaPanelOpen: true }, { qaPanelOpen: false }]);
    await page.keyboard.press('Escape');
    expect(await panel(page).count()).toBe(0);

    await tab(page).click();
    await panel(page).getByRole('button', { name: 'Close QA tools' }).click();
    await panel(page).waitFor({ state: 'detached' });
    await tab(page).click();
    await panel(page).waitFor();
    const sent = await keptChoices(page, bridge, 5);
    expect(sent.slice(2)).toEqual([{ qaPanelOpen: true }, { qaPanelOpen: false }, { qaPanelOpen: true }]);
    // Leaving for another screen and coming back keeps it open, and keeps nothing new.
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    await page.locator('.ov-settings').waitFor();
    expect(await panelAttribute(page)).toBeNull();
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    await panel(page).waitFor();
    expect(await bridge.count('update_settings')).toBe(5);

    // The page keeps nothing itself: started again on a back end that kept nothing, it is closed;
    // on one that kept what the page sent, open.
    expect(await webStorage(page)).toBe(0);
    await page.reload();
    await tab(page).waitFor();
    expect(await panel(page).count()).toBe(0);
    await close();
    const again = await home(gameView(), {}, Object.assign({}, ...sent));
    await panel(again.page).waitFor();
    expect(await panelAttribute(again.page)).toBe('open');
    expect(await again.bridge.count('update_settings')).toBe(0);
    await again.close();
  });

  it('a back end that cannot keep the choices leaves them for this page and everything working', async () => {
    const { page, bridge, close } = await openPage(env, scenario({ update_settings: { error: 'could not save settings: disk full' } }, qaGame(ready, { qaNewer: fireflies })));
    const errors: string[] = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await notice(page).waitFor();
    expect(await panel(page).count()).toBe(0);
    await notice(page).getByRole('button', { name: 'Later' }).click();
    await notice(page).waitFor({ state: 'detached' });
    await tab(page).click();
    await panel(page).waitFor();
    expect(await keptChoices(page, bridge, 2)).toEqual([{ qaNoticeLater: 'q4' }, { qaPanelOpen: true }]);
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    await page.locator('.ov-settings').waitFor();
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    await panel(page).waitFor();
    await tab(page).click();
    await panel(page).waitFor({ state: 'detached' });
    expect(await notice(page).count()).toBe(0);
    expect(await page.locator('.ov-toast').count()).toBe(0);
    expect(errors).toEqual([]);
    await close();
  });

  it('on live: the hint and no builds; switching to QA updates and loads the list at once', async () => {
    const switched = qaGame(behind);
    const { page, bridge, close } = await home(gameView(), { set_channel: { value: switched }, start_update: { value: null } }, OPEN);
    const p = panel(page);
    await p.getByText('The build players get. Pick QA to test the newest builds.').waitFor();
    expect(await p.getByText('QA builds · click one for its notes').count()).toBe(0);
    expect(await p.locator('.ov-qa-chan').innerText()).toBe('LIVE');
    expect(await p.locator('.ov-seg button').allInnerTexts()).toEqual(['Live', 'QA']);
    expect(await bridge.count('qa_builds')).toBe(0);

    // A channel without a build for the game is refused by the back end: nothing changed.
    await bridge.answer('set_channel', { error: 'This game is not available on this channel yet.' });
    await p.getByRole('button', { name: 'QA', exact: true }).click();
    const failed = page.locator('.ov-toast', { hasText: 'Couldn’t switch' });
    expect(await failed.locator('span').innerText()).toBe('This game is not available on this channel yet.');
    expect(await toastTitles(page)).toEqual(['Couldn’t switch']);
    expect(await p.locator('.ov-seg button.on').innerText()).toBe('Live');
    expect(await p.locator('.ov-qa-chan').innerText()).toBe('LIVE');
    await shot(page, 'qa-switch-refused');
    await failed.getByRole('button', { name: 'Dismiss' }).click();

    await bridge.answer('set_channel', { value: switched });
    await p.getByRole('button', { name: 'QA', exact: true }).click();
    await page.locator('.ov-toast', { hasText: 'Switching to the QA build' }).waitFor();
    expect(await page.locator('.ov-toast span').first().innerText()).toBe('Only what differs is downloaded. Play when it’s done.');
    expect(await argsOf(bridge, 'set_channel')).toEqual([
      { gameId: 'city', channel: 'qa' },
      { gameId: 'city', channel: 'qa' },
    ]);
    expect(await argsOf(bridge, 'start_update')).toEqual([{ gameId: 'city' }]);

    await bridge.emit('game-changed', switched);
    await row(page, 'q3').waitFor();
    expect(await p.locator('.ov-qa-chan').innerText()).toBe('QA');
    expect(await p.locator('.ov-qa-state').innerText()).toBe('Needs 150 MB to reach 1.6.0-qa3');
    expect(await argsOf(bridge, 'qa_builds')).toEqual([{ gameId: 'city' }]);

    await bridge.answer('set_channel', { value: gameView() });
    await p.getByRole('button', { name: 'Live', exact: true }).click();
    await page.locator('.ov-toast', { hasText: 'the live build is ready' }).waitFor();
    expect((await argsOf(bridge, 'set_channel'))[2]).toEqual({ gameId: 'city', channel: null });

    await bridge.answer('set_channel', { error: 'Could not save the settings.' });
    await p.getByRole('button', { name: 'Live', exact: true }).click();
    await page.locator('.ov-toast', { hasText: 'Couldn’t switch' }).getByText('Could not save the settings.').waitFor();
    await close();
  });

  it.each<[string, GameState, string, boolean]>([
    ['out of reach, its answer first', { kind: 'offline', installedVersion: '1.4.0' }, unreachable, false],
    ['out of reach, its pushed view first', { kind: 'offline', installedVersion: '1.4.0' }, unreachable, true],
    ['an error, its answer first', serverError, `The game can’t be played on it yet: ${serverError.message}`, false],
    ['an error, its pushed view first', serverError, `The game can’t be played on it yet: ${serverError.message}`, true],
  ])('a switch that stands where the game cannot be played yet says so, in one toast: %s', async (name, state, body, pushedFirst) => {
    const { page, bridge, close } = await home(gameView(), { set_channel: { pending: true } }, OPEN);
    const switched = gameView(state, { channel: 'qa' });
    await panel(page).getByRole('button', { name: 'QA', exact: true }).click();
    // The back end pushes the refreshed view before it answers; the page may hear them either way.
    if (pushedFirst) await bridge.emit('game-changed', switched);
    await bridge.settle('set_channel', { value: switched });
    if (!pushedFirst) await bridge.emit('game-changed', switched);
    await panel(page).locator('.ov-qa-chan', { hasText: 'QA' }).waitFor();
    const toast = page.locator('.ov-toast', { hasText: 'Switched to the QA build' });
    expect(await toast.locator('span').innerText()).toBe(body);
    expect(await toast.getAttribute('data-tone')).toBe('info');
    expect(await settledToasts(page, bridge)).toEqual(['Switched to the QA build']);
    if (name === 'an error, its pushed view first') await shot(page, 'qa-switch-stands-unplayable');
    await close();
  });

  it('build rows: order, tags, notes and download sizes, each estimate asked for once', async () => {
    const { page, bridge, close } = await home(
      qaGame(ready, { pinnedBuild: 'q3' }),
      {
        qa_switch_estimate: [
          { value: { downloadBytes: 157_286_400, installBytes: 3_221_225_472, installed: false } },
          { error: 'That build is no longer available.' },
          { value: { downloadBytes: 0, installBytes: 3_221_225_472, installed: true } },
        ],
      },
      OPEN,
    );
    await row(page, 'q3').waitFor();
    const heads = await page.locator('.ov-qa-row-head').allInnerTexts();
    expect(heads.map((h) => h.split('\n').filter(Boolean))).toEqual([
      ['Lanterns', '1.6.0-qa3 · Feb 23, 3:30 PM', 'Newest'],
      ['1.6.0-qa2', '1.6.0-qa2 · Feb 22, 3:30 PM', 'Installed'],
      ['First light', '1.6.0-qa1 · Feb 21, 3:30 PM'],
    ]);
    // The chosen row's Newest tag is not tinted; the On this Mac card names the installed build.
    expect(await row(page, 'q3').evaluate((r) => r.className)).toBe('ov-qa-row chosen');
    expect(await row(page, 'q3').locator('.ov-qa-tags span').getAttribute('class')).toBeNull();
    expect(await row(page, 'q2').locator('.ov-qa-tags span').getAttribute('class')).toBe('ok');
    expect(await panel(page).locator('.ov-qa-now').innerText()).toBe('QA\n1.6.0-qa2\n1.6.0-qa2');

    const size = page.locator('.ov-qa-size');
    await row(page, 'q3').locator('.ov-qa-row-head').click();
    await expect.poll(() => size.innerText(), poll).toBe('Switching downloads about 150 MB (3.0 GB on disk).');
    await row(page, 'q3').getByRole('heading', { name: 'Fixes' }).waitFor();
    expect(await row(page, 'q3').getByRole('button', { name: 'Download it now' }).count()).toBe(1);
    await shot(page, 'qa-panel-row');

    await row(page, 'q1').locator('.ov-qa-row-head').click();
    await expect.poll(() => size.innerText(), poll).toBe('Couldn’t work out the download size.');
    expect(await page.locator('.ov-qa-row.open').count()).toBe(1);
    expect(await row(page, 'q1').getByText('No notes for this build yet.').count()).toBe(1);
    await row(page, 'q1').locator('.ov-qa-row-head').click();
    expect(await page.locator('.ov-qa-row.open').count()).toBe(0);

    // A failed estimate is asked for again; a held one is not.
    await row(page, 'q1').locator('.ov-qa-row-head').click();
    await expect.poll(() => size.innerText(), poll).toBe('Installed on this Mac.');
    await row(page, 'q3').locator('.ov-qa-row-head').click();
    await expect.poll(() => size.innerText(), poll).toBe('Switching downloads about 150 MB (3.0 GB on disk).');
    expect((await argsOf(bridge, 'qa_switch_estimate')).map((a) => a.buildId)).toEqual(['q3', 'q1', 'q1']);

    // Another installed build empties the held estimates.
    await bridge.answer('qa_switch_estimate', { value: { downloadBytes: 1_048_576, installBytes: 1_048_576, installed: false } });
    await bridge.emit('game-changed', qaGame(ready, { pinnedBuild: 'q3', installed: { buildId: 'q1', version: '1.6.0-qa1', installedBytes: 1 } }));
    await row(page, 'q3').locator('.ov-qa-row-head').click();
    await row(page, 'q3').locator('.ov-qa-row-head').click();
    await expect.poll(() => size.innerText(), poll).toBe('Switching downloads about 1 MB (1 MB on disk).');
    await close();
  });

  it('the build list: a placeholder until it arrives, answers to older questions dropped, a failure keeps it', async () => {
    const { page, bridge, close } = await home(qaGame(), { qa_builds: { pending: true } }, OPEN);
    await panel(page).getByText('Loading the QA builds…').waitFor();
    await bridge.emit('game-changed', qaGame(ready, { pinnedBuild: 'q1' }));
    await expect.poll(() => pending(page, 'qa_builds'), poll).toBe(2);
    await bridge.settle('qa_builds', { value: [build(9, 'Stale', '')] });
    await bridge.settle('qa_builds', { value: builds });
    await row(page, 'q1').waitFor();
    expect(await row(page, 'q9').count()).toBe(0);

    // The old list stays while a new one loads, and when that fails: a failure says nothing of
    // what the channel offers.
    await bridge.answer('qa_builds', { pending: true });
    await bridge.emit('game-changed', qaGame(ready, { pinnedBuild: 'q2' }));
    await expect.poll(() => pending(page, 'qa_builds'), poll).toBe(1);
    expect(await page.locator('.ov-qa-row').count()).toBe(3);
    await bridge.settle('qa_builds', { error: 'Download failed' });
    await bridge.emit('game-changed', qaGame(ready, { pinnedBuild: 'q1' }));
    await expect.poll(() => bridge.count('qa_builds'), poll).toBe(4);
    await row(page, 'q1').locator('.ov-qa-row-head').click();
    await row(page, 'q1').getByRole('button', { name: 'Download it now' }).waitFor();
    expect(await page.locator('.ov-qa-row').count()).toBe(3);
    expect(await panel(page).getByText('No QA builds to pick yet.').count()).toBe(0);
    // Only a list that is empty says so.
    await bridge.answer('qa_builds', { value: [] });
    await bridge.emit('game-changed', qaGame(ready, { pinnedBuild: 'q3' }));
    await panel(page).getByText('No QA builds to pick yet.').waitFor();
    await close();
  });

  it('a list that could not be loaded says so, with the reason, until one is', async () => {
    const { page, bridge, close } = await home(qaGame(), { qa_builds: { error: 'Download failed: the server did not answer.' } }, OPEN);
    const card = panel(page).locator('.ov-qa-card.grow');
    await card.getByText('Couldn’t load the QA builds.').waitFor();
    await bridge.emit('game-changed', qaGame({ kind: 'offline', installedVersion: '1.6.0-qa2' }));
    await page.locator('.ov-status', { hasText: 'Offline' }).waitFor();
    expect(await card.locator('.ov-qa-why').innerText()).toBe('Download failed: the server did not answer.');
    expect(await card.getByText('No QA builds to pick yet.').count()).toBe(0);
    await shot(page, 'qa-list-unloaded');
    await bridge.answer('qa_builds', { value: builds });
    await bridge.emit('game-changed', qaGame(ready, { pinnedBuild: 'q2' }));
    await row(page, 'q3').waitFor();
    expect(await card.getByText('Couldn’t load the QA builds.').count()).toBe(0);
    await close();
  });

  it('an open row always has its estimate asked for, and an installed build needs none', async () => {
    const { page, bridge, close } = await home(
      qaGame(ready, { pinnedBuild: 'q2' }),
      { qa_switch_estimate: { pending: true }, set_pinned_build: { value: qaGame(behind, { pinnedBuild: 'q3' }) }, start_update: { value: null } },
      OPEN,
    );
    const size = (id: string) => row(page, id).locator('.ov-qa-size');
    const estimated = { downloadBytes: 157_286_400, installBytes: 3_221_225_472, installed: false };
    await row(page, 'q3').locator('.ov-qa-row-head').click();
    await bridge.settle('qa_switch_estimate', { value: estimated });
    await expect.poll(() => size('q3').innerText(), poll).toBe('Switching downloads about 150 MB (3.0 GB on disk).');
    await row(page, 'q3').getByRole('button', { name: 'Switch to this build' }).click();
    await page.locator('.ov-toast', { hasText: 'Switching to Lanterns' }).waitFor();

    // The update installs q3 while its row stays open: the row says so at once, and the estimate
    // the new installed build calls for is asked for all the same.
    const onQ3 = { buildId: 'q3', version: '1.6.0-qa3', installedBytes: 1 };
    await bridge.answer('qa_builds', {
      value: builds.map((b) => ({ ...b, installed: b.buildId === 'q3' })),
    });
    await bridge.emit('game-changed', qaGame({ kind: 'working', job: 'update', progress: null }, { pinnedBuild: 'q3' }));
    await bridge.emit('game-changed', qaGame({ kind: 'ready', installedVersion: '1.6.0-qa3' }, { pinnedBuild: 'q3', installed: onQ3 }));
    await row(page, 'q3').getByText('This Mac is on it').waitFor();
    expect(await size('q3').innerText()).toBe('Installed on this Mac.');
    await expect.poll(() => pending(page, 'qa_switch_estimate'), poll).toBe(1);
    await bridge.settle('qa_switch_estimate', { value: { downloadBytes: 0, installBytes: 3_221_225_472, installed: true } });
    await shot(page, 'qa-row-installed');

    // Another open row whose estimates were emptied by a change of the installed build: asked
    // for again, its "Working out" line lasts only while that request is in flight.
    await row(page, 'q1').locator('.ov-qa-row-head').click();
    await bridge.settle('qa_switch_estimate', { value: estimated });
    await expect.poll(() => size('q1').innerText(), poll).toBe('Switching downloads about 150 MB (3.0 GB on disk).');
    await bridge.emit('game-changed', qaGame(ready, { pinnedBuild: 'q3' }));
    await expect.poll(() => pending(page, 'qa_switch_estimate'), poll).toBe(1);
    expect(await size('q1').innerText()).toBe('Working out the download…');
    await bridge.settle('qa_switch_estimate', { value: { downloadBytes: 1_048_576, installBytes: 1_048_576, installed: false } });
    await expect.poll(() => size('q1').innerText(), poll).toBe('Switching downloads about 1 MB (1 MB on disk).');
    expect((await argsOf(bridge, 'qa_switch_estimate')).map((a) => a.buildId)).toEqual(['q3', 'q3', 'q1', 'q1']);
    await close();
  });

  it('picking builds: update when behind, ready when installed, only recorded when not installed', async () => {
    const notInstalled = qaGame({ kind: 'notInstalled', latestVersion: '1.6.0-qa3', installBytes: 1, downloadBytes: 1 }, { installed: null });
    const { page, bridge, close } = await home(qaGame(), { start_update: { value: null } }, OPEN);
    const cases: [string, StubScenario['answers'][string], string, string][] = [
      ['q1', { value: qaGame(behind, { pinnedBuild: 'q1' }) }, 'Switching to First light', 'Only what differs is downloaded. Play when it’s done.'],
      ['q3', { value: qaGame(ready, { pinnedBuild: 'q3' }) }, 'Lanterns is ready', 'It’s already installed.'],
      ['q1', { value: notInstalled }, 'Picked First light', 'Install the game from the home screen to play it.'],
      ['q3', { error: 'That build is no longer available. Pick another one.' }, 'Couldn’t switch', 'That build is no longer available. Pick another one.'],
    ];
    for (const [i, [id, answer, title, body]] of cases.entries()) {
      await bridge.answer('set_pinned_build', answer);
      if (!(await row(page, id).evaluate((r) => r.classList.contains('open')))) await row(page, id).locator('.ov-qa-row-head').click();
      await row(page, id).getByRole('button', { name: 'Switch to this build' }).click();
      const toast = page.locator('.ov-toast', { hasText: title });
      await toast.waitFor();
      expect(await toast.locator('span').innerText()).toBe(body);
      expect((await argsOf(bridge, 'set_pinned_build'))[i]).toEqual({ gameId: 'city', buildId: id });
    }
    expect(await argsOf(bridge, 'start_update')).toEqual([{ gameId: 'city' }]);

    // A failing update after the pin is a failed switch too.
    await bridge.answer('set_pinned_build', { value: qaGame(behind, { pinnedBuild: 'q3' }) });
    await bridge.answer('start_update', { error: 'A download is already running.' });
    await row(page, 'q3').getByRole('button', { name: 'Switch to this build' }).click();
    await page.locator('.ov-toast', { hasText: 'Couldn’t switch' }).getByText('A download is already running.').waitFor();
    await close();
  });

  it('the pin follows the game view: chosen row, "on it" mark, build info, and no chosen row once cleared', async () => {
    const { page, bridge, close } = await home(qaGame(ready, { pinnedBuild: 'q2' }), {}, OPEN);
    await row(page, 'q2').locator('.ov-qa-row-head').click();
    await row(page, 'q2').getByText('This Mac is on it').waitFor();
    expect(await row(page, 'q2').getByRole('button').count()).toBe(1);

    await panel(page).getByRole('button', { name: 'Copy build info' }).click();
    await page.locator('.ov-toast', { hasText: 'Build info copied' }).getByText('Paste it into your bug report.').waitFor();
    const text = await page.evaluate(() => navigator.clipboard.readText());
    expect(text.split('\n')).toEqual([
      'Orvel build info',
      'Build: 1.6.0-qa2 (1.6.0-qa2)',
      'Build id: q2',
      'Channel: QA (picked build)',
      'System: macOS',
      'Launcher: 0.1.20',
      'Time: 3/1/2026, 10:00:00 AM',
    ]);

    await bridge.emit('game-changed', qaGame(ready, { pinnedBuild: null }));
    await expect.poll(() => page.locator('.ov-qa-row.chosen').count(), poll).toBe(0);
    await row(page, 'q2').getByRole('button', { name: 'Switch to this build' }).waitFor();
    await close();
  });

  it('offline, the list a check gave stays and the view says which build is on disk and pinned', async () => {
    // Pinned and installed: q2. A check then fails: the view keeps its pin and loses what the
    // channel offers; the list kept from an earlier check marks another build installed.
    const earlier = builds.map((b) => ({ ...b, installed: b.buildId === 'q3' }));
    const { page, bridge, close } = await home(qaGame(ready, { pinnedBuild: 'q2' }), { qa_builds: { value: earlier } }, OPEN);
    await row(page, 'q3').waitFor();
    await bridge.answer('qa_builds', { error: 'Can’t reach the download server.' });
    await bridge.emit(
      'game-changed',
      qaGame({ kind: 'offline', installedVersion: '1.6.0-qa2' }, { pinnedBuild: 'q2', latest: null, seq: 1 }),
    );
    await panel(page).locator('.ov-qa-state', { hasText: 'Can’t reach the server' }).waitFor();
    await expect.poll(() => bridge.count('qa_builds'), poll).toBe(2);
    expect(await page.locator('.ov-qa-row').count()).toBe(3);
    expect(await page.locator('.ov-qa-row.chosen').getAttribute('data-build')).toBe('q2');
    const tags = (id: string) => row(page, id).locator('.ov-qa-tags span').allInnerTexts();
    expect(await tags('q2')).toEqual(['Installed']);
    expect(await tags('q3')).toEqual(['Newest']);
    expect(await panel(page).locator('.ov-qa-now b').innerText()).toBe('1.6.0-qa2');

    await row(page, 'q2').locator('.ov-qa-row-head').click();
    await row(page, 'q2').getByText('This Mac is on it').waitFor();
    expect(await row(page, 'q2').locator('.ov-qa-size').innerText()).toBe('Installed on this Mac.');
    expect(await row(page, 'q2').getByRole('button', { name: 'Switch to this build' }).count()).toBe(0);
    await shot(page, 'qa-offline-pinned');
    await close();
  });

  it('a clipboard that refuses shows the whole build info to copy by hand', async () => {
    const refuse = `Object.defineProperty(navigator.clipboard, 'writeText', { value: () => Promise.reject(new Error('no')) });`;
    const { page, close } = await home(gameView(), {}, OPEN, refuse);
    await panel(page).getByRole('button', { name: 'Copy build info' }).click();
    const toast = page.locator('.ov-toast', { hasText: 'Couldn’t copy' });
    expect((await toast.locator('span').innerText()).split('\n')).toEqual([
      'Orvel build info',
      'Build: Spring (1.4.0)',
      'Build id: b14',
      'Channel: Live',
      'System: macOS',
      'Launcher: 0.1.20',
      'Time: 3/1/2026, 10:00:00 AM',
    ]);
    await close();
  });

  it('tools: the QA board opens only when linked, Logs opens the folder and its failure stays quiet', async () => {
    const { page, bridge, close } = await home(
      qaGame(ready, { links: { qaBoard: 'https://qa.example.org/board' } }),
      { open_logs_folder: { error: 'no Finder' } },
      OPEN,
    );
    await panel(page).getByRole('button', { name: 'QA board' }).click();
    await panel(page).getByRole('button', { name: 'Logs' }).click();
    await expect.poll(() => bridge.count('open_logs_folder'), poll).toBe(1);
    expect(await argsOf(bridge, 'open_url')).toEqual([{ url: 'https://qa.example.org/board' }]);
    await bridge.emit('game-changed', qaGame(ready, { links: {} }));
    await expect.poll(() => panel(page).getByRole('button', { name: 'QA board' }).count(), poll).toBe(0);
    expect(await toastTitles(page)).toEqual([]);
    await close();
  });
});

describe('newer QA build', () => {
  it('the notice shows while the panel is closed; "Later" puts off that build only', async () => {
    const { page, bridge, close } = await home(qaGame(ready, { qaNewer: fireflies }));
    const card = notice(page);
    await card.waitFor();
    expect((await card.innerText()).split('\n').filter(Boolean)).toEqual([
      'NEW QA BUILD',
      'Fireflies',
      '1.6.0-qa4 · Feb 28, 3:30 PM',
      'This Mac stays on Lanterns until you switch. Only what changed is downloaded.',
      'Switch now',
      'See notes',
      'Later',
    ]);
    expect(await card.getAttribute('aria-live')).toBe('polite');
    expect(await tab(page).getAttribute('title')).toBe('New QA build: Fireflies');
    expect(await tab(page).getAttribute('class')).toBe('ov-qa-tab has-new');
    expect(await tab(page).locator('.ov-qa-tab-dot').count()).toBe(1);
    await shot(page, 'qa-notice');

    // Centred on the tab's height, 36 px below the middle of the window.
    const middle = async (selector: string) =>
      page.locator(selector).evaluate((e) => {
        const r = e.getBoundingClientRect();
        return Math.round(r.top + r.height / 2);
      });
    expect([await middle('.ov-qa-tab'), await middle('.ov-qa-notice')]).toEqual([396, 396]);

    await tab(page).click();
    await card.waitFor({ state: 'detached' });
    await panel(page).locator('.ov-qa-newer').getByText('New QA build: Fireflies').waitFor();
    await tab(page).click();
    await card.waitFor();

    await card.getByRole('button', { name: 'Later' }).click();
    await card.waitFor({ state: 'detached' });
    const sent = await keptChoices(page, bridge, 3);
    expect(sent).toEqual([{ qaPanelOpen: true }, { qaPanelOpen: false }, { qaNoticeLater: 'q4' }]);
    expect(await webStorage(page)).toBe(0);
    await close();

    // Started again on the back end that kept the choice.
    const again = await home(qaGame(ready, { qaNewer: fireflies }), {}, Object.assign({}, ...sent));
    expect(await notice(again.page).count()).toBe(0);
    expect(await tab(again.page).getAttribute('class')).toBe('ov-qa-tab has-new');

    await again.bridge.emit('game-changed', qaGame(ready, { qaNewer: { ...fireflies, buildId: 'q5', title: '', version: '1.6.0-qa5' } }));
    await notice(again.page).locator('.ov-qa-notice-title', { hasText: '1.6.0-qa5' }).waitFor();
    await again.bridge.emit('game-changed', gameView(ready, { qaNewer: fireflies }));
    await notice(again.page).waitFor({ state: 'detached' });
    expect(await tab(again.page).getAttribute('class')).toBe('ov-qa-tab');
    await again.close();
  });

  it('"See notes" opens the panel on that build; "Switch now" picks it', async () => {
    const newest = [build(4, 'Fireflies', 'Night bugs.', { newest: true }), ...builds];
    const { page, bridge, close } = await home(qaGame(ready, { qaNewer: fireflies }), {
      qa_builds: { value: newest },
      set_pinned_build: { value: qaGame(ready, { pinnedBuild: 'q4' }) },
    });
    await notice(page).getByRole('button', { name: 'See notes' }).click();
    await row(page, 'q4').getByText('Night bugs.').waitFor();
    expect(await argsOf(bridge, 'qa_switch_estimate')).toEqual([{ gameId: 'city', buildId: 'q4' }]);
    await panel(page).getByRole('button', { name: 'Close QA tools' }).click();
    await notice(page).getByRole('button', { name: 'Switch now' }).click();
    await page.locator('.ov-toast', { hasText: 'Fireflies is ready' }).waitFor();
    expect(await argsOf(bridge, 'set_pinned_build')).toEqual([{ gameId: 'city', buildId: 'q4' }]);
    await close();
  });

  it.each<[string, GameState, string]>([
    ['the game runs', { kind: 'playing', startedAt: '2026-03-01T09:00:00Z' }, 'Close the game first.'],
    ['a download works', { kind: 'working', job: 'update', progress: null }, 'Wait for the current download (or cancel it) first.'],
    ['a download is paused', { kind: 'paused', job: 'update', progress: null }, 'Wait for the current download (or cancel it) first.'],
  ])('while %s every switch is disabled and the reason shows', async (_name, state, reason) => {
    const { page, close } = await home(qaGame(state, { qaNewer: fireflies }));
    await notice(page).getByText(reason).waitFor();
    expect(await notice(page).getByRole('button', { name: 'Switch now' }).isDisabled()).toBe(true);
    await tab(page).click();
    const p = panel(page);
    await row(page, 'q1').locator('.ov-qa-row-head').click();
    await row(page, 'q1').getByText(reason).waitFor();
    // The stub answers the estimate with nothing at all: shown as an estimate that failed.
    expect(await row(page, 'q1').locator('.ov-qa-size').innerText()).toBe('Couldn’t work out the download size.');
    for (const button of [
      row(page, 'q1').getByRole('button', { name: 'Switch to this build' }),
      p.locator('.ov-qa-newer').getByRole('button', { name: 'Switch' }),
      p.getByRole('button', { name: 'Live', exact: true }),
      p.getByRole('button', { name: 'QA', exact: true }),
    ])
      expect(await button.isDisabled()).toBe(true);
    await close();
  });

  it('a switch the back end is still checking shows, holds every switch and can be cancelled', async () => {
    // As a page loaded while the switch checks sees it: from the view alone.
    const { page, bridge, close } = await home(qaGame(ready, { qaNewer: fireflies, switching: 'live' }), {}, OPEN);
    const p = panel(page);
    const line = p.locator('.ov-qa-switching');
    expect(await line.locator('span').innerText()).toBe('Checking the Live channel…');
    const switches = [
      p.locator('.ov-qa-newer').getByRole('button', { name: 'Switch' }),
      p.getByRole('button', { name: 'Live', exact: true }),
      p.getByRole('button', { name: 'QA', exact: true }),
    ];
    for (const button of switches) expect(await button.isDisabled()).toBe(true);
    await shot(page, 'qa-switch-checking');

    await line.getByRole('button', { name: 'Cancel' }).click();
    await page.waitForFunction(() =>
      (window as unknown as { __stub: StubControl }).__stub.calls.some((c) => c.cmd === 'cancel_channel_switch'),
    );
    expect(await argsOf(bridge, 'cancel_channel_switch')).toEqual([{ gameId: 'city' }]);
    await bridge.emit('game-changed', qaGame(ready, { qaNewer: fireflies, seq: 1 }));
    await line.waitFor({ state: 'detached' });
    for (const button of switches) expect(await button.isDisabled()).toBe(false);
    await close();
  });
});

describe('Check now', () => {
  it.each<[string, GameView, string, string]>([
    ['a newer build', qaGame(ready, { qaNewer: { ...fireflies, title: '' } }), 'New QA build', '1.6.0-qa4 is up. Switch to it here when you’re ready.'],
    ['nothing new on QA', qaGame(), 'No new QA build', 'You have the newest QA build list.'],
    ['nothing new on live', gameView(), 'Checked', 'Nothing new on Live.'],
  ])('%s', async (_name, answer, title, body) => {
    const { page, bridge, close } = await home(qaGame(), {}, OPEN);
    await row(page, 'q1').waitFor();
    await bridge.answer('refresh_game', { pending: true });
    const check = panel(page).locator('.ov-qa-check');
    await check.click();
    await expect.poll(() => check.innerText(), poll).toBe('Checking…');
    expect(await check.isDisabled()).toBe(true);
    await bridge.settle('refresh_game', { value: answer });
    await page.locator('.ov-toast', { hasText: title }).getByText(body).waitFor();
    expect(await panel(page).locator('.ov-qa-head .ov-qa-text').innerText()).toBe('QA tools\nchecked 10:00 AM');
    expect(await check.innerText()).toBe('Check now');
    await expect.poll(() => bridge.count('qa_builds'), poll).toBe(2);
    await close();
  });

  it.each<[string, GameState, string]>([
    ['the server out of reach', { kind: 'offline', installedVersion: '1.6.0-qa2' }, 'Can’t reach the download server.'],
    ['an error', serverError, serverError.message],
  ])('a check the back end could not make is a failed check, in one toast: %s', async (_name, state, reason) => {
    const { page, bridge, close } = await home(qaGame(), {}, OPEN);
    await row(page, 'q1').waitFor();
    const failed = qaGame(state);
    await bridge.answer('refresh_game', { pending: true });
    await panel(page).locator('.ov-qa-check').click();
    await bridge.emit('game-changed', failed);
    await bridge.settle('refresh_game', { value: failed });
    const toast = page.locator('.ov-toast', { hasText: 'Couldn’t check' });
    expect(await toast.locator('span').innerText()).toBe(reason);
    expect(await settledToasts(page, bridge)).toEqual(['Couldn’t check']);
    expect(await panel(page).locator('.ov-qa-head .ov-qa-text').innerText()).toBe('QA tools');
    expect(await bridge.count('qa_builds')).toBe(1);
    await shot(page, `qa-check-failed-${state.kind}`);
    await close();
  });

  it('a failed check says so and changes nothing else', async () => {
    const { page, bridge, close } = await home(qaGame(), {}, OPEN);
    await row(page, 'q1').waitFor();
    await bridge.answer('refresh_game', { error: 'Download failed' });
    await panel(page).locator('.ov-qa-check').click();
    await page.locator('.ov-toast', { hasText: 'Couldn’t check' }).getByText('Something didn’t work', { exact: false }).waitFor();
    expect(await panel(page).locator('.ov-qa-head .ov-qa-text').innerText()).toBe('QA tools');
    expect(await bridge.count('qa_builds')).toBe(1);
    await close();
  });
});

describe('game errors while a QA command runs', () => {
  const town = (state: GameState) => gameView(state, { id: 'town', name: 'Orvel Town' });

  it.each<[string, string, (page: Page) => Locator, GameView, string]>([
    ['a channel switch', 'set_channel', (page) => panel(page).getByRole('button', { name: 'Live', exact: true }), gameView(), 'the live build is ready'],
    ['a pin', 'set_pinned_build', (page) => panel(page).locator('.ov-qa-newer').getByRole('button', { name: 'Switch' }), qaGame(ready, { pinnedBuild: 'q4' }), 'Fireflies is ready'],
    ['a check', 'refresh_game', (page) => panel(page).locator('.ov-qa-check'), qaGame(), 'No new QA build'],
  ])('another game’s error during %s is told at once', async (_name, cmd, start, answer, told) => {
    const shown = qaGame(ready, { qaNewer: fireflies });
    const { page, bridge, close } = await home(shown, { bootstrap: { value: bootstrap({ games: [shown, town(ready)] }, shown) } }, OPEN);
    await row(page, 'q1').waitFor();
    await bridge.answer(cmd, { pending: true });
    await start(page).click();
    await expect.poll(() => pending(page, cmd), poll).toBe(1);
    await bridge.emit('game-changed', town(serverError));
    await expect.poll(() => toastTitles(page), poll).toEqual(['Something went wrong']);
    expect(await page.locator('.ov-toast span').innerText()).toBe(serverError.message);
    await bridge.settle(cmd, { value: answer });
    expect(await settledToasts(page, bridge)).toEqual(['Something went wrong', told]);
    await close();
  });

  const switching = 'Switching to the QA build';
  it.each<[string, boolean, string[]]>([
    ['before', true, ['Something went wrong', switching]],
    ['after', false, [switching, 'Something went wrong']],
  ])('an update that fails as soon as a switch starts it is told once, its failure heard %s the start is answered', async (_name, failureFirst, told) => {
    const { page, bridge, close } = await home(gameView(), { set_channel: { value: qaGame(behind) }, start_update: { pending: true } }, OPEN);
    const fail = async () => {
      await bridge.emit('game-changed', qaGame({ kind: 'working', job: 'update', progress: null }));
      await bridge.emit('game-changed', qaGame(serverError));
    };
    await panel(page).getByRole('button', { name: 'QA', exact: true }).click();
    await expect.poll(() => pending(page, 'start_update'), poll).toBe(1);
    if (failureFirst) await fail();
    await expect.poll(() => toastTitles(page), poll).toEqual(failureFirst ? ['Something went wrong'] : []);
    await bridge.settle('start_update', { value: null });
    await page.locator('.ov-toast', { hasText: switching }).waitFor();
    if (!failureFirst) await fail();
    await expect.poll(() => toastTitles(page), poll).toEqual(told);
    expect(await settledToasts(page, bridge)).toEqual(told);
    expect(await page.locator('.ov-toast', { hasText: 'Something went wrong' }).locator('span').innerText()).toBe(serverError.message);
    await close();
  });
});

describe('the QA tools at the smallest window and at a large one', () => {
  it.each([
    { width: 1024, height: 640 },
    { width: 1600, height: 1000 },
  ])('at $width × $height: a refused switch, one that stands offline, a failed check, an installed row', async (viewport) => {
    const { page, bridge, close } = await openPage(
      env,
      scenario({ qa_builds: { error: 'Download failed: the server did not answer.' }, set_channel: { error: 'This game is not available on this channel yet.' } }),
      { kept: OPEN, context: { viewport } },
    );
    const p = panel(page);
    await p.waitFor();
    const look = (state: string) => shot(page, `qa-${viewport.width}x${viewport.height}-${state}`);
    const dismissAll = async () => {
      for (const button of await page.locator('.ov-toast-close').all()) await button.click();
      await page.locator('.ov-toast').first().waitFor({ state: 'detached' });
    };

    await p.getByRole('button', { name: 'QA', exact: true }).click();
    await page.locator('.ov-toast', { hasText: 'Couldn’t switch' }).getByText('This game is not available on this channel yet.').waitFor();
    expect(await p.locator('.ov-qa-chan').innerText()).toBe('LIVE');
    await look('switch-refused');
    await dismissAll();

    const offline = gameView({ kind: 'offline', installedVersion: '1.4.0' }, { channel: 'qa' });
    await bridge.answer('set_channel', { value: offline });
    await p.getByRole('button', { name: 'QA', exact: true }).click();
    await bridge.emit('game-changed', offline);
    await page.locator('.ov-toast', { hasText: 'Switched to the QA build' }).waitFor();
    await p.getByText('Couldn’t load the QA builds.').waitFor();
    await page.getByRole('button', { name: 'Retry now' }).waitFor();
    await look('switch-stands-offline');
    await dismissAll();

    await bridge.answer('refresh_game', { value: offline });
    await p.locator('.ov-qa-check').click();
    await page.locator('.ov-toast', { hasText: 'Couldn’t check' }).getByText('Can’t reach the download server.').waitFor();
    await look('check-failed');
    await dismissAll();

    await bridge.answer('qa_builds', { value: builds });
    await bridge.emit('game-changed', qaGame(ready, { pinnedBuild: 'q2' }));
    await row(page, 'q2').locator('.ov-qa-row-head').click();
    await row(page, 'q2').getByText('This Mac is on it').waitFor();
    expect(await row(page, 'q2').locator('.ov-qa-size').innerText()).toBe('Installed on this Mac.');
    await look('row-installed');
    await close();
  });
});
