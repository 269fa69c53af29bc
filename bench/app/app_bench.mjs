// The desktop application's start-up, memory and idle cost (not a test: it prints figures).
//
//   ORVEL_APP=… ORVEL_PUBLISH=… ORVEL_DEMO_GAME=… node bench/app/app_bench.mjs [runs]
//
// For each run it starts the built launcher on a virtual display with the demo game published
// and installed (a warm start: the web engine's files are in the page cache after the first run)
// and measures (the first run installs the demo game, so later runs start with it installed):
//   first view   process start → the main page's bridge answers (the page is shown and talks to
//                the back end) and → the first "game-changed" the page hears after asking for a
//                refresh of the game
//   memory       proportional set size (PSS, from /proc/<pid>/smaps_rollup) of the launcher and
//                every web-engine process it started, summed, 10 s after start
//   idle CPU     CPU time of the same processes over 60 s with the window closed to the menu
//                bar, as a share of one core
//   quit         with the window shown again and a problem report's post in flight to a report
//                service that takes the connection and never answers: `quit_app` → no launcher
//                window mapped on the display, and → the process has ended
import fs from 'node:fs';
import path from 'node:path';

import {
  publishDemo, startLauncher, startSilentPeer, tempDir, timeQuit, useVirtualDisplay,
} from '../../launcher/app/tests/harness.mjs';

const runs = Number(process.argv[2] ?? 3);
const TICKS = 100; // clock ticks per second on Linux

function descendants(pid) {
  const all = [pid];
  for (let i = 0; i < all.length; i++) {
    const children = `/proc/${all[i]}/task/${all[i]}/children`;
    try {
      for (const c of fs.readFileSync(children, 'utf8').trim().split(/\s+/)) if (c) all.push(Number(c));
    } catch { /* ended */ }
  }
  return all;
}

function pssKb(pids) {
  let sum = 0;
  for (const pid of pids) {
    try {
      const m = /^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
      if (m) sum += Number(m[1]);
    } catch { /* ended */ }
  }
  return sum;
}

function cpuTicks(pids) {
  let sum = 0;
  for (const pid of pids) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      sum += Number(fields[11]) + Number(fields[12]); // utime, stime
    } catch { /* ended */ }
  }
  return sum;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

await useVirtualDisplay();
const demo = publishDemo(tempDir());
const service = await startSilentPeer();
const config = JSON.parse(fs.readFileSync(demo.config, 'utf8'));
const reports = `${service.url}v2/problemreports`;
fs.writeFileSync(demo.config, JSON.stringify({ ...config, reportApi: {
  upload: `${reports}/upload.cfm`, status: `${reports}/status.cfm`, answer: `${reports}/answer.cfm` } }));
const home = tempDir();
const results = [];
for (let run = 0; run < runs; run++) {
  const started = performance.now();
  const app = await startLauncher({ config: demo.config, home, name: `bench-${run}` });
  try {
    const main = await app.page('index.html');
    // The first answer of the bridge.
    await app.invoke(main, 'list_drives');
    const bridgeMs = performance.now() - started;
    const changed = await app.nextEvent(main, 'game-changed');
    await app.invoke(main, 'refresh_game', { gameId: demo.gameId });
    await changed.next();
    const changedMs = performance.now() - started;
    if (run === 0) {
      // The first run installs the demo game; the later ones start with it installed.
      const ready = await app.nextEvent(main, 'game-changed', '(view) => view.state.kind === "ready"');
      const chosen = await app.invoke(main, 'choose_install_dir',
        { gameId: demo.gameId, path: path.join(home, 'games', 'DemoGame'), start: true });
      if (!chosen.ok) throw new Error(`could not install the demo game: ${chosen.error}`);
      await ready.next();
    }
    await sleep(Math.max(0, 10_000 - (performance.now() - started)));
    const pids = descendants(app.child.pid);
    const pss = pssKb(pids);
    // Closed to the menu bar, then idle.
    await app.invoke(main, 'win_close');
    await main.waitForFunction(() => document.visibilityState === 'hidden');
    app.disconnect();
    await sleep(2000);
    const before = cpuTicks(descendants(app.child.pid));
    await sleep(60_000);
    const idle = (cpuTicks(descendants(app.child.pid)) - before) / TICKS / 60;

    // Shown again (a second launch brings the window forward), a report's post stalled on the
    // service, then Quit.
    const second = await startLauncher({ config: demo.config, home, name: `bench-${run}-show` });
    await second.waitForExit();
    const shown = await app.page('index.html');
    await shown.waitForFunction(() => document.visibilityState === 'visible');
    const posts = service.connections();
    app.invoke(shown, 'report_problem', { gameId: demo.gameId,
      input: { category: 'other', description: 'bench', contact: '' } }).catch(() => undefined);
    while (service.connections() === posts) await sleep(20);
    const quit = await timeQuit(app, () => app.invoke(shown, 'quit_app').catch(() => undefined));
    app.disconnect();
    results.push({ run, bridgeMs: Math.round(bridgeMs),
      gameChangedMs: Math.round(changedMs),
      processes: pids.length, pssMb: Math.round(pss / 1024), idleCpuPercent: +(idle * 100).toFixed(2),
      quitWindowsGoneMs: quit.windowsGoneMs, quitExitedMs: quit.exitedMs });
    console.log(JSON.stringify(results.at(-1)));
  } finally {
    await app.kill();
  }
}
console.table(results);
fs.writeFileSync(path.join(home, 'bench.json'), JSON.stringify(results, null, 2));
await service.close();
process.exit(0);
