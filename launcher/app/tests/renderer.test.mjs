// A window outlives the renderer process of its page. The kernel's out-of-memory killer takes
// renderers first; here SIGKILL plays its part, sent to the renderer the launcher logged for the
// window, among its own processes. The page comes back with a bridge that answers and shows what
// the back end did meanwhile; a page that keeps dying gives way to a plain message in the main
// window, or takes the pet away.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { before, test } from 'node:test';

import {
  killRenderer, pageBack, publishBuild, publishDemo, screenshotDisplay, serveDemo, startLauncher,
  startOnDesktop, startSilentPeer, STEP_TIMEOUT_MS, tempDir, useVirtualDisplay, waitFor,
  windowNamed, windowShown, xdotool,
} from './harness.mjs';

before(useVirtualDisplay);

const wait = { timeout: STEP_TIMEOUT_MS, polling: 100 };
const RELOADING = /the renderer of the window (\S+) was killed \(exit code 9\); loading its page again/g;

const reloads = (app, window) => [...app.log().matchAll(RELOADING)].filter((m) => m[1] === window)
  .length;

// For each end of a renderer of `window` in the log, the renderer process the log named for the
// window last before it (null: none).
function namedBeforeEachEnd(app, window) {
  const named = new RegExp(`the page of the window ${window} runs in renderer process ([0-9]+)`);
  const ended = new RegExp(`the renderer of the window ${window} .*; loading its page again`);
  let last = null;
  const found = [];
  for (const line of app.log().split('\n')) {
    const name = named.exec(line);
    if (name) last = Number(name[1]);
    if (ended.test(line)) found.push(last);
  }
  return found;
}

test('the main page comes back after its renderer is killed, twice, while a job goes on',
  async (t) => {
    const demo = publishDemo(tempDir());
    const world = path.join(demo.source, 'DemoGame.app', 'Contents', 'Resources', 'world.bin');
    fs.mkdirSync(path.dirname(world), { recursive: true });
    fs.writeFileSync(world, crypto.randomBytes(1 << 20));
    publishBuild(demo, { buildId: 'demo-2', version: '1.1.0' });
    const mirror = await serveDemo(t, demo);

    const app = await startLauncher({ config: demo.config, name: 'renderer-job' });
    t.after(() => app.kill());
    let main = await app.page('index.html');
    assert.ok((await app.invoke(main, 'complete_setup', { startWithWindows: false })).ok);

    // An install that waits for its chunks until the end of the test.
    mirror.holdChunks();
    const chosen = await app.invoke(main, 'choose_install_dir',
      { gameId: demo.gameId, path: path.join(app.home, 'Games'), start: true });
    assert.ok(chosen.ok, chosen.error);
    await waitFor('the install fetching its chunks', () => mirror.held() > 0);

    for (let kill = 1; kill <= 2; kill++) {
      const killed = await killRenderer(app, 'main');
      main = await pageBack(app, 'index.html', 'main', killed, 'bootstrap');
      // The new page shows the install still under way.
      await main.waitForSelector('.ov-progress', wait);
      assert.equal(reloads(app, 'main'), kill);
    }
    await app.screenshot(main, 'renderer-job-back');

    // The job never noticed: it ends, and the page now shown hears of it and shows the game.
    const finished = await app.nextEvent(main, 'job-finished', '(f) => f.kind === "install"',
      STEP_TIMEOUT_MS);
    mirror.release();
    assert.equal((await finished.next()).payload.gameId, demo.gameId);
    await main.waitForSelector('.ov-action[data-kind="play"]', wait);

    // Quitting ends the renderers too, which is no reason to load anything again.
    assert.deepEqual(await app.quit(), { code: 0, signal: null });
    assert.equal(reloads(app, 'main'), 2);
    assert.doesNotMatch(app.log(), /times within a minute/);
  });

test('a main page that keeps dying gives way to a message whose buttons try again and quit',
  async (t) => {
    const { app, id } = await startOnDesktop(t, 'renderer-loop');

    // Three ends within a minute: the first two are reloaded, the third is not.
    let killed = null;
    for (let kill = 1; kill <= 3; kill++) {
      if (kill > 1) await app.renderer('main', killed);
      killed = await killRenderer(app, 'main');
    }
    await waitFor('the message', () => app.log().includes('the page of the window main keeps '
      + 'failing: its renderer was killed (exit code 9), 3 times within a minute; showing a '
      + 'message in its place'));
    assert.equal(reloads(app, 'main'), 2);
    screenshotDisplay('renderer-loop-message');

    // "Try again" has the keyboard's focus: the page comes back.
    xdotool('windowactivate', '--sync', id);
    xdotool('key', 'Return');
    await pageBack(app, 'index.html', 'main', killed, 'bootstrap');
    assert.equal(reloads(app, 'main'), 2);

    // Still within the minute, the next end brings the message back; "Quit" ends the launcher.
    killed = await killRenderer(app, 'main');
    await waitFor('the message again', () =>
      app.log().includes('4 times within a minute; showing a message in its place'));
    app.disconnect();
    xdotool('windowactivate', '--sync', id);
    xdotool('key', 'Tab', 'Return');
    assert.deepEqual(await app.waitForExit(), { code: 0, signal: null });
    assert.equal(reloads(app, 'main'), 2);
  });

test('the pet comes back after its renderer is killed, and goes when it keeps dying',
  async (t) => {
    const { app, main } = await startOnDesktop(t, 'renderer-pet');
    let pet = await app.page('pet.html');
    await windowNamed('Orvel');

    for (let kill = 1; kill <= 2; kill++) {
      const killed = await killRenderer(app, 'pet');
      pet = await pageBack(app, 'pet.html', 'pet', killed, 'pet_dragging', { on: false });
      assert.equal(reloads(app, 'pet'), kill);
    }
    await windowNamed('Orvel');

    await killRenderer(app, 'pet');
    await waitFor('the pet gone', () => app.log().includes('the Orvel pet is hidden: the page of '
      + 'its window keeps failing: its renderer was killed (exit code 9), 3 times within a minute')
      && !windowShown('Orvel'));
    assert.equal(reloads(app, 'pet'), 2);
    // The main window and its page are untouched.
    assert.ok((await app.invoke(main, 'bootstrap')).ok);
    assert.equal(reloads(app, 'main'), 0);
    assert.deepEqual(await app.quit(), { code: 0, signal: null });
  });

test('a renderer that ends before its page has loaded was named before it ended', async (t) => {
  const demo = publishDemo(tempDir());
  const peer = await startSilentPeer();
  t.after(peer.close);
  const app = await startLauncher({ config: demo.config, name: 'renderer-early' });
  t.after(() => app.kill());
  const main = await app.page('index.html');

  // From now on every document of the page shows an image from a peer that never answers, so its
  // load never finishes while that peer is there.
  await main.evaluateOnNewDocument((url) => {
    document.addEventListener('DOMContentLoaded', () => {
      const image = document.createElement('img');
      image.src = url;
      document.body.append(image);
    });
  }, `${peer.url}never.png`);
  const first = await killRenderer(app, 'main');
  // The next renderer is named while its page loads, and ends before the page has loaded.
  const second = await app.renderer('main', first);
  await waitFor('the page to ask for the image', () => peer.connections() > 0);
  process.kill(second, 'SIGKILL');
  await waitFor('the second end', () => reloads(app, 'main') === 2);
  assert.deepEqual(namedBeforeEachEnd(app, 'main'), [first, second]);

  // Without the peer the image fails, and the page loads.
  await peer.close();
  await pageBack(app, 'index.html', 'main', second, 'bootstrap');
  assert.deepEqual(await app.quit(), { code: 0, signal: null });
});
