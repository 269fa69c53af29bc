// Handing links and folders to the desktop never holds the window: with an xdg-open that takes
// half a minute before it does anything, and no session bus for the file manager, the pages'
// other calls keep being answered at once while each hand-over is under way.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { before, test } from 'node:test';

import { EVENT_TIMEOUT_MS, publishDemo, startLauncher, tempDir, useVirtualDisplay } from
  './harness.mjs';

before(useVirtualDisplay);

// Half of what a stalled GUI thread would show (the hand-over waits up to 10 s), and seconds
// above an answer: a page's call on a busy two-core machine has taken close to a second.
const ANSWER_BOUND_MS = 5000;

// An xdg-open that records its argument and its process id, then sleeps before it exits.
function slowOpener(dir) {
  const bin = path.join(dir, 'bin');
  const runs = path.join(dir, 'runs');
  fs.mkdirSync(bin);
  fs.writeFileSync(path.join(bin, 'xdg-open'),
    `#!/bin/sh\necho "$$ $1" >> '${runs}'\nexec sleep 30\n`, { mode: 0o755 });
  const recorded = () => (fs.existsSync(runs) ? fs.readFileSync(runs, 'utf8') : '')
    .split('\n').filter(Boolean).map((line) => {
      const space = line.indexOf(' ');
      return { pid: Number(line.slice(0, space)), target: line.slice(space + 1) };
    });
  const stop = () => {
    for (const { pid } of recorded()) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // already ended
      }
    }
  };
  return { bin, recorded, stop };
}

async function until(what, check, timeoutMs = EVENT_TIMEOUT_MS) {
  const deadline = Date.now() + timeoutMs;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

test('the pages are answered at once while a slow opener takes a link or a folder over',
  async (t) => {
    const dir = tempDir();
    const demo = publishDemo(dir);
    const opener = slowOpener(dir);
    t.after(opener.stop);
    const home = tempDir();
    const app = await startLauncher({
      config: demo.config,
      name: 'opener',
      home,
      env: {
        PATH: `${opener.bin}:${process.env.PATH}`,
        // No session bus: no file manager answers, so a reveal opens the folder instead.
        DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(dir, 'no-bus')}`,
      },
    });
    t.after(() => app.kill());
    const main = await app.page('index.html');
    assert.ok((await app.invoke(main, 'bootstrap')).ok);

    const reports = path.join(app.dataDir, 'reports');
    fs.mkdirSync(reports, { recursive: true });
    const archive = path.join(reports, 'R-00AB12.zip');
    fs.writeFileSync(archive, 'zip');
    const cases = [
      ['open_url', { url: 'https://example.com/news?id=1' }, 'https://example.com/news?id=1'],
      ['reveal_file', { path: archive }, fs.realpathSync(reports)],
      ['open_logs_folder', {}, path.join(app.dataDir, 'logs')],
    ];
    for (const [command, args, target] of cases) {
      const started = Date.now();
      const answer = app.invoke(main, command, args);
      await until(`${command} to start the opener`,
        () => opener.recorded().some((run) => run.target === target));
      // The opener now sleeps: the GUI thread still answers the page's next call at once.
      const took = await main.evaluate(async () => {
        const from = performance.now();
        await window.__ORVEL_BRIDGE__.invoke('bootstrap', {});
        return performance.now() - from;
      });
      t.diagnostic(`${command}: bootstrap answered in ${took.toFixed(1)} ms during the hand-over`);
      assert.ok(took < ANSWER_BOUND_MS, `${command}: bootstrap took ${took} ms`);
      // An opener still running after its hand-over time has taken the target over.
      assert.deepEqual(await answer, { ok: true, value: null }, command);
      t.diagnostic(`${command}: answered after ${Date.now() - started} ms`);
    }

    // Quitting while a hand-over is under way does not wait for it.
    const pending = app.invoke(main, 'open_url', { url: 'https://example.com/last' })
      .catch(() => undefined);
    await until('the last hand-over', () => opener.recorded().length === cases.length + 1);
    const quitAt = Date.now();
    await app.invoke(main, 'quit_app').catch(() => undefined);
    app.disconnect();
    const exit = await app.waitForExit(9_000);
    t.diagnostic(`quit during a hand-over: exited after ${Date.now() - quitAt} ms`);
    assert.equal(exit.code, 0);
    await pending;
  });
