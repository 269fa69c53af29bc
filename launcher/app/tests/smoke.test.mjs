// The launcher as a user starts it: its windows show the packaged pages, the pages talk to the
// back end over the bridge, and the desktop knows its main window for the installed menu entry
// (ORVEL_CMAKE and ORVEL_BUILD_DIR: the cmake and the build that lay that entry out).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { before, test } from 'node:test';

import {
  EVENT_TIMEOUT_MS, publishDemo, screenshotDisplay, startDesktop, startLauncher, tempDir,
  useVirtualDisplay, windowNamed, xdotool,
} from './harness.mjs';

before(useVirtualDisplay);

test('the pages reach the back end over the bridge, and the pet window only its own commands',
  async (t) => {
    const demo = publishDemo(tempDir());
    const stopDesktop = await startDesktop();
    t.after(stopDesktop);
    const app = await startLauncher({ config: demo.config, name: 'smoke' });
    t.after(() => app.kill());

    const main = await app.page('index.html');
    // The page's own boot gets past its splash over the real bridge: bootstrap, the update
    // check (refused: this build has no update feed) and the first game's refresh.
    const booted = await main.waitForFunction(() => {
      const splash = document.querySelector('.ov-splash');
      if (!splash) return document.getElementById('root').childElementCount > 0 && 'shown';
      const stage = splash.dataset.stage;
      return ['failed', 'blocked', 'offline'].includes(stage) && `${stage}: ${splash.textContent}`;
    }, { timeout: EVENT_TIMEOUT_MS, polling: 100 });
    assert.equal(await booted.jsonValue(), 'shown');

    // bootstrap from the page names the demo game; a refresh of it reaches the page as
    // "game-changed" with its view.
    const changed = await app.nextEvent(main, 'game-changed',
      `(view) => view.id === '${demo.gameId}' && view.state.kind === 'notInstalled'`);
    const boot = await app.invoke(main, 'bootstrap');
    assert.ok(boot.ok, boot.error);
    assert.deepEqual(boot.value.games.map((g) => [g.id, g.name]), [[demo.gameId, demo.gameName]]);
    assert.equal(boot.value.blocker, null);
    assert.ok((await app.invoke(main, 'refresh_game', { gameId: demo.gameId })).ok);
    assert.equal((await changed.next()).payload.name, demo.gameName);

    // A command's answer comes back to the page that asked.
    const settings = await app.invoke(main, 'update_settings', { patch: { closeToTray: false } });
    assert.ok(settings.ok, settings.error);
    assert.equal(settings.value.closeToTray, false);
    assert.equal(settings.value.onGameStart, 'tray');

    // An event meant for one window reaches that window's page: widening the main window widens
    // the pet's strip, and the pet page hears of its new layout.
    const pet = await app.page('pet.html');
    const layout = await app.nextEvent(pet, 'pet:layout', '(layout) => layout.width > 1400');
    await main.evaluate(() => {
      window.__heard = [];
      const bridge = window.__ORVEL_BRIDGE__;
      const handler = bridge.transformCallback((m) => window.__heard.push(m), false);
      return bridge.invoke('event_listen', { event: 'pet:layout', handler });
    });
    xdotool('windowsize', await windowNamed('Orvel Launcher'), 1500, 800);
    assert.equal((await layout.next()).payload.height, 190);
    // Deliveries and answers keep their order: after this answer the main page would have heard.
    assert.ok((await app.invoke(main, 'pet_layout')).ok);
    assert.deepEqual(await main.evaluate(() => window.__heard), []);

    // The pet's page may use its own commands, but not act on games or the launcher.
    assert.deepEqual(await app.invoke(pet, 'pet_dragging', { on: false }), { ok: true, value: null });
    for (const [command, args] of [['start_install', { gameId: demo.gameId }], ['quit_app', {}],
      ['window_start_drag', {}]]) {
      const refused = await app.invoke(pet, command, args);
      assert.deepEqual(refused,
        { ok: false, error: `The window pet may not call the command ${command}.` });
    }

    // Unknown commands and bad arguments come back as the command layer's texts.
    assert.deepEqual(await app.invoke(main, 'no_such_command'),
      { ok: false, error: 'Command no_such_command not found' });

    // Each page's policy is the first element of its head.
    for (const page of [main, pet]) {
      const first = await page.evaluate(() => {
        const meta = document.head.firstElementChild;
        return [meta.tagName, meta.httpEquiv, meta.content];
      });
      assert.equal(first[0], 'META');
      assert.equal(first[1], 'Content-Security-Policy');
      assert.match(first[2], /^default-src 'self'; /);
    }

    // The desktop pairs the main window with the installed menu entry by the window's X11 class,
    // and the window carries the entry's icon at each installed size.
    const entry = installedDesktopEntry();
    const window = tool('xdotool', 'search', '--sync', '--onlyvisible', '--name',
      '^Orvel Launcher$').split('\n')[0];
    const wmClass = tool('xprop', '-id', window, 'WM_CLASS').match(/= "(.*)", "(.*)"$/);
    assert.ok(wmClass, 'the main window has no WM_CLASS');
    assert.equal(wmClass[2], entry.keys.StartupWMClass);
    // xprop reads only a property's first bytes unless told more: the big icons come last.
    const iconSizes = [...tool('xprop', '-len', '16777216', '-id', window, '_NET_WM_ICON')
      .matchAll(/Icon \(([0-9]+) x ([0-9]+)\)/g)].map((m) => `${m[1]}x${m[2]}`);
    assert.deepEqual(iconSizes.sort(), entry.iconSizes);

    await app.screenshot(main, 'smoke-main');
    screenshotDisplay('smoke-display');
    assert.deepEqual(await app.quit(), { code: 0, signal: null });
  });

test('a page loaded anew never hears the listeners of the page before it', async (t) => {
  const demo = publishDemo(tempDir());
  const app = await startLauncher({ config: demo.config, name: 'reload' });
  t.after(() => app.kill());
  const main = await app.page('index.html');

  const old = await main.evaluate(async () => {
    const bridge = window.__ORVEL_BRIDGE__;
    const handler = bridge.transformCallback(() => undefined, false);
    await bridge.invoke('event_listen', { event: 'game-changed', handler });
    return handler;
  });
  await main.reload();
  await app.page('index.html');
  // The new page numbers its callbacks apart from the old page's: however many it makes, none has
  // the old listener's number, and none may ever be called for it.
  const clash = await main.evaluate((n) => {
    window.__strayed = [];
    const bridge = window.__ORVEL_BRIDGE__;
    const made = Array.from({ length: 500 },
      () => bridge.transformCallback((m) => window.__strayed.push(m.event), false));
    return made.includes(n);
  }, old);
  assert.equal(clash, false);

  // A listener of the new page, registered after the old one, hears the event after it would.
  const changed = await app.nextEvent(main, 'game-changed');
  assert.ok((await app.invoke(main, 'refresh_game', { gameId: demo.gameId })).ok);
  await changed.next();
  assert.deepEqual(await main.evaluate(() => window.__strayed), []);
  assert.deepEqual(await app.quit(), { code: 0, signal: null });
});

test('the pages stay on the launcher\'s own origin and within their share of the log',
  async (t) => {
    const demo = publishDemo(tempDir());
    // With a compositing manager, so that the launcher makes its pet window too.
    const stopDesktop = await startDesktop();
    t.after(stopDesktop);
    const app = await startLauncher({ config: demo.config, name: 'origin' });
    t.after(() => app.kill());
    const main = await app.page('index.html');

    await main.evaluate(() => {
      window.__orvelStayed = true;
      window.open('https://example.com/popup');
      window.location.href = 'https://example.com/';
    });
    // The refusal is logged; the page that asked is still the one shown.
    await waitForLog(app, 'stayed on its page instead of loading https://example.com/');
    // Asked of each page itself: the driver's own idea of a page's address follows the engine's
    // navigation events, and a refused navigation can leave it with a placeholder for a while.
    assert.equal(await main.evaluate(() => window.__orvelStayed), true);
    assert.equal(await main.evaluate(() => location.href), 'orvel://localhost/index.html');
    const pages = (await Promise.all((await app.browser.pages())
      .map((p) => p.evaluate(() => location.href)))).sort();
    assert.deepEqual(pages, ['orvel://localhost/index.html', 'orvel://localhost/pet.html']);

    // A page that floods its console: a few of its messages reach the log, the others are counted
    // there, and the count is told even though the flood has ended. (The count may hold other
    // messages of the page too: its update check's warning comes when it comes.)
    const flood = 3200;
    await main.evaluate((n) => {
      for (let i = 0; i < n; i += 1) console.warn(`flood ${i} ${'w'.repeat(1024)}`);
    }, flood);
    const share = () => {
      const log = app.log();
      const logged = [...log.matchAll(/page of the window main: flood \d+ /g)].length;
      const counted = [...log.matchAll(
        /page of the window main: (\d+) more console messages were left out of the log/g)]
        .reduce((sum, m) => sum + Number(m[1]), 0);
      return { logged, counted };
    };
    await waitForLog(app, 'more console messages were left out of the log', () => {
      const { logged, counted } = share();
      return logged + counted >= flood;
    });
    const { logged } = share();
    // A burst and one a second: far fewer than the flood, however slowly it ran.
    assert.ok(logged < flood / 4, `${logged} of the page's ${flood} messages were logged`);
    assert.deepEqual(await app.quit(), { code: 0, signal: null });
  });

// Runs an X tool to its end; answers its standard output, trimmed.
function tool(program, ...args) {
  const result = spawnSync(program, args,
    { encoding: 'utf8', timeout: EVENT_TIMEOUT_MS, maxBuffer: 64 * 1024 * 1024 });
  assert.equal(result.status, 0, `${program} ${args.join(' ')}: ${result.stderr}`);
  return result.stdout.trim();
}

// The menu entry and icons as `cmake --install` lays them out for this build, in a fresh prefix:
// the entry's keys and the theme sizes its icon is installed at, sorted.
function installedDesktopEntry() {
  const prefix = tempDir('orvel-prefix-');
  const installed = spawnSync(process.env.ORVEL_CMAKE, ['--install', process.env.ORVEL_BUILD_DIR,
    '--prefix', prefix, '--component', 'desktop-entry'], { encoding: 'utf8' });
  assert.equal(installed.status, 0, installed.stderr);
  const folder = path.join(prefix, 'share', 'applications');
  const [name] = fs.readdirSync(folder);
  const keys = Object.fromEntries(fs.readFileSync(path.join(folder, name), 'utf8').split('\n')
    .filter((line) => line.includes('=')).map((line) => [line.slice(0, line.indexOf('=')),
      line.slice(line.indexOf('=') + 1)]));
  const theme = path.join(prefix, 'share', 'icons', 'hicolor');
  const iconSizes = fs.readdirSync(theme)
    .filter((size) => fs.existsSync(path.join(theme, size, 'apps', `${keys.Icon}.png`))).sort();
  return { keys, iconSizes };
}

// Until the log says `text` (and `done` answers true, when given).
async function waitForLog(app, text, done = () => true) {
  const deadline = Date.now() + 60_000;
  while (!app.log().includes(text) || !done()) {
    if (Date.now() > deadline) assert.fail(`the log never said: ${text}\n${app.log()}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}
