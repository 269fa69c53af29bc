// A tester on the real launcher: the demo game's QA channel lives in a hidden folder whose secret
// only the tester's launcher holds; without it the QA tools panel's switch to QA is refused, with
// it the panel switches and pins an older QA build, which the launcher then installs. Beside the
// panel the More menu and Escape work from the keyboard, and toasts keep clear of the panel.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { before, test } from 'node:test';

import {
  clickOn, findFile, publishBuild, publishDemo, recorded, recordTexts, startLauncher, STEP_TIMEOUT_MS, tempDir,
  useVirtualDisplay, waitFor, waitForText,
} from './harness.mjs';

before(useVirtualDisplay);

// 16 to 64 lowercase letters and digits, as the launcher accepts a channel secret.
const SECRET = 'q7t2m9x4k1v8w3z6p5r0';


// What a web engine keeps on disk, anywhere below `dir`.
function engineStorage(dir) {
  const names = new Set(['webview', 'QtWebEngine', 'Local Storage', 'IndexedDB', 'Service Worker',
    'Session Storage', 'Cookies']);
  return fs.readdirSync(dir, { recursive: true }).filter((at) => names.has(path.basename(at)));
}

test('a tester switches to the hidden QA channel and pins an older QA build, which installs',
  async (t) => {
    const demo = publishDemo(tempDir());
    publishBuild(demo, { channel: 'qa', hidden: SECRET, buildId: 'qa-1', version: '1.1.0',
      title: 'Lanterns' });
    publishBuild(demo, { channel: 'qa', hidden: SECRET, buildId: 'qa-2', version: '1.2.0',
      title: 'Fireflies' });

    // The secret comes later: first this is a player's launcher.
    const home = tempDir();
    const dataDir = path.join(home, 'data');
    fs.mkdirSync(dataDir, { recursive: true, mode: 0o700 });
    const app = await startLauncher({ config: demo.config, home, name: 'qa' });
    t.after(() => app.kill());
    const main = await app.page('index.html');

    // Set up with the live build installed, then let the page boot again onto its home screen.
    const installDir = path.join(home, 'Games');
    assert.ok((await app.invoke(main, 'complete_setup', { startWithWindows: false })).ok);
    const installed = await app.nextEvent(main, 'job-finished', '(p) => p.kind === "install"',
      STEP_TIMEOUT_MS);
    const chosen = await app.invoke(main, 'choose_install_dir',
      { gameId: demo.gameId, path: installDir, start: true });
    assert.ok(chosen.ok, chosen.error);
    assert.equal((await installed.next()).payload.report.buildId, demo.buildId);
    await main.reload();

    // A player has no QA build to switch to: the switch is refused in one toast that says why,
    // and the game stays on live, playable.
    await recordTexts(main, '.ov-toast b');
    await clickOn(main, '.ov-qa-tab');
    await waitForText(main, '.ov-qa-panel', 'The build players get.');

    // The More menu from the keyboard, beside the panel: the focus goes into it and its keys walk
    // it; Escape closes what is on top, the report form and then the menu, and never the panel.
    const focused = () => main.evaluate(() => {
      const e = document.activeElement;
      return e?.getAttribute('aria-label') ?? e?.textContent.trim() ?? null;
    });
    await main.focus('.ov-more[aria-label="More options"]');
    await main.keyboard.press('Enter');
    await waitFor('the menu has the focus', async () => (await focused()) === 'Settings');
    await main.keyboard.press('End');
    assert.equal(await focused(), 'Uninstall game');
    await main.keyboard.press('ArrowUp');
    assert.equal(await focused(), 'Report a problem…');
    await main.keyboard.press('Enter');
    await waitForText(main, '.ov-report', 'Tell us what went wrong.');
    await main.keyboard.press('Escape');
    await waitFor('the report form closed onto More', async () => (await main.$('.ov-report')) === null
      && (await focused()) === 'More options');
    await main.keyboard.press('Enter');
    await waitFor('the menu has the focus', async () => (await focused()) === 'Settings');
    await main.keyboard.press('Escape');
    await waitFor('the menu closed onto More', async () => (await main.$('.ov-menu')) === null
      && (await focused()) === 'More options');
    assert.ok(await main.$('.ov-qa-panel'), 'the QA panel stays');
    await clickOn(main, '.ov-qa-panel .ov-seg button', 'QA');
    await waitForText(main, '.ov-toast', 'This game is not available on this channel yet.');
    const refused = await app.invoke(main, 'refresh_game', { gameId: demo.gameId });
    assert.ok(refused.ok, refused.error);
    assert.deepEqual([refused.value.channel, refused.value.state.kind], ['live', 'ready']);
    assert.equal(await main.$eval('.ov-qa-panel .ov-seg button.on', (e) => e.textContent), 'Live');
    assert.equal(await main.$eval('.ov-qa-chan', (e) => e.textContent), 'LIVE');
    assert.equal(await main.$eval('.ov-action', (e) => e.dataset.kind), 'play');
    // The refresh above has been answered, so every toast the refusal caused has come.
    assert.deepEqual(await recorded(main), ['Couldn’t switch']);
    await app.screenshot(main, 'qa-refused');
    // The toast keeps clear of the panel: a click at the middle of each of its controls reaches
    // it. The toast leaves by itself; nothing waits for it.
    assert.deepEqual(await main.$$eval('.ov-qa-panel button', (list) => list.filter((b) => {
      const r = b.getBoundingClientRect();
      return !b.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2));
    }).map((b) => b.textContent)), []);
    await clickOn(main, '.ov-qa-panel .ov-iconbtn');

    // The tester's secret arrives; the launcher reads it at its next use.
    fs.writeFileSync(path.join(dataDir, 'qa-secrets.json'),
      JSON.stringify({ [`${demo.gameId}/qa`]: SECRET }), { mode: 0o600 });

    // The panel: on live there is only the hint; switching to QA updates to its newest build.
    await clickOn(main, '.ov-qa-tab');
    await waitForText(main, '.ov-qa-panel', 'The build players get.');
    const toNewest = await app.nextEvent(main, 'job-finished', '(p) => p.report.buildId === "qa-2"',
      STEP_TIMEOUT_MS);
    await clickOn(main, '.ov-qa-panel .ov-seg button', 'QA');
    await waitForText(main, '.ov-toast', 'Switching to the QA build');
    await toNewest.next();

    // Both QA builds are listed, newest first; the older one is pinned from its row.
    await waitForText(main, '.ov-qa-row', 'Lanterns');
    const rows = await main.$$eval('.ov-qa-row', (list) => list.map((row) => [
      row.querySelector('.ov-qa-row-head b').textContent,
      [...row.querySelectorAll('.ov-qa-tags span')].map((tag) => tag.textContent)]));
    assert.deepEqual(rows.sort(), [['Fireflies', ['Newest', 'Installed']], ['Lanterns', []]]);
    await clickOn(main, '.ov-qa-row-head b', 'Lanterns');
    await waitForText(main, '.ov-qa-size', 'Switching downloads ');
    const toPinned = await app.nextEvent(main, 'job-finished', '(p) => p.report.buildId === "qa-1"',
      STEP_TIMEOUT_MS);
    await clickOn(main, '.ov-qa-row button', 'Switch to this build');
    await waitForText(main, '.ov-toast', 'Switching to Lanterns');
    assert.equal((await toPinned.next()).payload.kind, 'update');

    // The pinned build is what the folder now holds, and the panel says so.
    await waitForText(main, '.ov-qa-row.chosen', 'This Mac is on it');
    const view = await app.invoke(main, 'refresh_game', { gameId: demo.gameId });
    assert.ok(view.ok, view.error);
    assert.deepEqual([view.value.channel, view.value.pinnedBuild, view.value.installed.buildId],
      ['qa', 'qa-1', 'qa-1']);
    const info = findFile(installDir, 'Info.txt');
    assert.ok(info, 'the installed build has its Info.txt');
    assert.equal(fs.readFileSync(info, 'utf8'), `${demo.gameName} 1.1.0\n`);
    await app.screenshot(main, 'qa-pinned');

    // The secret stays out of the log and the page.
    assert.ok(!app.log().includes(SECRET), 'the log names the QA secret');
    assert.ok(!(await main.content()).includes(SECRET), 'the page shows the QA secret');

    // The open panel is kept in the settings and stands over a reload of the page. What a page
    // puts in web storage lives only as long as the run: no web engine storage appears on disk.
    const settingsFile = path.join(dataDir, 'settings.json');
    await waitFor('the open panel kept in settings.json',
      () => JSON.parse(fs.readFileSync(settingsFile, 'utf8')).qaPanelOpen === true);
    await main.evaluate(() => localStorage.setItem('orvel.probe', 'kept?'));
    await main.reload();
    await main.waitForSelector('.ov-qa-panel');
    assert.equal(await main.evaluate(() => localStorage.getItem('orvel.probe')), 'kept?');
    assert.deepEqual(await app.quit(), { code: 0, signal: null });
    assert.deepEqual(engineStorage(home), []);
  });
