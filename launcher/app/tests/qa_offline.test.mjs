// A tester on the real launcher with an older QA build pinned and installed, whose download
// server then goes away: the QA tools panel keeps the build list it had and still says which
// build is on this Mac and pinned, with no switch offered to it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { before, test } from 'node:test';

import {
  clickOn, publishBuild, publishDemo, serveDemo, startLauncher, STEP_TIMEOUT_MS, tempDir,
  useVirtualDisplay, waitForText,
} from './harness.mjs';

before(useVirtualDisplay);

const SECRET = 'f3k8m2p9x4t7w1z5q6r0';

test('offline, the QA panel keeps its list and marks the pinned build on disk', async (t) => {
  const dir = tempDir();
  const demo = publishDemo(dir);
  publishBuild(demo, { channel: 'qa', hidden: SECRET, buildId: 'qa-1', version: '1.1.0',
    title: 'Fireflies' });
  publishBuild(demo, { channel: 'qa', hidden: SECRET, buildId: 'qa-2', version: '1.2.0',
    title: 'Glowworms' });
  const mirror = await serveDemo(t, demo);

  const home = tempDir();
  const dataDir = path.join(home, 'data');
  fs.mkdirSync(dataDir, { recursive: true, mode: 0o700 });
  fs.writeFileSync(path.join(dataDir, 'qa-secrets.json'),
    JSON.stringify({ [`${demo.gameId}/qa`]: SECRET }), { mode: 0o600 });
  const app = await startLauncher({ config: demo.config, home, name: 'qa-offline' });
  t.after(() => app.kill());
  const main = await app.page('index.html');

  // Installed, on QA, with Fireflies pinned and installed: the way there is not what is tried.
  const call = async (command, args) => {
    const answer = await app.invoke(main, command, { gameId: demo.gameId, ...args });
    assert.ok(answer.ok, `${command}: ${answer.error}`);
    return answer.value;
  };
  await call('complete_setup', { startWithWindows: false });
  const installed = await app.nextEvent(main, 'job-finished', '(p) => p.kind === "install"',
    STEP_TIMEOUT_MS);
  await call('choose_install_dir', { path: path.join(home, 'Games'), start: true });
  await installed.next();
  await call('set_channel', { channel: 'qa' });
  await call('set_pinned_build', { buildId: 'qa-1' });
  const pinned = await app.nextEvent(main, 'job-finished', '(p) => p.report.buildId === "qa-1"',
    STEP_TIMEOUT_MS);
  await call('start_update', {});
  await pinned.next();
  await main.reload();

  await clickOn(main, '.ov-qa-tab');
  await waitForText(main, '.ov-qa-row.chosen', 'Fireflies');
  const rows = () => main.$$eval('.ov-qa-row', (list) => list.map((row) => [
    row.querySelector('.ov-qa-row-head b').textContent, row.classList.contains('chosen'),
    [...row.querySelectorAll('.ov-qa-tags span')].map((tag) => tag.textContent)]).sort());
  const online = await rows();
  assert.deepEqual(online, [['Fireflies', true, ['Installed']], ['Glowworms', false, ['Newest']]]);

  // The server goes away (its port still held, so no other test's server answers there); Check
  // now fails and says so.
  mirror.goAway();
  await clickOn(main, '.ov-qa-check', 'Check now');
  await waitForText(main, '.ov-toast', 'Couldn’t check');
  await waitForText(main, '.ov-qa-state', 'Can’t reach the server');
  assert.deepEqual(await rows(), online);
  await clickOn(main, '.ov-qa-row-head b', 'Fireflies');
  await waitForText(main, '.ov-qa-row.chosen', 'This Mac is on it');
  const offered = await main.$$eval('.ov-qa-row.chosen .ov-qa-row-body button',
    (list) => list.map((b) => b.textContent));
  assert.deepEqual(offered, []);
  await app.screenshot(main, 'qa-offline-pinned');
  assert.deepEqual(await app.quit(), { code: 0, signal: null });
});
