// The real launcher under test: a reusable harness for tests that start the built application on
// a virtual display and drive its pages.
//
//   import { publishDemo, startLauncher } from '<repo>/launcher/app/tests/harness.mjs';
//
//   const demo = await publishDemo(dir);                 // a signed demo game in `dir`/content
//   const app = await startLauncher({ config: demo.config });
//   const main = await app.page('index.html');           // puppeteer Page of the main window
//   const pet = await app.page('pet.html');              // … and of the pet window
//   await app.invoke(main, 'bootstrap');                 // a command through the page's bridge
//   const changed = await app.nextEvent(main, 'game-changed'); // subscribed, then the action;
//   const { payload } = await changed.next();            // the event as the page receives it
//   await app.screenshot(main, 'home');                  // PNG in the artifacts folder
//   await app.stallAThread(main, demo.gameId);            // a thread stuck for good
//   const held = app.holdFolder('a');                     // a folder whose check waits …
//   held.release();                                       // … until released (both need HOLDS)
//   process.kill(await app.renderer('main'), 'SIGKILL');  // the main page's renderer ends
//   const back = await pageBack(app, 'index.html', 'main', killed, 'bootstrap'); // … and returns
//   await app.quit();                                    // quit_app; resolves with the exit code
//
// Environment: ORVEL_APP (the built launcher executable; app.json beside it), ORVEL_PUBLISH
// (orvel-publish), ORVEL_DEMO_GAME (the demo game's ELF), ORVEL_ARTIFACTS (where screenshots and
// logs are kept; a temporary folder otherwise), ORVEL_APP_HOLDS ("1" when the launcher is built
// with the file seam's test hooks, which holding a thread in a file operation needs).
// `useVirtualDisplay()` gives the test process a display of its own (an Xvfb that picks a free
// display number itself, so tests can run side by side); `startDesktop()` adds a window manager,
// a compositor and a tray host (openbox, xcompmgr, trayer) for tests that need them.
//
// Every launcher gets its own HOME, data folder and runtime folder (so its single-instance
// socket is its own), the web engine's sandbox off (CI runs as root) and remote debugging on a
// free loopback port, which puppeteer-core connects to. Qt 6.4's engine is Chromium 102:
// puppeteer-core is pinned to a release of that time, as later ones speak a newer protocol.
import { spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../../..');
const require = createRequire(path.join(repo, 'ui', 'package.json'));
const puppeteer = require('puppeteer-core');

// Generous: the machine may be shared with other builds.
export const START_TIMEOUT_MS = 90_000;
export const EVENT_TIMEOUT_MS = 60_000;
export const EXIT_TIMEOUT_MS = 60_000;
// For a step of a long road through the pages (a click's result, a job's end) on a loaded machine,
// where one step has been seen to take more than half a minute.
export const STEP_TIMEOUT_MS = 180_000;

// Whether `stallAThread` and `holdFolder` can hold a thread: the launcher itself never waits in a
// file operation, so only its file seam's test hooks (left out of Release builds) can make it.
// A test that needs them skips with this reason otherwise.
export const HOLDS = process.env.ORVEL_APP_HOLDS === '1';
export const NO_HOLDS = 'needs the file seam\'s test hooks to hold a thread in a file operation, '
  + 'which this build leaves out (CMake option ORVEL_FAULT_INJECTION)';
// The name beside a file, with this after it, of a FIFO that holds the launcher's next operation
// on that file until a reader opens it (ORVEL_HOLD_SUFFIX of the file seam's test hooks).
const HOLD_SUFFIX = '.hold';

function need(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
}

export function artifactsDir() {
  const dir = process.env.ORVEL_ARTIFACTS || path.join(os.tmpdir(), 'orvel-app-artifacts');
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

export function tempDir(prefix = 'orvel-app-') {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

function run(program, args, options = {}) {
  const result = spawnSync(program, args, { encoding: 'utf8', ...options });
  if (result.status !== 0) {
    throw new Error(`${program} ${args.join(' ')} failed (${result.status}): ${result.stderr}`);
  }
  return result.stdout;
}

// The ports from 20000 up to the start of the range the kernel hands out ports from (32768 where
// that cannot be read, the kernel's own default). Where the range starts too close above 20000
// for tests running side by side, from 10000 on instead.
function portsBelowKernelRange() {
  const enough = 1000;
  let start = 32768;
  try {
    start = Number.parseInt(fs.readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8'), 10);
  } catch {
    // No /proc to ask.
  }
  const first = [20000, 10000].find((port) => start - port >= enough);
  if (first === undefined) {
    throw new Error(`the kernel hands out ports from ${start} on, leaving too few below it for `
      + 'the launchers\' debugging ports');
  }
  return { first, count: start - first };
}

// A loopback port for a launcher's debugging server, reserved until `release()`. A port the
// kernel hands out (a listen on port 0) is free only at that moment: closed again, it can be
// handed to a test running beside this one before this launcher binds it, and that test's
// launcher then fails to serve while its test drives this one. So the ports come from below the
// kernel's range for such ports, each reserved by a file made exclusively in a folder that every
// test process of this user shares and removed when the launcher has ended, and checked free by
// a listen of its own. A reservation left by a test process that was killed only takes its port
// out of use.
const PORTS = portsBelowKernelRange();
const portsDir = path.join(os.tmpdir(), `orvel-app-test-ports-${process.getuid()}`);

async function listenable(port) {
  const server = net.createServer();
  server.listen(port, '127.0.0.1');
  // Rejected on an error, such as the port in use.
  const listening = await once(server, 'listening').then(() => true, () => false);
  if (!listening) return false;
  server.close();
  await once(server, 'close');
  return true;
}

async function reservePort() {
  fs.mkdirSync(portsDir, { recursive: true });
  for (;;) {
    const port = PORTS.first + Math.floor(Math.random() * PORTS.count);
    const file = path.join(portsDir, String(port));
    try {
      fs.writeFileSync(file, String(process.pid), { flag: 'wx' });
    } catch (e) {
      if (e.code === 'EEXIST') continue;
      throw e;
    }
    if (await listenable(port)) return { port, release: () => fs.rmSync(file, { force: true }) };
    fs.rmSync(file, { force: true });
  }
}

// Polls `check` until it answers something truthy; answers that.
export async function waitFor(what, check, timeoutMs = EVENT_TIMEOUT_MS, intervalMs = 100) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, intervalMs));
  }
}

// Publishes the demo game into `dir`/content, signed with a key made for it, and writes a
// launcher configuration `dir`/launcher.json that serves it from that folder and trusts that key.
// Answers { content, config, gameId, gameName, buildId, version, source, key }: `source` is the
// folder published (change it and call `publishBuild` for another build), `key` the seed file.
export function publishDemo(dir, { gameId = 'demogame', gameName = 'Orvel Demo Game',
  buildId = 'demo-1', version = '1.0.0' } = {}) {
  const source = path.join(dir, 'source');
  const macos = path.join(source, 'DemoGame.app', 'Contents', 'MacOS');
  const content = path.join(dir, 'content');
  fs.mkdirSync(macos, { recursive: true });
  fs.mkdirSync(content, { recursive: true });
  fs.copyFileSync(need('ORVEL_DEMO_GAME'), path.join(macos, 'DemoGame'));
  fs.chmodSync(path.join(macos, 'DemoGame'), 0o755);
  fs.writeFileSync(path.join(source, 'DemoGame.app', 'Contents', 'Info.txt'),
    `${gameName} ${version}\n`);
  const key = path.join(dir, 'demo.key');
  const publicKey = run(need('ORVEL_PUBLISH'), ['keygen', key]).trim();
  run(need('ORVEL_PUBLISH'), ['build', '--content', content, '--game', gameId,
    '--build-id', buildId, '--version', version, '--exe', 'DemoGame.app/Contents/MacOS/DemoGame',
    '--key', key, '--kid', 'demo', '--title', `${gameName} ${version}`, source]);
  const config = path.join(dir, 'launcher.json');
  fs.writeFileSync(config, JSON.stringify({
    cdn: [content],
    trustedKeys: [{ kid: 'demo', public: publicKey }],
    games: [{ id: gameId, name: gameName, tagline: 'A tiny game the launcher installs and starts.',
      defaultChannel: 'live', folderName: 'DemoGame', links: {} }],
    links: {},
  }, null, 2));
  return { content, config, gameId, gameName, buildId, version, source, key };
}

// Publishes `demo`'s source folder as it is now as another build of its game, with its key,
// into its content folder: on `channel` (live unless given), in that channel's hidden folder
// when `hidden` (the folder's secret) is given. The Info.txt of the build says its name and
// `version`. Answers the manifest's reference the publisher prints.
export function publishBuild(demo, { buildId, version, channel, hidden, title } = {}) {
  fs.writeFileSync(path.join(demo.source, 'DemoGame.app', 'Contents', 'Info.txt'),
    `${demo.gameName} ${version}\n`);
  const out = run(need('ORVEL_PUBLISH'), ['build', '--content', demo.content, '--game',
    demo.gameId, '--build-id', buildId, '--version', version,
    '--exe', 'DemoGame.app/Contents/MacOS/DemoGame', '--key', demo.key, '--kid', 'demo',
    '--title', title ?? `${demo.gameName} ${version}`,
    ...(channel ? ['--channel', channel] : []), ...(hidden ? ['--hidden', hidden] : []),
    demo.source]);
  return JSON.parse(out);
}

let display = null;

// Starts an Xvfb for this test process (once) and makes it the DISPLAY of everything started
// afterwards; it ends with the process.
export async function useVirtualDisplay() {
  if (display) return display;
  // -noreset: by default the server resets itself when its last client goes, and a client that
  // connects meanwhile (the next test's window manager, as the last one's desktop ends) is refused.
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten',
    'tcp', '-noreset'], { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  let text = '';
  for await (const chunk of server.stdio[3]) {
    text += chunk;
    if (text.includes('\n')) break;
  }
  // Neither the pipe nor the server keeps the test process alive: it ends the server on exit.
  server.stdio[3].destroy();
  server.unref();
  const number = text.trim();
  if (!/^[0-9]+$/.test(number)) throw new Error(`Xvfb did not start: ${text}`);
  process.on('exit', () => server.kill('SIGTERM'));
  display = `:${number}`;
  process.env.DISPLAY = display;
  return display;
}

// Starts openbox, xcompmgr and trayer on the current display; answers a function that ends them.
// When the compositing manager does not come up, they are ended before the failure is thrown:
// left running, they would keep the test process alive long after its test failed.
export async function startDesktop() {
  const children = [
    ['openbox', []],
    ['xcompmgr', []],
    ['trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'request', '--height', '32',
      '--transparent', 'false', '--SetDockType', 'true']],
  ].map(([program, args]) => {
    const child = spawn(program, args, { stdio: ['ignore', 'ignore', 'pipe'] });
    child.output = '';
    child.stderr.on('data', (chunk) => { child.output += chunk; });
    return child;
  });
  const stop = async () => {
    for (const child of children) {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    }
  };
  const [, compositor] = children;
  try {
    // The launcher makes its pet only when a compositing manager runs. A start takes a moment,
    // more on a busy machine; one that ended says why at once.
    await waitFor('the compositing manager', () => {
      if (compositor.exitCode !== null || compositor.signalCode !== null) {
        throw new Error(`xcompmgr ended (${compositor.exitCode ?? compositor.signalCode}): `
          + compositor.output);
      }
      const out = spawnSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' }).stdout || '';
      return /"xcompmgr"/.test(out);
    }, START_TIMEOUT_MS, 100);
  } catch (failure) {
    await stop();
    throw failure;
  }
  // Give the window manager and the tray host time to claim their selections.
  await waitFor('the tray host', () => {
    const out = spawnSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' }).stdout || '';
    return /trayer|panel/i.test(out);
  }, 20_000, 200).catch(() => undefined);
  return stop;
}

// A launcher on a desktop (startDesktop, so it makes its pet too) with the demo game: answers
// { demo, app, main, id }, its main page and its main window's X id.
export async function startOnDesktop(t, name) {
  const stopDesktop = await startDesktop();
  t.after(stopDesktop);
  const demo = publishDemo(tempDir());
  const app = await startLauncher({ config: demo.config, name });
  t.after(() => app.kill());
  const main = await app.page('index.html');
  return { demo, app, main, id: await windowNamed('Orvel Launcher') };
}

// Polls `check` until it answers { ok: true, ... }; answers that. On a time-out the error shows
// the last answer, which says what was seen instead.
export async function until(what, check, timeoutMs = EVENT_TIMEOUT_MS) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const last = await check();
    if (last.ok) return last;
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${what}; last: ${JSON.stringify(last)}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// Runs an X11 tool (xdotool, xwininfo, xprop) on the current display; answers its output.
export function x11(program, args) {
  return run(program, args);
}

export const xdotool = (...args) => x11('xdotool', args.map(String));

// The ids of the shown X windows whose title is exactly `title`, now.
function shownWindows(title) {
  const r = spawnSync('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`],
    { encoding: 'utf8', timeout: 10_000 });
  return r.status === 0 ? r.stdout.trim().split('\n').filter(Boolean) : [];
}

// The shown X window whose title is exactly `title`, once there is one; answers its id.
export function windowNamed(title, timeoutMs = EVENT_TIMEOUT_MS) {
  return waitFor(`the window ${title}`, () => shownWindows(title)[0] ?? null, timeoutMs);
}

// The top of the usable area of the screen (below docked panels).
export function workAreaTop() {
  const m = /= (-?\d+), (-?\d+),/.exec(x11('xprop', ['-root', '_NET_WORKAREA']));
  return m ? Number(m[2]) : 0;
}

// The top-level window that holds the X window `id`: the frame a window manager put around it,
// or the window itself; its id, as xdotool gives ids.
export function topLevelOf(id) {
  for (let at = String(id); ;) {
    const tree = x11('xwininfo', ['-id', at, '-tree']);
    const root = /Root window id: (0x[0-9a-f]+)/.exec(tree)[1];
    const parent = /Parent window id: (0x[0-9a-f]+)/.exec(tree)[1];
    if (parent === root) return String(Number(at));
    at = parent;
  }
}

// The top-level window under the X pointer now, which is the one a click there goes to: the X
// server leaves out a window whose input region is empty where the pointer is, as it leaves out
// the pet's strip while it lets clicks through. Its id as `topLevelOf` gives it; null over the
// desktop's root.
export function topLevelUnderPointer() {
  const at = /WINDOW=(\d+)/.exec(xdotool('getmouselocation', '--shell'))?.[1];
  return at ? topLevelOf(at) : null;
}

// Moves the main window (X id `mainId`) to the top of the screen, 20 pixels below the top of the
// usable area: the pet's strip (the window `petId`, whose page is `pet`) then lies over the main
// window's title bar and the top of its page. Answers, once the pet stands there,
// { strip, below, layout }: the strip's and the main window's geometry, and the pet's layout.
export async function stripOverMain(app, pet, mainId, petId) {
  const top = workAreaTop();
  xdotool('windowmove', mainId, windowGeometry(mainId).x, top + 20);
  return until('the strip over the main window', async () => {
    const layout = await app.invoke(pet, 'pet_layout');
    const strip = windowGeometry(petId);
    const below = windowGeometry(mainId);
    return { ok: layout.ok && layout.value?.inside === true && strip.mapped && strip.y === top
      && below.y === top + 20, strip, below, layout: layout.value };
  });
}

// A window's position (of its inner area, about the root) and size, and whether it is shown.
export function windowGeometry(id) {
  const values = Object.fromEntries(xdotool('getwindowgeometry', '--shell', id).trim().split('\n')
    .map((line) => line.split('=')).map(([k, v]) => [k, Number(v)]));
  const mapped = /Map State: IsViewable/.test(x11('xwininfo', ['-id', id]));
  return { x: values.X, y: values.Y, width: values.WIDTH, height: values.HEIGHT, mapped };
}

// What acts on a click in the pages: a button (whatever role it is given), a link, and an element
// given a link's or a checkbox's role and a click handler of its own. A click on a text field or
// its label only moves the focus.
const ACTING = 'button, a[href], [role="button"], [role="link"], [role="checkbox"]';

// Puts `text` into the field `selector` in one input, as a paste does: the page checks that
// folder alone, not each part of it typed on the way.
export async function pasteInto(page, selector, text) {
  await page.click(selector, { clickCount: 3 });
  await page.keyboard.press('Backspace');
  await page.keyboard.sendCharacter(text);
}

// Clicks with the mouse, as a player does, the first element matching `selector` whose trimmed
// text is `text` (or any, when `text` is undefined) and whose click acts, once it is there, has
// stopped moving (a panel sliding in, a menu opening) and nothing lies over its middle (a toast for
// its few seconds), so the click lands on it. What acts on the click is that element or its
// closest ancestor that acts (the button around a label matched, whose padding acts as the label
// does), and it must not be disabled. A page that changed between that look and the click (on a
// busy machine a slide can stall for longer than the look's two polls) may still take the click
// elsewhere, or on the element while it is disabled; one whose element went or was hidden in
// between is looked for again. A click that reached nothing that acts did
// nothing: it is logged with what it reached and made again. One that reached another element
// that acts has done what the test did not ask for, and fails.
export async function clickOn(page, selector, text, timeoutMs = STEP_TIMEOUT_MS) {
  const what = text === undefined ? selector : `${selector} "${text}"`;
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const handle = await page.waitForFunction((s, t, acting) => {
      const disabled = (e) => (e.closest(acting) ?? e).matches(':disabled, [aria-disabled="true"]');
      const found = [...document.querySelectorAll(s)].find((e) => !disabled(e)
        && (t === undefined || e.textContent.trim() === t));
      if (!found) return null;
      const r = found.getBoundingClientRect();
      const now = `${r.x},${r.y},${r.width},${r.height}`;
      const still = r.width > 0 && found.__orvelLastRect === now;
      found.__orvelLastRect = now;
      const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
      if (!still || !hit || !found.contains(hit)) return null;
      // What the next click reaches, and whether it was disabled then: the page still sees a
      // click on a disabled button, which does nothing.
      window.__orvelClick?.stop();
      const click = { target: null, disabled: false };
      const onClick = (e) => {
        if (click.target) return;
        click.target = e.target;
        click.disabled = disabled(e.target);
      };
      window.addEventListener('click', onClick, true);
      click.stop = () => window.removeEventListener('click', onClick, true);
      window.__orvelClick = click;
      return found;
    }, { timeout: Math.max(deadline - Date.now(), 1), polling: 100 }, selector, text, ACTING);
    try {
      await handle.asElement().click();
    } catch (failure) {
      // Gone or hidden between the look and the click (a part drawn afresh, one that left by
      // itself): look again. Any other failure is the test's.
      const shown = await handle.evaluate((e) => e.isConnected && e.getClientRects().length > 0)
        .catch(() => false);
      if (shown) throw failure;
      await page.evaluate(() => window.__orvelClick?.stop()).catch(() => {});
      console.log(`clicking ${what} found it gone before the click; looking again`);
      continue;
    }
    const click = await handle.evaluate((found, acting) => {
      const { target, disabled, stop } = window.__orvelClick;
      stop();
      const describe = (e) => {
        const classes = (e.getAttribute('class') ?? '').split(/\s+/).filter(Boolean);
        const name = [e.localName, ...(e.id ? [`#${e.id}`] : []), ...classes.map((c) => `.${c}`)];
        return `${name.join('')} "${e.textContent.replace(/\s+/g, ' ').trim().slice(0, 60)}"`;
      };
      if (!target) return { missed: 'made no click' };
      const acted = target.closest(acting);
      if (disabled) return { missed: `reached ${describe(acted ?? target)} while it was disabled` };
      const wanted = found.closest(acting) ?? found;
      if (acted === wanted || (!acted && wanted.contains(target))) return {};
      if (acted) return { other: describe(acted) };
      return { missed: `reached ${describe(target)}, which does not act` };
    }, ACTING);
    if (click.other) throw new Error(`clicking ${what} acted on ${click.other} instead`);
    if (!click.missed) return;
    console.log(`clicking ${what} ${click.missed}; clicking again`);
  }
}

// Records the text of every element matching `selector` (by default the toasts) that the page
// shows from now on, in the order they come, also of one that leaves before it is looked for;
// `recorded` answers them.
export async function recordTexts(page, selector = '.ov-toast') {
  await page.evaluate((s) => {
    window.__orvelRecorded = [];
    new MutationObserver(() => {
      for (const e of document.querySelectorAll(s)) {
        if (!window.__orvelRecorded.includes(e.textContent)) window.__orvelRecorded.push(e.textContent);
      }
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  }, selector);
}
export const recorded = (page) => page.evaluate(() => window.__orvelRecorded);

// Waits until an element matching `selector` holds `text` in its text; answers that text.
// On a time-out the error says what those elements held instead.
export async function waitForText(page, selector, text, timeoutMs = STEP_TIMEOUT_MS) {
  try {
    const found = await page.waitForFunction((s, t) =>
      [...document.querySelectorAll(s)].map((e) => e.textContent).find((c) => c.includes(t)),
    { timeout: timeoutMs, polling: 100 }, selector, text);
    return await found.jsonValue();
  } catch (failure) {
    const held = await page.$$eval(selector, (list) => list.map((e) => e.textContent))
      .catch(() => []);
    throw new Error(`no ${selector} said "${text}" (they said: ${JSON.stringify(held)}): `
      + `${failure.message}`);
  }
}

// Kills the renderer process of `window`'s page ("main" or "pet") as the kernel's out-of-memory
// killer would; answers the process that ended.
export async function killRenderer(app, window) {
  const pid = await app.renderer(window);
  process.kill(pid, 'SIGKILL');
  return pid;
}

// The page `page` of `window` once a renderer other than `killed` (whose page is gone with it)
// runs it and its bridge answers `command`: puppeteer's page of the window, which lives on
// through its renderers.
export async function pageBack(app, page, window, killed, command, args = {}) {
  await app.renderer(window, killed);
  return waitFor(`the page ${page} back with its bridge`, async () => {
    try {
      const p = await app.page(page);
      const answer = await app.invoke(p, command, args);
      return answer.ok ? p : null;
    } catch {
      return null;  // the page is still being loaded
    }
  }, STEP_TIMEOUT_MS);
}

// Saves a PNG of the whole display (windows, the tray host and its icons) as `name`.png in the
// artifacts folder; answers its path.
export function screenshotDisplay(name) {
  const file = path.join(artifactsDir(), `${name}.png`);
  run('import', ['-window', 'root', file]);
  return file;
}

// The pixels of `area` ({ x, y, width, height }) as rows of 8-bit RGB: of the display as it shows
// them (`window` "root"), or of the X window `window`'s own contents, `area` then about the
// window, whatever lies over it on the display (a compositing manager keeps each window's
// contents apart and blends them only on the display).
export function pixels(area, window = 'root') {
  const { x, y, width, height } = area;
  const r = spawnSync('import', ['-window', String(window), '-crop', `${width}x${height}+${x}+${y}`,
    '+repage', '-depth', '8', 'rgb:-'], { maxBuffer: 64 * 1024 * 1024, timeout: 30_000 });
  if (r.status !== 0 || r.stdout.length !== width * height * 3) {
    throw new Error(`import of ${window} failed (${r.status}, ${r.stdout?.length} bytes): `
      + `${r.stderr}`);
  }
  return r.stdout;
}

// How many pixels of two captures of the same size differ.
export function differingPixels(a, b) {
  let differing = 0;
  for (let i = 0; i < a.length; i += 3) {
    if (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2]) differing += 1;
  }
  return differing;
}

// Holds the next document of `page`'s window before its bridge script runs, by a breakpoint on
// the script's first line through the web engine's debugger: that document never announces
// itself, so for the launcher the window's page stays gone until `release()`. A breakpoint outlives
// the renderer it was set in, so it also holds the document of the renderer that replaces it.
// Answers { held() (true once a document is held there), release() }.
export async function holdNextBridge(page) {
  const session = await page.target().createCDPSession();
  let held = false;
  session.on('Debugger.paused', () => { held = true; });
  await session.send('Debugger.enable');
  const { breakpointId } = await session.send('Debugger.setBreakpointByUrl',
    { url: 'userscript:orvel-bridge', lineNumber: 0 });
  return {
    held: () => held,
    release: async () => {
      await session.send('Debugger.removeBreakpoint', { breakpointId });
      // Detaching the debugger lets the document go on.
      await session.detach();
    },
  };
}

// The first file named `name` below `top`, folders whose names start with a dot left out (the
// launcher's own state and staging); null when there is none.
export function findFile(top, name) {
  for (const entry of fs.readdirSync(top, { withFileTypes: true })) {
    const at = path.join(top, entry.name);
    if (entry.isFile() && entry.name === name) return at;
    if (entry.isDirectory() && !entry.name.startsWith('.')) {
      const found = findFile(at, name);
      if (found) return found;
    }
  }
  return null;
}

// Serves the demo's content folder from a loopback mirror (`startMirror`), closed when the test
// `t` ends, and names it as the demo launcher's only server. Answers the mirror.
export async function serveDemo(t, demo) {
  const mirror = await startMirror(demo.content);
  t.after(mirror.close);
  const config = JSON.parse(fs.readFileSync(demo.config, 'utf8'));
  config.cdn = [mirror.url];
  fs.writeFileSync(demo.config, JSON.stringify(config, null, 2));
  return mirror;
}

// Serves a published content folder over loopback HTTP, counting the body bytes it sends and
// logging each request. Answers { url, sent, requests, close(), holdChunks(), held(), release(),
// goAway(), comeBack() }: after `holdChunks()` every request for a chunk waits, unanswered, until
// `release()`; `held()` counts those waiting; between `goAway()` and `comeBack()` the mirror is
// gone from the network.
export async function startMirror(root) {
  const top = path.resolve(root);
  const mirror = { sent: 0, requests: [] };
  let holding = false;
  const waiting = [];
  mirror.holdChunks = () => { holding = true; };
  mirror.held = () => waiting.length;
  mirror.release = () => {
    holding = false;
    for (const answer of waiting.splice(0)) answer();
  };
  // Gone: every connection, open or new, ends at once, as when the mirror's host drops off the
  // network; back: it answers again at the same address.
  let away = false;
  const sockets = new Set();
  mirror.goAway = () => {
    away = true;
    for (const socket of sockets) socket.destroy();
  };
  mirror.comeBack = () => { away = false; };
  const server = http.createServer((req, res) => {
    mirror.requests.push(`${new Date().toISOString()} ${req.method} ${req.url}`);
    if (away) {
      req.socket.destroy();
      return;
    }
    if (holding && req.url.includes('/chunks/')) {
      waiting.push(() => serve(req, res));
      return;
    }
    serve(req, res);
  });
  const serve = (req, res) => {
    const file = path.resolve(top, `.${decodeURIComponent(new URL(req.url, 'http://x').pathname)}`);
    if (req.method !== 'GET' || !file.startsWith(`${top}${path.sep}`) || !fs.existsSync(file)
      || !fs.statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    const body = fs.readFileSync(file);
    res.writeHead(200, { 'Content-Length': body.length, 'Content-Type': 'application/octet-stream' });
    res.end(body, () => { mirror.sent += body.length; });
  };
  server.on('connection', (socket) => {
    if (away) {
      socket.destroy();
      return;
    }
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  mirror.url = `http://127.0.0.1:${server.address().port}/`;
  mirror.close = () => new Promise((resolve) => {
    server.close(resolve);
    server.closeAllConnections();
  });
  return mirror;
}

// A loopback peer that takes every connection and never answers: a stalled mirror, report
// service or feed. Answers { url (ending in "/"), connections(), close() }.
export async function startSilentPeer() {
  const sockets = new Set();
  let connections = 0;
  const server = net.createServer((socket) => {
    connections += 1;
    sockets.add(socket);
    socket.on('error', () => undefined);
    socket.on('close', () => sockets.delete(socket));
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    connections: () => connections,
    close: () => new Promise((resolve) => {
      for (const socket of sockets) socket.destroy();
      server.close(resolve);
    }),
  };
}

// True while a window titled exactly `title` is mapped on the display.
export function windowShown(title = 'Orvel Launcher') {
  return shownWindows(title).length > 0;
}

// Times the end of `app`, whose main window is shown, after `request()` (which asks it to quit
// and need not wait for an answer): answers { windowsGoneMs, exitedMs, exit }, both times from the
// request to the first look that found it so, looking every 20 ms; rejects when the process has
// not ended after `timeoutMs`.
export async function timeQuit(app, request, timeoutMs = EXIT_TIMEOUT_MS) {
  if (!windowShown()) throw new Error('no launcher window is shown before quitting');
  let exit = null;
  app.exited.then((e) => { exit = e; });
  const started = performance.now();
  request();
  let windowsGoneMs = null;
  while (exit === null) {
    if (windowsGoneMs === null && !windowShown()) {
      windowsGoneMs = Math.round(performance.now() - started);
    }
    if (performance.now() - started > timeoutMs) {
      throw new Error(`the launcher did not end within ${timeoutMs} ms`);
    }
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  const exitedMs = Math.round(performance.now() - started);
  return { windowsGoneMs: windowsGoneMs ?? exitedMs, exitedMs, exit };
}

// True while a thread of process `pid` waits in the kernel's open of a FIFO for its other end:
// a launcher's thread caught by a folder hold (`holdFolder`) or stalled (`stallAThread`).
export function waitsForFifoReader(pid) {
  const tasks = `/proc/${pid}/task`;
  const channel = (tid) => {
    try {
      return fs.readFileSync(path.join(tasks, tid, 'wchan'), 'utf8');
    } catch {
      return '';  // the thread has ended meanwhile
    }
  };
  return fs.readdirSync(tasks).map(channel)
    .some((c) => c === 'wait_for_partner' || c === 'fifo_open');
}

// True when process `pid` is `ancestor` or one of its descendants, now.
function descendsFrom(pid, ancestor) {
  for (let at = pid; at > 1;) {
    if (at === ancestor) return true;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${at}/stat`, 'utf8');
    } catch {
      return false;  // ended meanwhile
    }
    // The parent's id is the second field after the command name, which may hold spaces.
    at = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
  }
  return false;
}

// Starts the launcher. Options: config (a launcher configuration file), args (more arguments),
// env (more environment), home (a HOME to share with another launch; new otherwise), name (for
// the log file in the artifacts folder), program (another launcher executable than ORVEL_APP,
// e.g. an installed copy).
export async function startLauncher(options = {}) {
  const home = options.home ?? tempDir();
  const dataDir = path.join(home, 'data');
  const runtimeDir = path.join(home, 'run');
  fs.mkdirSync(runtimeDir, { recursive: true, mode: 0o700 });
  const { port, release } = await reservePort();
  const args = [...(options.config ? ['--config', options.config] : []), ...(options.args ?? [])];
  const logFile = path.join(artifactsDir(), `${options.name ?? 'launcher'}-${port}.out`);
  const out = fs.openSync(logFile, 'w');
  const child = spawn(options.program ?? need('ORVEL_APP'), args, {
    stdio: ['ignore', out, out],
    env: {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, '.config'),
      XDG_DATA_HOME: path.join(home, '.local', 'share'),
      XDG_RUNTIME_DIR: runtimeDir,
      ORVEL_LAUNCHER_DATA_DIR: dataDir,
      QTWEBENGINE_DISABLE_SANDBOX: '1',
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
      QTWEBENGINE_CHROMIUM_FLAGS: '--disable-dev-shm-usage --disable-gpu',
      ORVEL_HOLD_SUFFIX: HOLD_SUFFIX,
      ...(options.env ?? {}),
    },
  });
  fs.closeSync(out);
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => {
    release();
    resolve({ code, signal });
  }));
  const app = new Launcher({ child, exited, port, home, dataDir, logFile });
  return app;
}

export class Launcher {
  constructor({ child, exited, port, home, dataDir, logFile }) {
    Object.assign(this, { child, exited, port, home, dataDir, logFile });
    this.browser = null;
    this.listeners = 0;
    // The read ends opened by released folder holds, closed once the process has ended: a check
    // that opened its FIFO must never find the reader gone when it writes.
    this.readers = [];
    this.exited.then(() => {
      for (const fd of this.readers.splice(0)) fs.closeSync(fd);
    });
  }

  // The launcher's log file (launcher.log in its data folder), as text.
  log() {
    try {
      return fs.readFileSync(path.join(this.dataDir, 'logs', 'launcher.log'), 'utf8');
    } catch {
      return '';
    }
  }

  // What the process wrote to standard output and error.
  output() {
    return fs.readFileSync(this.logFile, 'utf8');
  }

  async connect() {
    if (this.browser) return this.browser;
    this.browser = await waitFor('the launcher\'s web engine', async () => {
      if (this.child.exitCode !== null) {
        throw new Error(`the launcher ended with ${this.child.exitCode}:\n${this.output()}`);
      }
      try {
        return await puppeteer.connect({ browserURL: `http://127.0.0.1:${this.port}`,
          defaultViewport: null });
      } catch {
        return null;
      }
    }, START_TIMEOUT_MS, 250);
    return this.browser;
  }

  // The puppeteer Page of the window showing `page` ("index.html" or "pet.html"), once its bridge
  // is there.
  async page(page) {
    const browser = await this.connect();
    const target = await browser.waitForTarget(
      (t) => t.type() === 'page' && t.url() === `orvel://localhost/${page}`,
      { timeout: START_TIMEOUT_MS });
    const p = await target.page();
    await p.waitForFunction(() => !!window.__ORVEL_BRIDGE__, { timeout: START_TIMEOUT_MS });
    return p;
  }

  // Calls `command` from `page` through its bridge. Answers { ok, value } or { ok: false, error }.
  async invoke(page, command, args = {}) {
    return page.evaluate((c, a) => window.__ORVEL_BRIDGE__.invoke(c, a).then(
      (value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) })),
    command, args);
  }

  // Subscribes `page` to `event` and answers once the launcher has registered the subscription,
  // so that nothing done afterwards can be missed. `next()` of the answer then waits for the next
  // payload that `accept` (a function's source text taking the payload) accepts.
  async nextEvent(page, event, accept = '() => true', timeoutMs = EVENT_TIMEOUT_MS) {
    const key = `__orvelTestEvent${++this.listeners}`;
    await page.evaluate(async (k, e, acceptSource) => {
      const acceptFn = (0, eval)(`(${acceptSource})`);
      const bridge = window.__ORVEL_BRIDGE__;
      let received;
      window[k] = new Promise((resolve) => { received = resolve; });
      const handler = bridge.transformCallback((message) => {
        if (message.event === e && acceptFn(message.payload)) received(message);
      }, false);
      await bridge.invoke('event_listen', { event: e, target: { kind: 'Any' }, handler });
    }, key, event, accept);
    return {
      next: () => page.waitForFunction((k) => window[k], { timeout: timeoutMs, polling: 100 }, key)
        .then((handle) => handle.jsonValue()),
    };
  }

  // Leaves one of the launcher's command threads stuck for good in a file operation, as on a
  // network mount that stopped answering: the check of a folder held as below and never released.
  // No stop flag reaches it, so a quit can end only by its bound. Resolves once the thread waits
  // there.
  async stallAThread(page, gameId) {
    const held = this.holdFolder('stalled-mount');
    this.invoke(page, 'check_install_dir', { gameId, path: held.path }).catch(() => undefined);
    await waitFor('a thread stuck in a file operation', () => waitsForFifoReader(this.child.pid));
  }

  // A folder `name` (in this launcher's home) whose check (check_install_dir) waits in its write
  // test until `release()`. The folder does not exist yet, so the write test first makes it; a
  // FIFO beside it that nobody has opened for reading holds that operation (the seam's test hooks
  // open it for writing, which waits for a reader). `release()` gives it one: every check waiting
  // there then goes on, and so does every later one. Answers { path, gone(), release() };
  // `gone()` is true once a check has gone past the FIFO and removed it.
  holdFolder(name) {
    const folder = path.join(this.home, 'held', name);
    fs.mkdirSync(path.dirname(folder), { recursive: true });
    const fifo = `${folder}${HOLD_SUFFIX}`;
    run('mkfifo', [fifo]);
    return {
      path: folder,
      gone: () => !fs.existsSync(fifo),
      release: () => {
        this.readers.push(fs.openSync(fifo, fs.constants.O_RDONLY | fs.constants.O_NONBLOCK));
      },
    };
  }

  // The renderer process of the page of the window `window` ("main" or "pet"), once the log names
  // one other than `previous` that is among the launcher's own processes: the launcher logs each
  // renderer process a page gets.
  renderer(window, previous = null) {
    const logged = new RegExp(`the page of the window ${window} runs in renderer process ([0-9]+)`,
      'g');
    return waitFor(`a renderer process of the window ${window}`, () => {
      const pid = Number([...this.log().matchAll(logged)].at(-1)?.[1] ?? 0);
      return pid && pid !== previous && descendsFrom(pid, this.child.pid) ? pid : null;
    });
  }

  // Saves a PNG of `page` as `name`.png in the artifacts folder; answers its path.
  async screenshot(page, name) {
    const file = path.join(artifactsDir(), `${name}.png`);
    await page.screenshot({ path: file });
    return file;
  }

  // Resolves with { code, signal } once the process ended, or rejects after `timeoutMs`.
  async waitForExit(timeoutMs = EXIT_TIMEOUT_MS) {
    let timer;
    const timeout = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error('the launcher did not end')), timeoutMs);
    });
    try {
      return await Promise.race([this.exited, timeout]);
    } finally {
      clearTimeout(timer);
    }
  }

  // Asks the launcher to quit through the main page and waits for the process to end.
  async quit() {
    const main = await this.page('index.html');
    await this.invoke(main, 'quit_app').catch(() => undefined);
    this.disconnect();
    return this.waitForExit();
  }

  disconnect() {
    if (this.browser) this.browser.disconnect();
    this.browser = null;
  }

  // Ends the process whatever state it is in (for clean-up after a failed test).
  async kill() {
    this.disconnect();
    if (this.child.exitCode === null && this.child.signalCode === null) {
      this.child.kill('SIGKILL');
      await this.exited;
    }
  }
}
