// Quitting ends the launcher at once, whatever a peer does: its windows go first, and the process
// ends in bounded time while a report post or a read of the content server waits on a peer that
// accepts connections and never answers, or a folder check waits on a mount that stopped
// answering; an install cut short by the quit resumes at the next start from what it had staged.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { before, test } from 'node:test';

import {
  clickOn, EVENT_TIMEOUT_MS, HOLDS, NO_HOLDS, pasteInto, publishBuild, publishDemo, startLauncher,
  startMirror, startSilentPeer, STEP_TIMEOUT_MS, tempDir, timeQuit, useVirtualDisplay, waitFor,
  waitsForFifoReader,
} from './harness.mjs';

before(useVirtualDisplay);

const MiB = 1024 * 1024;
// Incompressible, so that at the download limit below the install is still running at the quit.
const WORLD_BYTES = 6 * MiB;
const LIMIT_KIBPS = 256;
// Generous bounds for a shared machine: without its stop flag the post would keep the process
// for two 120 s attempts, and the news read for the content client's time-outs and retries.
const WINDOWS_GONE_MS = 10_000;
const EXITED_MS = 20_000;

function writeConfig(demo, change) {
  const config = JSON.parse(fs.readFileSync(demo.config, 'utf8'));
  fs.writeFileSync(demo.config, JSON.stringify({ ...config, ...change }, null, 2));
}

const stateOf = async (app, main, gameId) => {
  const view = await app.invoke(main, 'refresh_game', { gameId });
  assert.ok(view.ok, view.error);
  return view.value.state;
};

test('quitting ends at once while peers never answer, and a cut install resumes', async (t) => {
  const service = await startSilentPeer();
  t.after(service.close);
  const stalled = await startSilentPeer();
  t.after(stalled.close);

  const dir = tempDir('orvel-quit-');
  const demo = publishDemo(dir);
  const world = path.join(demo.source, 'DemoGame.app', 'Contents', 'Resources', 'world.bin');
  fs.mkdirSync(path.dirname(world), { recursive: true });
  fs.writeFileSync(world, crypto.randomBytes(WORLD_BYTES));
  publishBuild(demo, { buildId: 'demo-2', version: '1.1.0' });
  const mirror = await startMirror(demo.content);
  t.after(mirror.close);
  const base = `${service.url}v2/problemreports`;
  const reportApi = { upload: `${base}/upload.cfm`, status: `${base}/status.cfm`,
    answer: `${base}/answer.cfm` };

  const cases = [
    {
      name: 'a report post in flight and an install running, quit_app',
      cdn: mirror.url,
      async begin(app, main, home) {
        const limited = await app.invoke(main, 'update_settings',
          { patch: { downloadLimitKbps: LIMIT_KIBPS } });
        assert.ok(limited.ok, limited.error);
        const chosen = await app.invoke(main, 'choose_install_dir',
          { gameId: demo.gameId, path: path.join(home, 'Games'), start: true });
        assert.ok(chosen.ok, chosen.error);
        await waitFor('the install downloading', () => mirror.sent >= 2 * MiB);
        app.invoke(main, 'report_problem', { gameId: demo.gameId,
          input: { category: 'crash', description: 'It froze', contact: '' } })
          .catch(() => undefined);
        await waitFor('the report post', () => service.connections() > 0);
      },
      quit: (app, main) => app.invoke(main, 'quit_app').catch(() => undefined),
    },
    {
      name: 'a news read from a stalled mirror in flight, SIGTERM',
      cdn: stalled.url,
      async begin(app, main) {
        const before = stalled.connections();
        app.invoke(main, 'get_news', { gameId: demo.gameId }).catch(() => undefined);
        await waitFor('the news read', () => stalled.connections() > before);
      },
      quit: (app) => app.child.kill('SIGTERM'),
    },
  ];

  for (const c of cases) {
    writeConfig(demo, { cdn: [c.cdn], reportApi });
    const home = tempDir();
    const app = await startLauncher({ config: demo.config, home, name: 'quit' });
    t.after(() => app.kill());
    const main = await app.page('index.html');
    await c.begin(app, main, home);

    const times = await timeQuit(app, () => c.quit(app, main), EXITED_MS + EVENT_TIMEOUT_MS);
    app.disconnect();
    const forced = /ending anyway/.test(app.log()) ? ' (ended by the bound)' : '';
    t.diagnostic(`${c.name}: windows gone after ${times.windowsGoneMs} ms, exited after `
      + `${times.exitedMs} ms${forced}`);
    assert.deepEqual(times.exit, { code: 0, signal: null }, c.name);
    assert.ok(times.windowsGoneMs < WINDOWS_GONE_MS, `${c.name}: windows gone after ${times.windowsGoneMs} ms`);
    assert.ok(times.exitedMs < EXITED_MS, `${c.name}: exited after ${times.exitedMs} ms`);
    assert.doesNotMatch(app.log(), /\[ERROR\]/, c.name);
    if (c.cdn !== mirror.url) continue;

    // The next start finds the install paused with its staging kept, and resuming it fetches
    // only what was not staged yet.
    const next = await startLauncher({ config: demo.config, home, name: 'quit-next' });
    t.after(() => next.kill());
    const again = await next.page('index.html');
    const state = await stateOf(next, again, demo.gameId);
    assert.equal(state.kind, 'paused', JSON.stringify(state));
    assert.equal(state.job, 'install', JSON.stringify(state));
    const unlimited = await next.invoke(again, 'update_settings', { patch: { downloadLimitKbps: 0 } });
    assert.ok(unlimited.ok, unlimited.error);
    const sentBefore = mirror.sent;
    const finished = await next.nextEvent(again, 'job-finished', "(f) => f.kind === 'install'",
      STEP_TIMEOUT_MS);
    const resumed = await next.invoke(again, 'resume_job', { gameId: demo.gameId });
    assert.ok(resumed.ok, resumed.error);
    await finished.next();
    assert.equal((await stateOf(next, again, demo.gameId)).kind, 'ready');
    assert.ok(mirror.sent - sentBefore < WORLD_BYTES, `${mirror.sent - sentBefore} bytes after resuming`);
    assert.deepEqual(await next.quit(), { code: 0, signal: null });
  }
});

test('a folder that stops answering holds no other check, and quitting leaves its thread behind',
  { skip: !HOLDS && NO_HOLDS }, async (t) => {
    const demo = publishDemo(tempDir());
    const app = await startLauncher({ config: demo.config, name: 'quit-stuck-folder' });
    t.after(() => app.kill());
    const main = await app.page('index.html');
    const wait = { timeout: STEP_TIMEOUT_MS, polling: 100 };
    const field = 'input[aria-label="Install folder"]';
    await main.waitForSelector('.ov-setup', wait);
    await clickOn(main, '.ov-setup-foot .ov-primary');
    await main.waitForFunction((s) => document.querySelector(s)?.value !== '', wait, field);

    // The player types a folder on a mount that stopped answering: its check is caught there,
    // and never let go.
    const dead = app.holdFolder('dead-mount');
    await pasteInto(main, field, dead.path);
    await waitFor('the check caught in the file system', () => waitsForFifoReader(app.child.pid));

    // Another folder is checked meanwhile, and the wizard lets the player on with it.
    await pasteInto(main, field, path.join(app.home, 'Games'));
    await main.waitForFunction(() => /free on this drive$/.test(
      document.querySelector('.ov-setup-free')?.textContent ?? ''), wait);
    assert.equal(await main.$eval('.ov-setup-foot .ov-primary', (e) => e.getAttribute('aria-disabled')),
      'false');

    // Back on the dead mount, the check answers for itself in a few seconds: the folder cannot be
    // used, and the wizard says why.
    await pasteInto(main, field, dead.path);
    await main.waitForFunction(() =>
      document.querySelector('.ov-warn')?.textContent.startsWith('We can’t install here'), wait);
    assert.match(await main.$eval('.ov-warn', (e) => e.textContent),
      /This folder didn’t answer in time\./);
    assert.equal(await main.$eval('.ov-setup-foot .ov-primary', (e) => e.getAttribute('aria-disabled')),
      'true');

    // Quitting does not wait for the caught thread past its bound: the process ends, and says it
    // left the thread behind.
    const times = await timeQuit(app, () => app.invoke(main, 'quit_app').catch(() => undefined),
      EXITED_MS + EVENT_TIMEOUT_MS);
    app.disconnect();
    t.diagnostic(`windows gone after ${times.windowsGoneMs} ms, exited after ${times.exitedMs} ms`);
    assert.deepEqual(times.exit, { code: 0, signal: null });
    assert.ok(times.exitedMs < EXITED_MS, `exited after ${times.exitedMs} ms`);
    // Which bound ended it is what the log says, not how long it took.
    const log = app.log();
    assert.match(log, /1 of the launcher's threads had not ended \d+ ms after quitting/, log);
    assert.doesNotMatch(log, /ending anyway/, log);
    assert.doesNotMatch(log, /\[ERROR\]/, log);
  });
