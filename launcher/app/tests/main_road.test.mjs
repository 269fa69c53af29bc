// The road a new player takes, in the real launcher: first start, the set-up wizard and a folder
// (typed, then through the real folder dialog), an install that is paused and resumed mid-way
// from a throttled loopback mirror, Play and the game's exit, an update to a newer build, and a
// damaged file put right by "Verify & repair". Every step leaves a screenshot.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { before, test } from 'node:test';

import {
  artifactsDir, clickOn, EVENT_TIMEOUT_MS, findFile, pasteInto, publishBuild, publishDemo,
  recordTexts, serveDemo, startDesktop, startLauncher, STEP_TIMEOUT_MS, tempDir, useVirtualDisplay,
} from './harness.mjs';

before(useVirtualDisplay);

const MiB = 1024 * 1024;
// Big enough, and incompressible, that the download takes several seconds at the limit below.
const WORLD_BYTES = 6 * MiB;
const LIMIT_KIBPS = 256;
const wait = { timeout: STEP_TIMEOUT_MS, polling: 100 };

const worldFile = (demo) => path.join(demo.source, 'DemoGame.app', 'Contents', 'Resources',
  'world.bin');


// The page's own view of things, read from the elements a player sees.
const actionKind = (page) => page.$eval('.ov-action', (e) => e.dataset.kind).catch(() => null);
const waitForAction = (page, kind) =>
  page.waitForFunction((k) => document.querySelector(`.ov-action[data-kind="${k}"]`), wait, kind);
// Clicks (as the page's own click, wherever the element is) the `selector` element whose text
// begins with `text`, once there is one.
async function clickStartingWith(page, selector, text) {
  const handle = await page.waitForFunction((s, t) => [...document.querySelectorAll(s)]
    .find((e) => e.textContent.trim().startsWith(t)), wait, selector, text);
  await handle.evaluate((e) => e.click());
}

async function typeInto(page, selector, text) {
  await page.click(selector, { clickCount: 3 });
  await page.keyboard.press('Backspace');
  await page.type(selector, text);
}

// Answers the folder dialog titled `title` as a player would: types the folder `folder` (a full
// path, or one relative to the folder the dialog shows) into its name field and presses Return.
// The trailing slash leaves the name completer nothing to offer (the folder is empty), so Return
// goes to the dialog, not to the completer's list.
function answerFolderDialog(title, folder) {
  const xdotool = (...args) => {
    const result = spawnSync('xdotool', args, { encoding: 'utf8', timeout: EVENT_TIMEOUT_MS });
    assert.equal(result.status, 0, `xdotool ${args.join(' ')}: ${result.stderr}`);
    return result.stdout.trim();
  };
  const id = xdotool('search', '--sync', '--onlyvisible', '--name', `^${title}$`).split('\n')[0];
  xdotool('windowactivate', '--sync', id);
  xdotool('type', '--delay', '20', `${folder}/`);
  xdotool('key', 'Return');
}

test('first start to play, update and repair', async (t) => {
  const dir = tempDir('orvel-road-');
  const demo = publishDemo(dir);
  // The build a new player gets: the demo game and a world file of its own.
  fs.mkdirSync(path.dirname(worldFile(demo)), { recursive: true });
  fs.writeFileSync(worldFile(demo), crypto.randomBytes(WORLD_BYTES));
  publishBuild(demo, { buildId: 'demo-2', version: '1.1.0' });

  const mirror = await serveDemo(t, demo);
  t.after(() => fs.writeFileSync(path.join(artifactsDir(), 'road-mirror.txt'),
    `${mirror.requests.join('\n')}\n`));

  const stopDesktop = await startDesktop();
  t.after(stopDesktop);
  const gameLog = path.join(dir, 'game-ran.txt');
  const app = await startLauncher({ config: demo.config, name: 'road',
    env: { ORVEL_DEMO_GAME_LOG: gameLog } });
  t.after(() => app.kill());
  const main = await app.page('index.html');

  // First start: the wizard's welcome.
  await main.waitForSelector('.ov-setup', wait).catch(async (failure) => {
    await app.screenshot(main, 'road-00-no-wizard');
    throw failure;
  });
  assert.equal(await main.$eval('.ov-setup-count', (e) => e.textContent), 'Step 1 of 3');
  await app.screenshot(main, 'road-01-welcome');
  await clickOn(main, '.ov-setup-foot .ov-primary');

  // A typed folder with a space is refused by the back end's check.
  const field = 'input[aria-label="Install folder"]';
  await main.waitForFunction((s) => document.querySelector(s)?.value !== '', wait, field);
  await typeInto(main, field, path.join(app.home, 'My Games'));
  await main.waitForFunction(() =>
    document.querySelector('.ov-warn')?.textContent.startsWith('Pick a folder without spaces'), wait);
  assert.equal(await main.$eval('.ov-setup-foot .ov-primary', (e) => e.getAttribute('aria-disabled')),
    'true');
  await app.screenshot(main, 'road-02-folder-refused');

  // A folder the launcher cannot write to is refused in the system's own words, and those use
  // the same apostrophe as the page's.
  await pasteInto(main, field, '/proc/orvel');
  await main.waitForFunction(() =>
    document.querySelector('.ov-warn')?.textContent.startsWith('We can’t install here'), wait);
  const refusal = await main.$eval('.ov-warn', (e) => e.textContent);
  assert.ok(refusal.includes('The launcher can’t write to this folder.'), refusal);
  assert.ok(!refusal.includes("'"), `a straight apostrophe in: ${refusal}`);
  await app.screenshot(main, 'road-02-folder-unwritable');

  // The real folder dialog opens at the nearest existing folder above the one typed (once its
  // check has tidied away what it made), so the empty folder beside it is picked by its name
  // alone; the check then lets the player on.
  const games = path.join(app.home, 'Games', 'Orvel');
  fs.mkdirSync(games, { recursive: true });
  await pasteInto(main, field, path.join(app.home, 'Games', 'Elsewhere', 'Deeper'));
  await main.waitForFunction(() => /free on this drive$/.test(
    document.querySelector('.ov-setup-free')?.textContent ?? ''), wait);
  await clickOn(main, 'button', 'Choose…');
  answerFolderDialog('Choose an install folder', 'Orvel');
  await main.waitForFunction((s, v) => document.querySelector(s)?.value === v, wait, field, games);
  await main.waitForFunction(() => /free on this drive$/.test(
    document.querySelector('.ov-setup-free')?.textContent ?? ''), wait);
  await app.screenshot(main, 'road-03-folder-chosen');
  await clickOn(main, '.ov-setup-foot .ov-primary');

  // The download limit keeps the transfer going long enough to pause it half-way.
  const limited = await app.invoke(main, 'update_settings',
    { patch: { downloadLimitKbps: LIMIT_KIBPS } });
  assert.ok(limited.ok, limited.error);
  await clickStartingWith(main, '.ov-check', 'I agree');
  await main.waitForFunction(() =>
    [...document.querySelectorAll('.ov-check')].some((e) => e.textContent.startsWith('I agree')
      && e.getAttribute('aria-checked') === 'true'), wait);
  await app.screenshot(main, 'road-04-choices');
  const installed = await app.nextEvent(main, 'job-finished', "(f) => f.kind === 'install'", STEP_TIMEOUT_MS);
  await clickOn(main, '.ov-setup-foot .ov-primary');

  // Installing: pause once some of the world has arrived, and resume. A pause takes back the bytes
  // of the chunk still in flight (up to 1 MiB, on the one download worker this limit allows), so
  // it waits until more than that has arrived: the paused view then shows a share above 0.
  await main.waitForSelector('.ov-progress', wait);
  await main.waitForFunction(() => {
    const stats = document.querySelector('.ov-progress-pct')?.textContent ?? '';
    const pct = Number.parseInt(stats, 10);
    return document.querySelector('.ov-progress')?.dataset.phase === 'downloading' && pct >= 25;
  }, wait);
  await clickOn(main, '.ov-pbtn[aria-label="Pause"]');
  await waitForAction(main, 'resume');
  const pausedAt = await main.$eval('.ov-progress-pct', (e) => Number.parseInt(e.textContent, 10));
  assert.ok(pausedAt > 0 && pausedAt < 100, `paused at ${pausedAt}%`);
  const sentBeforeResume = mirror.sent;
  assert.ok(sentBeforeResume < WORLD_BYTES, `${sentBeforeResume} bytes before the pause`);
  await app.screenshot(main, 'road-05-paused');
  await clickOn(main, '.ov-pbtn.resume');
  await main.waitForFunction(() => document.querySelector('.ov-progress')?.dataset.phase
    === 'downloading' && document.querySelector('.ov-pbtn[aria-label="Pause"]'), wait);
  await app.screenshot(main, 'road-06-installing');
  assert.equal((await installed.next()).payload.gameId, demo.gameId);
  // Resuming fetched only what was missing.
  assert.ok(mirror.sent - sentBeforeResume < WORLD_BYTES,
    `${mirror.sent - sentBeforeResume} bytes after resuming`);
  await waitForAction(main, 'play');
  assert.equal(fs.readFileSync(findFile(games, 'world.bin')).equals(fs.readFileSync(worldFile(demo))),
    true);
  assert.equal(await main.$eval('.ov-version', (e) => e.textContent), 'Installed 1.1.0 · Up to date');
  await app.screenshot(main, 'road-07-installed');

  // Play: the game starts, runs and ends, and the page says how long it lasted.
  // The toasts shown are recorded as they come: one may time out before it is looked for.
  await recordTexts(main);
  const exited = await app.nextEvent(main, 'game-exited', undefined, STEP_TIMEOUT_MS);
  await clickOn(main, '.ov-action[data-kind="play"]');
  assert.equal((await exited.next()).payload.exitCode, 0);
  assert.match(fs.readFileSync(gameLog, 'utf8'), /^Orvel demo game ran at /);
  await main.waitForFunction(() => window.__orvelRecorded
    .some((text) => text.startsWith('The game closed')), wait);
  await waitForAction(main, 'play');
  await app.screenshot(main, 'road-08-game-exited');

  // A newer build: offered as an update and applied.
  const world = fs.readFileSync(worldFile(demo));
  crypto.randomFillSync(world, 0, MiB);
  fs.writeFileSync(worldFile(demo), world);
  publishBuild(demo, { buildId: 'demo-3', version: '1.2.0' });
  assert.ok((await app.invoke(main, 'refresh_game', { gameId: demo.gameId })).ok);
  await waitForAction(main, 'update');
  await app.screenshot(main, 'road-09-update-offered');
  const updated = await app.nextEvent(main, 'job-finished', "(f) => f.kind === 'update'", STEP_TIMEOUT_MS);
  await clickOn(main, '.ov-action[data-kind="update"]');
  await updated.next();
  await waitForAction(main, 'play');
  await main.waitForFunction(() =>
    document.querySelector('.ov-version')?.textContent === 'Installed 1.2.0 · Up to date', wait);
  const installedWorld = findFile(games, 'world.bin');
  assert.ok(fs.readFileSync(installedWorld).equals(world));
  await app.screenshot(main, 'road-10-updated');

  // A damaged file: "Verify & repair" puts it right.
  const damaged = fs.readFileSync(installedWorld);
  damaged.fill(0, 1000, 5000);
  fs.writeFileSync(installedWorld, damaged);
  const repaired = await app.nextEvent(main, 'job-finished', "(f) => f.kind === 'repair'", STEP_TIMEOUT_MS);
  await clickOn(main, 'button[aria-label="More options"]');
  await clickOn(main, '.ov-menu-item', 'Verify & repair files');
  await repaired.next();
  await waitForAction(main, 'play');
  assert.ok(fs.readFileSync(installedWorld).equals(world));
  await app.screenshot(main, 'road-11-repaired');

  assert.equal(await actionKind(main), 'play');
  assert.deepEqual(await app.quit(), { code: 0, signal: null });
});
