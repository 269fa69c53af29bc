// One launcher per user, and how it ends.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { before, test } from 'node:test';

import {
  HOLDS, NO_HOLDS, publishDemo, startDesktop, startLauncher, tempDir, useVirtualDisplay, waitFor,
  windowShown,
} from './harness.mjs';

before(useVirtualDisplay);

const visibility = (page, state) =>
  page.waitForFunction((s) => document.visibilityState === s, { timeout: 60_000, polling: 100 },
    state);

// Closes `first`'s main window `main` to the menu bar (closeToTray is on by default), starts
// another launch on its home with `options` (those of `startLauncher`), and checks that the
// launch ends with status 0 and brings the window back. Answers that launch.
async function launchBringsForward(t, first, main, options) {
  assert.deepEqual(await first.invoke(main, 'win_close'), { ok: true, value: null });
  await visibility(main, 'hidden');
  const again = await startLauncher({ ...options, home: first.home });
  t.after(() => again.kill());
  assert.deepEqual(await again.waitForExit(), { code: 0, signal: null });
  await visibility(main, 'visible');
  return again;
}

test('a second launch brings the running launcher forward and ends with status 0', async (t) => {
  const demo = publishDemo(tempDir());
  const first = await startLauncher({ config: demo.config, name: 'first' });
  t.after(() => first.kill());
  const main = await first.page('index.html');
  for (const args of [[], ['--minimized']])
    await launchBringsForward(t, first, main, { config: demo.config, args, name: 'second' });
  assert.deepEqual(await first.quit(), { code: 0, signal: null });

  // A second launch with a bad configuration says so and never reaches the running copy.
  const bad = path.join(first.home, 'bad.json');
  fs.writeFileSync(bad, '{"cdn": [], "trustedKeys": [], "games": []}');
  const refused = await startLauncher({ config: bad, home: first.home, name: 'bad' });
  assert.deepEqual(await refused.waitForExit(), { code: 0, signal: null });
  assert.equal(refused.output(),
    'Orvel Launcher cannot start: launcher config needs cdn, trustedKeys and games\n');
});

const sockets = (home) => fs.readdirSync(path.join(home, 'run')).filter((f) => f.endsWith('.sock'))
  .map((f) => ({ name: f, inode: fs.statSync(path.join(home, 'run', f)).ino }));
const mode = (file) => fs.statSync(file).mode & 0o777;
const started = /Orvel Launcher \S+ \(\S+\) started/;
const unanswered = /\[WARN\]\[orvel_launcher::shell\] another copy of the launcher runs and did not answer/;

test('a launcher that is stopped is never taken over', async (t) => {
  const demo = publishDemo(tempDir());
  const first = await startLauncher({ config: demo.config, name: 'stopped' });
  t.after(() => first.kill());
  const main = await first.page('index.html');
  // A fresh start: the data folder and the log are the user's alone.
  assert.equal(mode(first.dataDir), 0o700);
  assert.equal(mode(path.join(first.dataDir, 'logs', 'launcher.log')), 0o600);
  assert.deepEqual(await first.invoke(main, 'win_close'), { ok: true, value: null });
  await visibility(main, 'hidden');
  const socket = sockets(first.home);
  assert.equal(socket.length, 1);

  first.child.kill('SIGSTOP');
  let stopped = true;
  t.after(() => { if (stopped) first.child.kill('SIGCONT'); });
  const second = await startLauncher({ config: demo.config, home: first.home, name: 'unanswered' });
  t.after(() => second.kill());
  assert.deepEqual(await second.waitForExit(), { code: 0, signal: null });
  assert.match(second.output(), unanswered);
  assert.doesNotMatch(second.output(), started, 'a second launcher started');
  assert.deepEqual(sockets(first.home), socket, 'the running copy\'s socket was touched');

  first.child.kill('SIGCONT');
  stopped = false;
  // Resumed, it still holds its place: the request it missed shows its window, and a later
  // launch is answered.
  await visibility(main, 'visible');
  const third = await launchBringsForward(t, first, main,
    { config: demo.config, name: 'answered' });
  assert.doesNotMatch(third.output(), unanswered);
  const log = first.log();
  assert.equal(log.match(new RegExp(started, 'g')).length, 1, 'one launcher ran on the data folder');
  assert.equal((log.match(new RegExp(unanswered, 'g')) ?? []).length, 1, log);
  assert.deepEqual(await first.quit(), { code: 0, signal: null });
});

const noLock = /\[WARN\]\[orvel_launcher::shell\] no lock against a second copy: /;

test('a launch that cannot use the lock file starts only when no running copy answers',
  { skip: !HOLDS && NO_HOLDS }, async (t) => {
  const demo = publishDemo(tempDir());
  const home = tempDir();
  // A folder where the lock file belongs: no launch can take the lock, root included, as when
  // another user or root left the file there or the home folder lies on a network file system
  // without locks.
  fs.mkdirSync(path.join(home, 'data', 'instance.lock'), { recursive: true });
  const first = await startLauncher({ config: demo.config, home, name: 'no-lock' });
  t.after(() => first.kill());
  const main = await first.page('index.html');
  assert.match(first.log(), noLock);

  // The running copy answers: this launch ends and brings it forward.
  const second = await launchBringsForward(t, first, main,
    { config: demo.config, name: 'no-lock-second' });
  assert.doesNotMatch(second.output(), started, 'a second launcher started');
  assert.equal(first.log().match(new RegExp(started, 'g')).length, 1);

  // While the copy quits it still listens, its socket being all that guards the data folder: a
  // launch then ends unanswered rather than start beside it. One thread that never stops keeps
  // the copy in its quit, and it is stopped there once its windows are gone.
  await first.stallAThread(main, demo.gameId);
  void first.invoke(main, 'quit_app').catch(() => undefined);
  await waitFor('the windows gone', () => !windowShown());
  first.child.kill('SIGSTOP');
  let stopped = true;
  t.after(() => { if (stopped) first.child.kill('SIGCONT'); });
  first.disconnect();
  const during = await startLauncher({ config: demo.config, home, name: 'no-lock-during' });
  t.after(() => during.kill());
  assert.deepEqual(await during.waitForExit(), { code: 0, signal: null });
  assert.doesNotMatch(during.output(), started, 'a launcher started beside the quitting one');
  assert.match(during.output(), unanswered);
  first.child.kill('SIGCONT');
  stopped = false;
  assert.deepEqual(await first.waitForExit(), { code: 0, signal: null });

  // No copy answers: the launch starts, and says it runs without the lock.
  const third = await startLauncher({ config: demo.config, home, name: 'no-lock-third' });
  t.after(() => third.kill());
  assert.ok((await third.invoke(await third.page('index.html'), 'bootstrap')).ok);
  const log = third.log();
  assert.equal(log.match(new RegExp(started, 'g')).length, 2, log);
  assert.equal(log.match(new RegExp(noLock, 'g')).length, 2, log);
  assert.deepEqual(await third.quit(), { code: 0, signal: null });
});

const waiting = /\[INFO\]\[orvel_launcher::shell\] another copy of the launcher is quitting; this launch starts once it has ended/;

test('a launch made while the running copy quits waits for it to end and then starts',
  { skip: !HOLDS && NO_HOLDS }, async (t) => {
  const demo = publishDemo(tempDir());
  const first = await startLauncher({ config: demo.config, name: 'quitting' });
  t.after(() => first.kill());
  const main = await first.page('index.html');
  // One of its threads never stops, so its quit lasts until the quit's bound ends it: wide
  // enough to hold it there once its socket is gone.
  await first.stallAThread(main, demo.gameId);
  assert.equal(sockets(first.home).length, 1);
  const run = path.join(first.home, 'run');
  let watcher;
  const socketGone = new Promise((resolve) => {
    watcher = fs.watch(run, () => { if (sockets(first.home).length === 0) resolve(); });
  });
  t.after(() => watcher.close());
  const ended = first.exited.then(() => {
    throw new Error(`the quitting copy ended before it closed its socket:\n${first.log()}`);
  });

  void first.invoke(main, 'quit_app').catch(() => undefined);
  await Promise.race([socketGone, ended]);
  // Stopped in the middle of its quit, it still holds the lock.
  first.child.kill('SIGSTOP');
  let stopped = true;
  t.after(() => { if (stopped) first.child.kill('SIGCONT'); });
  first.disconnect();

  const second = await startLauncher({ config: demo.config, home: first.home, name: 'after-quit' });
  t.after(() => second.kill());
  await waitFor('the launch to wait for the quitting copy', () => {
    if (second.child.exitCode !== null) {
      throw new Error(`the launch ended (${second.child.exitCode}) without starting:\n`
        + `${first.log()}`);
    }
    return waiting.test(first.log());
  });
  first.child.kill('SIGCONT');
  stopped = false;
  assert.deepEqual(await first.waitForExit(), { code: 0, signal: null });

  const again = await second.page('index.html');
  assert.ok((await second.invoke(again, 'bootstrap')).ok);
  const log = second.log();
  assert.equal(log.match(new RegExp(started, 'g')).length, 2, log);
  assert.doesNotMatch(log, unanswered);
  assert.deepEqual(await second.quit(), { code: 0, signal: null });
});

test('a launcher that crashed leaves no lock behind', async (t) => {
  const demo = publishDemo(tempDir());
  // A data folder the user made and pointed the launcher at is left as it is.
  const home = tempDir();
  fs.mkdirSync(path.join(home, 'data'), { mode: 0o750 });
  fs.chmodSync(path.join(home, 'data'), 0o750);
  const crashed = await startLauncher({ config: demo.config, home, name: 'crashed' });
  t.after(() => crashed.kill());
  await crashed.page('index.html');
  assert.equal(mode(crashed.dataDir), 0o750);
  assert.equal(mode(path.join(crashed.dataDir, 'logs', 'launcher.log')), 0o600);
  await crashed.kill();
  const left = sockets(home);
  assert.equal(left.length, 1, 'the crashed copy left its socket');
  // A second name keeps the stale socket's inode in use, so that a new socket cannot be given
  // its number once the stale one is removed.
  fs.linkSync(path.join(home, 'run', left[0].name), path.join(home, 'stale-socket'));

  const next = await startLauncher({ config: demo.config, home, name: 'next' });
  t.after(() => next.kill());
  const main = await next.page('index.html');
  assert.ok((await next.invoke(main, 'bootstrap')).ok);
  const replaced = sockets(home);
  assert.equal(replaced.length, 1);
  assert.notEqual(replaced[0].inode, left[0].inode, 'the stale socket was replaced');
  await launchBringsForward(t, next, main, { config: demo.config, name: 'later' });
  assert.deepEqual(await next.quit(), { code: 0, signal: null });
  assert.deepEqual(sockets(home), [], 'the socket is removed at quit');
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
