// What the desktop pet costs (not a test: it prints figures).
//
//   ORVEL_APP=… ORVEL_PUBLISH=… ORVEL_DEMO_GAME=… node bench/app/pet_bench.mjs
//
// The built launcher runs on a virtual X11 desktop (window manager, compositing manager, tray
// host) with the demo game, the pointer resting in a corner away from the pet. Three phases of
// 60 s each:
//   awake   main window and pet shown, the pet awake (a local time of 12:00: it naps only after
//           150 s without anything to do)
//   asleep  the same once the pet sleeps (a local time of 23:00: it naps after 45 s; measured
//           from 60 s after start)
//   hidden  the main window closed to the menu bar, so the pet window is hidden
// For each: CPU time as a share of one core, of the launcher process and of the whole application
// (the launcher and its web-engine processes), each process's PSS, the launcher's CPU time by
// thread name (which of its threads spends it), and on the pet page the
// animation frames, the processed (drawn) frames and the back end's events per second. The PSS
// the pet adds is the whole application's PSS 15 s after start with a compositing manager (pet)
// less the same without one (the launcher then makes no pet window).
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';

import {
  artifactsDir, publishDemo, startDesktop, startLauncher, tempDir, useVirtualDisplay,
} from '../../launcher/app/tests/harness.mjs';

const PHASE_S = 60;
const TICKS = 100; // clock ticks per second on Linux
const EVENTS = ['pet:layout', 'pet:moved', 'pet:cursor', 'pet:visible', 'game-changed',
  'job-finished'];

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function descendants(pid) {
  const all = [pid];
  for (let i = 0; i < all.length; i++) {
    try {
      const text = fs.readFileSync(`/proc/${all[i]}/task/${all[i]}/children`, 'utf8').trim();
      for (const c of text.split(/\s+/)) if (c) all.push(Number(c));
    } catch { /* ended */ }
  }
  return all;
}

function processName(pid) {
  try {
    const args = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
    const type = args.find((a) => a.startsWith('--type='));
    return type ? `web ${type.slice(7)} ${pid}` : `${path.basename(args[0])} ${pid}`;
  } catch {
    return `${pid}`;
  }
}

function cpuTicks(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return Number(fields[11]) + Number(fields[12]); // utime, stime
  } catch {
    return 0;
  }
}

// The launcher's threads by name ("orvel-pet", "QSGRenderThread", …), clock ticks of each name.
function threadTicks(pid) {
  const byName = new Map();
  let tids = [];
  try {
    tids = fs.readdirSync(`/proc/${pid}/task`);
  } catch { /* ended */ }
  for (const tid of tids) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      byName.set(name, (byName.get(name) ?? 0) + Number(fields[11]) + Number(fields[12]));
    } catch { /* ended */ }
  }
  return byName;
}

function pssMb(pid) {
  try {
    const m = /^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
    return m ? Math.round(Number(m[1]) / 1024) : 0;
  } catch {
    return 0;
  }
}

// A TZ value under which the local hour is `hour` now: a zone of the time-zone database, since
// the web engine ignores zones it does not know (a POSIX "XXX-5" reads as UTC there). Etc/GMT-5
// is five hours ahead of UTC.
function localHour(hour) {
  let offset = (hour - new Date().getUTCHours() + 24) % 24;
  if (offset > 12) offset -= 24;
  return `Etc/GMT${offset > 0 ? '-' : '+'}${Math.abs(offset)}`;
}

// Counts, on the pet page, animation frames, drawn frames and events from the back end.
async function countOnPetPage(app) {
  const pet = await app.page('pet.html');
  await pet.evaluate(async (events) => {
    const counts = { frames: 0, drawn: 0, events: 0 };
    window.__petBench = counts;
    const raf = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (callback) => raf((t) => {
      counts.frames++;
      callback(t);
    });
    const clear = CanvasRenderingContext2D.prototype.clearRect;
    CanvasRenderingContext2D.prototype.clearRect = function (...args) {
      counts.drawn++;
      return clear.apply(this, args);
    };
    const bridge = window.__ORVEL_BRIDGE__;
    for (const event of events) {
      const handler = bridge.transformCallback(() => counts.events++, false);
      await bridge.invoke('event_listen', { event, target: { kind: 'Any' }, handler });
    }
  }, EVENTS);
}

const petCounts = async (app) =>
  (await app.page('pet.html')).evaluate(() => ({ ...window.__petBench }));

// One phase: the browser connection is dropped while it runs, so that it costs nothing.
async function measure(app, name) {
  const before = await petCounts(app);
  const pids = descendants(app.child.pid);
  const ticks = new Map(pids.map((pid) => [pid, cpuTicks(pid)]));
  const threadsBefore = threadTicks(app.child.pid);
  app.disconnect();
  await sleep(PHASE_S * 1000);
  const share = (t) => +((t / TICKS / PHASE_S) * 100).toFixed(2);
  const cpu = (pid) => share(cpuTicks(pid) - ticks.get(pid));
  // Threads that ended during the phase are not counted; those started in it count from zero.
  const threads = [...threadTicks(app.child.pid)]
    .map(([thread, t]) => ({ thread, cpuPercent: share(t - (threadsBefore.get(thread) ?? 0)) }))
    .filter((t) => t.cpuPercent > 0)
    .sort((a, b) => b.cpuPercent - a.cpuPercent);
  const processes = pids.map((pid) => ({ process: processName(pid), cpuPercent: cpu(pid),
    pssMb: pssMb(pid) }));
  const after = await petCounts(app);
  const rate = (key) => +((after[key] - before[key]) / PHASE_S).toFixed(1);
  const result = {
    phase: name,
    launcherCpuPercent: processes[0].cpuPercent,
    appCpuPercent: +processes.reduce((s, p) => s + p.cpuPercent, 0).toFixed(2),
    appPssMb: processes.reduce((s, p) => s + p.pssMb, 0),
    framesPerS: rate('frames'),
    drawnPerS: rate('drawn'),
    eventsPerS: rate('events'),
    processes,
    threads,
  };
  console.log(JSON.stringify(result));
  return result;
}

async function appPss(app) {
  return descendants(app.child.pid).reduce((s, pid) => s + pssMb(pid), 0);
}

await useVirtualDisplay();
const demo = publishDemo(tempDir());
const results = [];

// Without a compositing manager: no pet window.
{
  const app = await startLauncher({ config: demo.config, name: 'bench-no-pet' });
  await app.page('index.html');
  app.disconnect();
  await sleep(15_000);
  results.push({ phase: 'no pet (15 s after start)', appPssMb: await appPss(app) });
  await app.kill();
}

const stopDesktop = await startDesktop();
spawnSync('xdotool', ['mousemove', '0', '999']);
{
  const app = await startLauncher({ config: demo.config, name: 'bench-awake',
    env: { TZ: localHour(12) } });
  await countOnPetPage(app);
  app.disconnect();
  await sleep(15_000);
  results.push({ phase: 'pet (15 s after start)', appPssMb: await appPss(app) });
  results.push(await measure(app, 'awake'));
  const main = await app.page('index.html');
  await app.invoke(main, 'win_close');
  await main.waitForFunction(() => document.visibilityState === 'hidden');
  await sleep(2000);
  results.push(await measure(app, 'hidden'));
  await app.kill();
}
{
  const app = await startLauncher({ config: demo.config, name: 'bench-asleep',
    env: { TZ: localHour(23) } });
  await countOnPetPage(app);
  app.disconnect();
  await sleep(60_000);
  results.push(await measure(app, 'asleep'));
  await app.kill();
}
await stopDesktop();

const [noPet, withPet] = results;
console.table(results.map(({ processes, threads, ...r }) => r));
console.log(`the pet adds ${withPet.appPssMb - noPet.appPssMb} MB PSS`);
for (const r of results.filter((x) => x.processes)) {
  console.log(r.phase);
  console.table(r.processes);
  console.table(r.threads);
}
const file = path.join(artifactsDir(), 'pet_bench.json');
fs.writeFileSync(file, JSON.stringify(results, null, 2));
console.log(`figures in ${file}`);
process.exit(0);
