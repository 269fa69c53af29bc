// One launcher per user, and how it ends.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { before, test } from 'node:test';

import {
  publishDemo, startDesktop, startLauncher, tempDir, useVirtualDisplay,
} from './harness.mjs';

before(useVirtualDisplay);

const visibility = (page, state) =>
  page.waitForFunction((s) => document.visibilityState === s, { timeout: 60_000, polling: 100 },
    state);

test('a second launch brings the running launcher forward and ends with status 0', async (t) => {
  const demo = publishDemo(tempDir());
  const first = await startLauncher({ config: demo.config, name: 'first' });
  t.after(() => first.kill());
  const main = await first.page('index.html');
  // Closed to the menu bar (closeToTray is on by default).
  assert.deepEqual(await first.invoke(main, 'win_close'), { ok: true, value: null });
  await visibility(main, 'hidden');

  for (const args of [[], ['--minimized']]) {
    const second = await startLauncher({ config: demo.config, home: first.home, args,
      name: 'second' });
    t.after(() => second.kill());
    assert.deepEqual(await second.waitForExit(), { code: 0, signal: null });
    await visibility(main, 'visible');
    assert.deepEqual(await first.invoke(main, 'win_close'), { ok: true, value: null });
    await visibility(main, 'hidden');
  }
  assert.deepEqual(await first.quit(), { code: 0, signal: null });

  // A second launch with a bad configuration says so and never reaches the running copy.
  const bad = path.join(first.home, 'bad.json');
  fs.writeFileSync(bad, '{"cdn": [], "trustedKeys": [], "games": []}');
  const refused = await startLauncher({ config: bad, home: first.home, name: 'bad' });
  assert.deepEqual(await refused.waitForExit(), { code: 0, signal: null });
  assert.equal(refused.output(),
    'Orvel Launcher cannot start: launcher config needs cdn, trustedKeys and games\n');
});

test('a launcher that crashed leaves no lock behind', async (t) => {
  const demo = publishDemo(tempDir());
  const crashed = await startLauncher({ config: demo.config, name: 'crashed' });
  t.after(() => crashed.kill());
  await crashed.page('index.html');
  await crashed.kill();
  const sockets = fs.readdirSync(path.join(crashed.home, 'run')).filter((f) => f.endsWith('.sock'));
  assert.equal(sockets.length, 1, 'the crashed copy left its socket');

  const next = await startLauncher({ config: demo.config, home: crashed.home, name: 'next' });
  t.after(() => next.kill());
  const main = await next.page('index.html');
  assert.ok((await next.invoke(main, 'bootstrap')).ok);
  assert.deepEqual(await next.quit(), { code: 0, signal: null });
  assert.deepEqual(fs.readdirSync(path.join(crashed.home, 'run')).filter((f) => f.endsWith('.sock')),
    [], 'the socket is removed at quit');
});

test('closing the window hides it or quits as closeToTray says; SIGTERM quits', async (t) => {
  const stopDesktop = await startDesktop();
  t.after(stopDesktop);
  const demo = publishDemo(tempDir());
  const cases = [
    { name: 'close button, closeToTray on', closeToTray: true, close: 'window', hides: true },
    { name: 'close button, closeToTray off', closeToTray: false, close: 'window', hides: false },
    { name: 'win_close, closeToTray off', closeToTray: false, close: 'command', hides: false },
    { name: 'SIGTERM', closeToTray: true, close: 'signal', hides: false },
  ];
  for (const c of cases) {
    const app = await startLauncher({ config: demo.config, name: `close-${c.close}` });
    t.after(() => app.kill());
    const main = await app.page('index.html');
    const patched = await app.invoke(main, 'update_settings',
      { patch: { closeToTray: c.closeToTray } });
    assert.ok(patched.ok, `${c.name}: ${patched.error}`);
    await visibility(main, 'visible');
    if (c.close === 'window') closeWithWindowManager();
    else if (c.close === 'command') await app.invoke(main, 'win_close').catch(() => undefined);
    else app.child.kill('SIGTERM');
    if (c.hides) {
      await visibility(main, 'hidden');
      assert.equal(app.child.exitCode, null, `${c.name}: still running`);
      assert.deepEqual(await app.quit(), { code: 0, signal: null }, c.name);
    } else {
      app.disconnect();
      assert.deepEqual(await app.waitForExit(), { code: 0, signal: null }, c.name);
    }
    assert.doesNotMatch(app.log(), /\[ERROR\]/, c.name);
  }
});

// The window manager's close (Alt+F4 in openbox) on the launcher's main window.
function closeWithWindowManager() {
  const found = spawnSync('xdotool', ['search', '--sync', '--onlyvisible', '--name',
    '^Orvel Launcher$'], { encoding: 'utf8', timeout: 60_000 });
  const id = found.stdout.trim().split('\n')[0];
  assert.ok(id, `no launcher window: ${found.stderr}`);
  const closed = spawnSync('xdotool', ['windowactivate', '--sync', id, 'key', '--clearmodifiers',
    'alt+F4'], { encoding: 'utf8', timeout: 60_000 });
  assert.equal(closed.status, 0, closed.stderr);
}
