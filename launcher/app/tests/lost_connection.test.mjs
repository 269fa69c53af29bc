// A player's connection goes while the game downloads, in the real launcher: the download waits
// for it with its progress kept, says so on the home screen, can be paused and resumed while it
// waits, and ends installed by itself once the mirror is back, with no click.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { before, test } from 'node:test';

import {
  clickOn, findFile, publishBuild, publishDemo, serveDemo, startLauncher, STEP_TIMEOUT_MS, tempDir,
  useVirtualDisplay, waitForText,
} from './harness.mjs';

before(useVirtualDisplay);

const MiB = 1024 * 1024;
// Incompressible and big enough that the download is under way for several seconds at the limit.
const WORLD_BYTES = 6 * MiB;
const LIMIT_KIBPS = 256;
const wait = { timeout: STEP_TIMEOUT_MS, polling: 100 };

const waitForAction = (page, kind) =>
  page.waitForFunction((k) => document.querySelector(`.ov-action[data-kind="${k}"]`), wait, kind);
const percentShown = (page) =>
  page.$eval('.ov-progress-pct', (e) => Number.parseInt(e.textContent, 10));


// Every percentage the job panel shows from now on, each change in order.
async function recordPercents(page) {
  await page.evaluate(() => {
    window.__orvelPercents = [];
    new MutationObserver(() => {
      const text = document.querySelector('.ov-progress-pct')?.textContent;
      if (!text) return;
      const shown = window.__orvelPercents;
      const pct = Number.parseInt(text, 10);
      if (shown[shown.length - 1] !== pct) shown.push(pct);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
}

test('a download rides out a lost connection and ends installed by itself', async (t) => {
  const dir = tempDir('orvel-offline-');
  const demo = publishDemo(dir);
  const world = path.join(demo.source, 'DemoGame.app', 'Contents', 'Resources', 'world.bin');
  fs.mkdirSync(path.dirname(world), { recursive: true });
  fs.writeFileSync(world, crypto.randomBytes(WORLD_BYTES));
  publishBuild(demo, { buildId: 'demo-2', version: '1.1.0' });

  const mirror = await serveDemo(t, demo);

  const app = await startLauncher({ config: demo.config, name: 'offline' });
  t.after(() => app.kill());
  const main = await app.page('index.html');
  assert.ok((await app.invoke(main, 'complete_setup', { startWithWindows: false })).ok);
  const limited = await app.invoke(main, 'update_settings',
    { patch: { downloadLimitKbps: LIMIT_KIBPS } });
  assert.ok(limited.ok, limited.error);
  await main.reload();
  await main.waitForSelector('.ov-action', wait);
  await recordPercents(main);

  const installDir = path.join(app.home, 'Games');
  const chosen = await app.invoke(main, 'choose_install_dir',
    { gameId: demo.gameId, path: installDir, start: true });
  assert.ok(chosen.ok, chosen.error);
  await main.waitForFunction(() => document.querySelector('.ov-progress')?.dataset.phase
    === 'downloading' && Number.parseInt(document.querySelector('.ov-progress-pct')?.textContent
    ?? '', 10) >= 20, wait);

  // The mirror goes: the job waits for it, as a player expects, and says so everywhere.
  mirror.goAway();
  await waitForAction(main, 'waiting');
  const waitedAt = await percentShown(main);
  assert.ok(waitedAt >= 20 && waitedAt < 100, `waiting at ${waitedAt}%`);
  assert.equal(await main.$eval('.ov-status', (e) => e.textContent.trim()), 'Offline');
  await waitForText(main, '.ov-banner', 'Retrying in');
  await waitForText(main, '.ov-progress-phase', 'Waiting for connection');
  assert.equal(await main.$$eval('.ov-toast', (list) => list.length), 0,
    'a lost connection is no error to show');
  await app.screenshot(main, 'offline-01-waiting');

  // Paused while it waits, it stays where it stood, still offline; resumed, it waits again.
  await clickOn(main, '.ov-pbtn[aria-label="Pause"]');
  await waitForAction(main, 'resume');
  assert.equal(await percentShown(main), waitedAt);
  assert.equal(await main.$eval('.ov-status', (e) => e.textContent.trim()), 'Offline');
  await app.screenshot(main, 'offline-02-paused');
  await clickOn(main, '.ov-pbtn.resume');
  await waitForAction(main, 'waiting');

  // Back: the job goes on by itself and ends installed.
  const installed = await app.nextEvent(main, 'job-finished', "(f) => f.kind === 'install'",
    STEP_TIMEOUT_MS);
  mirror.comeBack();
  assert.equal((await installed.next()).payload.gameId, demo.gameId);
  await waitForAction(main, 'play');
  assert.equal(await main.$eval('.ov-status', (e) => e.textContent.trim()), 'Servers online');
  await app.screenshot(main, 'offline-03-installed');

  const shown = await main.evaluate(() => window.__orvelPercents);
  for (let i = 1; i < shown.length; i += 1) {
    assert.ok(shown[i] >= shown[i - 1], `the progress went back: ${shown.join(' ')}`);
  }
  const installedWorld = findFile(installDir, 'world.bin');
  assert.ok(installedWorld, 'the install has its world.bin');
  assert.ok(fs.readFileSync(installedWorld).equals(fs.readFileSync(world)));
  assert.deepEqual(await app.quit(), { code: 0, signal: null });
});
