// The desktop pet in the real launcher on a virtual X11 desktop: its window stands on the main
// window, follows it, sees the X pointer (moved by xdotool), lets clicks through its strip but not
// through the creature, hides with the main window, and is transparent; without a compositing
// manager there is no pet.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { before, test } from 'node:test';

import {
  EVENT_TIMEOUT_MS, publishDemo, screenshotDisplay, startDesktop, startLauncher, tempDir,
  until, useVirtualDisplay, windowGeometry as geometry, windowNamed, workAreaTop, xdotool,
} from './harness.mjs';

before(useVirtualDisplay);

const BACKDROP = [46, 139, 87];

// Whether `check` turns true within `timeoutMs`.
async function within(timeoutMs, check) {
  const deadline = Date.now() + timeoutMs;
  while (!(await check())) {
    if (Date.now() > deadline) return false;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return true;
}

// The display's pixel at (x, y), as [r, g, b], read from a whole-screen capture.
function pixelOf(ppm, x, y) {
  // P6 <width> <height> <max>\n then RGB bytes.
  const header = /^P6\s+(\d+)\s+(\d+)\s+(\d+)\s/.exec(ppm.subarray(0, 64).toString('latin1'));
  const width = Number(header[1]);
  const at = header[0].length + (y * width + x) * 3;
  return [ppm[at], ppm[at + 1], ppm[at + 2]];
}

function captureDisplay() {
  const r = spawnSync('import', ['-window', 'root', '-depth', '8', 'ppm:-'], { maxBuffer: 64 * 1024 * 1024 });
  assert.equal(r.status, 0, String(r.stderr));
  return r.stdout;
}

// A window that stands for the desktop behind the launcher: one colour over the whole screen.
function startBackdrop(dir) {
  const file = path.join(dir, 'backdrop.ppm');
  const [width, height] = [1600, 1000];
  const body = Buffer.alloc(width * height * 3);
  for (let i = 0; i < body.length; i += 3) body.set(BACKDROP, i);
  fs.writeFileSync(file, Buffer.concat([Buffer.from(`P6 ${width} ${height} 255\n`), body]));
  const child = spawn('display', ['-title', 'backdrop', '-geometry', '+0+0', file],
    { stdio: 'ignore' });
  return () => child.kill('SIGTERM');
}

// Where the creature stands, in the pet page's pixels: the middle of what is drawn just above the
// ground line (the speech bubble and particles are higher up), or null when nothing is drawn.
async function creature(pet, ground) {
  return pet.evaluate((groundLine) => {
    const canvas = document.getElementById('pet');
    const ratio = canvas.width / canvas.clientWidth;
    const top = Math.max(0, Math.round((groundLine - 24) * ratio));
    const rows = Math.max(1, Math.round(20 * ratio));
    const data = canvas.getContext('2d').getImageData(0, top, canvas.width, rows).data;
    let left = Infinity;
    let right = -Infinity;
    for (let i = 3; i < data.length; i += 4) {
      if (data[i] === 0) continue;
      const x = ((i - 3) / 4) % canvas.width;
      left = Math.min(left, x);
      right = Math.max(right, x);
    }
    if (left > right) return null;
    return { x: (left + right) / 2 / ratio, left: left / ratio, right: right / ratio,
      y: groundLine - 16 };
  }, ground);
}

// Records what a page's pointer events and the pet canvas's pointer capture do.
async function recordPointer(page, events) {
  await page.evaluate((names) => {
    window.__seen = [];
    const target = document.getElementById('pet') ?? window;
    for (const name of names) {
      target.addEventListener(name, (e) => window.__seen.push([name, e.clientX, e.clientY]), true);
    }
  }, events);
}

// From now on, keeps every `event` that reaches `page` (once this resolves, none is missed).
async function record(page, event) {
  await page.evaluate(async (e) => {
    window.__heard ??= {};
    window.__heard[e] = [];
    const bridge = window.__ORVEL_BRIDGE__;
    const handler = bridge.transformCallback((m) => window.__heard[e].push(m.payload), false);
    await bridge.invoke('event_listen', { event: e, target: { kind: 'Any' }, handler });
  }, event);
}

// The first payload of `event` recorded on `page` that `accept` takes (waiting for it).
async function heard(page, event, accept = () => true) {
  const found = await until(`the event ${event}`, async () => {
    const payloads = await page.evaluate((e) => window.__heard[e], event);
    const payload = payloads.find(accept);
    return { ok: payload !== undefined, payload, payloads };
  });
  return found.payload;
}

const seen = (page) => page.evaluate(() => window.__seen);

const near = (a, b, tolerance = 1) => Math.abs(a - b) <= tolerance;

test('without a compositing manager there is no pet, and the launcher runs on', async (t) => {
  const demo = publishDemo(tempDir());
  const app = await startLauncher({ config: demo.config, name: 'pet-no-compositor' });
  t.after(() => app.kill());
  const main = await app.page('index.html');
  assert.ok((await app.invoke(main, 'bootstrap')).ok);
  await until('the warning', () => ({ ok: app.log().includes(
    'could not create the Orvel pet: no compositing manager runs on the X11 screen 0') }));
  const pages = (await app.browser.pages()).map((p) => p.url());
  assert.deepEqual(pages, ['orvel://localhost/index.html']);
  assert.deepEqual(await app.quit(), { code: 0, signal: null });
});

test('the pet stands on the main window, follows it, sees the pointer and lets clicks through',
  async (t) => {
    const dir = tempDir();
    const demo = publishDemo(dir);
    const stopDesktop = await startDesktop();
    t.after(stopDesktop);
    t.after(startBackdrop(dir));
    await windowNamed('backdrop');
    // The pointer rests in a corner, away from the pet.
    xdotool('mousemove', 0, 999);
    const app = await startLauncher({ config: demo.config, name: 'pet' });
    t.after(() => app.kill());
    const main = await app.page('index.html');
    const pet = await app.page('pet.html');
    const title = JSON.parse(fs.readFileSync(path.join(path.dirname(process.env.ORVEL_APP),
      'app.json'), 'utf8')).productName;
    const mainId = await windowNamed(title);
    const petId = await windowNamed('Orvel');

    // Shown at the place computed from the main window: same left edge and width, 190 high,
    // standing on the main window's top edge.
    const placed = async (what) => until(what, async () => {
      const m = geometry(mainId);
      const p = geometry(petId);
      const answer = await app.invoke(pet, 'pet_layout');
      assert.ok(answer.ok, answer.error);
      const layout = answer.value;
      const top = Math.max(workAreaTop(), m.y - 190);
      const ok = p.mapped && layout !== null && p.x === m.x && p.width === m.width
        && p.height === 190 && layout.width === m.width
        && (layout.inside ? p.y === workAreaTop() && layout.ground === 36 + m.y - p.y
          : p.y === top && layout.ground === m.y - top);
      return { ok, main: m, pet: p, layout };
    });
    const first = await placed('the pet over the main window');
    assert.equal(first.layout.inside, false);

    // A move of the main window moves the pet, and a small one is told to the page.
    for (const event of ['pet:moved', 'pet:cursor', 'pet:layout', 'pet:visible']) {
      await record(pet, event);
    }
    xdotool('windowmove', mainId, first.main.x + 40, first.main.y + 200);
    const second = await placed('the pet to follow the main window');
    assert.deepEqual(await heard(pet, 'pet:moved'), [40, 200]);

    // The X pointer, in the pet page's coordinates.
    xdotool('mousemove', 700, 420);
    await heard(pet, 'pet:cursor', ([x, y]) => x === 700 - second.pet.x && y === 420 - second.pet.y);

    // The strip is transparent: away from the creature, the display shows the desktop there.
    const standing = await until('the creature on the ground', async () => {
      const c = await creature(pet, second.layout.ground);
      return { ok: c !== null, c };
    });
    const emptyX = standing.c.x < second.layout.width / 2 ? second.layout.width - 120 : 120;
    await app.screenshot(pet, 'pet-page');
    screenshotDisplay('pet-display-above');
    const shot = captureDisplay();
    assert.deepEqual(pixelOf(shot, second.pet.x + emptyX, second.main.y - 30), BACKDROP);
    assert.notDeepEqual(pixelOf(shot, second.pet.x + emptyX, second.main.y + 30), BACKDROP);

    // Close to the top of the work area the strip lies over the main window's top; a click on
    // an empty part of it reaches the main page, a press on the creature picks the pet up.
    const top = workAreaTop();
    xdotool('windowmove', mainId, second.main.x, top + 20);
    assert.equal((await heard(pet, 'pet:layout', (l) => l.inside)).ground, 56);
    const third = await placed('the strip over the main window');
    assert.equal(third.pet.y, top);
    await recordPointer(main, ['pointerdown']);
    await main.evaluate(() => window.addEventListener('click', (e) => {
      e.preventDefault();
      e.stopPropagation();
    }, true));
    const { c } = await until('the creature on the ground', async () => {
      const at = await creature(pet, third.layout.ground);
      return { ok: at !== null, c: at };
    });
    const clickX = c.x < third.layout.width / 2 ? third.layout.width - 120 : 120;
    const clickY = 150;
    xdotool('mousemove', third.pet.x + clickX, third.pet.y + clickY);
    xdotool('click', 1);
    const clicked = await until('the click on the main page', async () => {
      const s = await seen(main);
      return { ok: s.length > 0, s };
    });
    assert.ok(near(clicked.s[0][1], clickX) && near(clicked.s[0][2], third.pet.y + clickY - third.main.y),
      JSON.stringify(clicked.s));

    await recordPointer(pet, ['gotpointercapture', 'lostpointercapture']);
    let aimed = null;
    const held = await until('the creature to be picked up', async () => {
      // The creature may walk: aim at where it stands now, and press once the pet window has
      // heard of the pointer there (the back end then takes the window's clicks).
      const at = await creature(pet, third.layout.ground);
      if (at === null) return { ok: false };
      const x = Math.round(at.x) + (aimed === Math.round(at.x) ? 1 : 0);
      const y = Math.round(at.y);
      aimed = x;
      await record(pet, 'pet:cursor');
      xdotool('mousemove', third.pet.x + x, third.pet.y + y);
      await heard(pet, 'pet:cursor', ([px, py]) => px === x && py === y);
      xdotool('mousedown', 1);
      const taken = await within(5_000, async () => (await seen(pet)).length > 0);
      // Not on the creature after all (it walked on): let go and aim again.
      if (!taken) xdotool('mouseup', 1);
      return { ok: taken, x, y };
    });
    xdotool('mousemove', third.pet.x + held.x + 60, third.pet.y + held.y - 40);
    xdotool('mousemove', third.pet.x + held.x + 120, third.pet.y + held.y - 60);
    xdotool('mouseup', 1);
    await until('the pet to be let go', async () => {
      const s = await seen(pet);
      return { ok: s.some(([name]) => name === 'lostpointercapture'), s };
    });
    assert.equal((await seen(pet))[0][0], 'gotpointercapture');
    screenshotDisplay('pet-display-inside');

    // It hides with the main window and comes back with it, in its place.
    await record(pet, 'pet:visible');
    assert.deepEqual(await app.invoke(main, 'win_minimize'), { ok: true, value: null });
    await heard(pet, 'pet:visible', (v) => v === false);
    await until('the pet window to be unmapped', () => ({ ok: !geometry(petId).mapped }));
    // A second launch brings the main window back, as a user would (the window manager does not
    // restore a window on xdotool's activation request).
    const again = await startLauncher({ config: demo.config, home: app.home, name: 'pet-again' });
    t.after(() => again.kill());
    assert.deepEqual(await again.waitForExit(), { code: 0, signal: null });
    await heard(pet, 'pet:visible', (v) => v === true);
    await placed('the pet back over the main window');

    assert.deepEqual(await app.quit(), { code: 0, signal: null });
  });
