// Each load of a page is a lifetime of its own: the page before a reload may still call as it
// goes, and its answers never reach the page after it; a navigation the shell refuses is no new
// load, and the page that stays keeps its calls and its listeners.
import assert from 'node:assert/strict';
import { before, test } from 'node:test';

import {
  EVENT_TIMEOUT_MS, HOLDS, NO_HOLDS, publishDemo, startLauncher, tempDir, useVirtualDisplay,
  waitFor,
} from './harness.mjs';

before(useVirtualDisplay);

const CALLS = 200;
const RELOADS = 3;

// What the page's own channel says when a message meant for the page before it arrives.
const STRAY_MESSAGE = /Unhandled signal|execCallbacks/;

// Starts a check of each of `folders` from `page`; the answers gather in window[key], each as
// { ok, path } (the folder the answer is about) or { ok: false, error }.
function checkFrom(page, key, gameId, folders) {
  return page.evaluate((k, id, paths) => {
    const bridge = window.__ORVEL_BRIDGE__;
    window[k] = Promise.all(paths.map((p) => bridge.invoke('check_install_dir', { gameId: id, path: p })
      .then((check) => ({ ok: true, path: check.path }), (error) => ({ ok: false, error: String(error) }))));
  }, key, gameId, folders);
}

test('the page before a reload calls as it goes, and none of its answers reaches the next page',
  { skip: !HOLDS && NO_HOLDS }, async (t) => {
    const demo = publishDemo(tempDir());
    const app = await startLauncher({ config: demo.config, name: 'reloads' });
    t.after(() => app.kill());
    const main = await app.page('index.html');

    for (let round = 1; round <= RELOADS; round++) {
      // The old page checks a held folder every few milliseconds and as it goes; every one of
      // those checks is still unanswered when the next page has its own in flight.
      const old = app.holdFolder(`old-${round}`);
      await main.evaluate((id, folder) => {
        const bridge = window.__ORVEL_BRIDGE__;
        const check = () => bridge.invoke('check_install_dir', { gameId: id, path: folder })
          .catch(() => undefined);
        setInterval(check, 20);
        window.addEventListener('pagehide', () => {
          for (let i = 0; i < 20; i++) check();
        });
        check();
      }, demo.gameId, old.path);
      await main.reload();
      await app.page('index.html');

      const folders = Array.from({ length: CALLS }, (_, i) => app.holdFolder(`new-${round}-${i}`));
      await checkFrom(main, '__orvelChecks', demo.gameId, folders.map((f) => f.path));
      // The old page's answers go out first, while every call of the new page waits for its own.
      old.release();
      await waitFor('the old page\'s checks to end', () => old.gone());
      for (const folder of folders) folder.release();
      const answers = await main.evaluate(() => window.__orvelChecks);
      const wrong = answers.map((a, i) => [a, folders[i].path])
        .filter(([a, wanted]) => !a.ok || a.path !== wanted);
      assert.deepEqual(wrong, [], `round ${round}: answers not the call's own`);
    }

    const strays = app.log().split('\n').filter((line) => STRAY_MESSAGE.test(line));
    assert.deepEqual(strays, []);
    assert.deepEqual(await app.quit(), { code: 0, signal: null });
  });

test('a navigation the shell refuses leaves the page its call in flight and its listener',
  { skip: !HOLDS && NO_HOLDS }, async (t) => {
    const demo = publishDemo(tempDir());
    const app = await startLauncher({ config: demo.config, name: 'refused' });
    t.after(() => app.kill());
    const main = await app.page('index.html');

    const changed = await app.nextEvent(main, 'game-changed');
    const held = app.holdFolder('in-flight');
    await checkFrom(main, '__orvelHeld', demo.gameId, [held.path]);
    await main.evaluate(() => {
      window.__orvelStayed = true;
      window.location.href = 'https://example.com/';
    });
    await waitFor('the refusal', () =>
      app.log().includes('stayed on its page instead of loading https://example.com/'));

    held.release();
    const answered = await main.waitForFunction(async () => (await Promise.race([
      window.__orvelHeld, new Promise((resolve) => { setTimeout(resolve, 0, null); })])),
    { timeout: EVENT_TIMEOUT_MS, polling: 100 });
    assert.deepEqual(await answered.jsonValue(), [{ ok: true, path: held.path }]);
    assert.ok((await app.invoke(main, 'refresh_game', { gameId: demo.gameId })).ok);
    assert.equal((await changed.next()).payload.id, demo.gameId);
    assert.equal(await main.evaluate(() => window.__orvelStayed), true);
    assert.deepEqual(await app.quit(), { code: 0, signal: null });
  });
