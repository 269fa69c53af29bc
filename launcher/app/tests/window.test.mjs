// The frameless main window as a mouse-only user meets it on an X11 desktop (openbox): the title
// bar's own buttons close it (to the menu bar, or for good) and minimise it, its drag area moves
// it, and its edges and corners resize it, never below its minimum size, while the page keeps its
// clicks a few pixels in.
import assert from 'node:assert/strict';
import path from 'node:path';
import { before, test } from 'node:test';

import {
  artifactsDir, EVENT_TIMEOUT_MS, screenshotDisplay, startLauncher, startOnDesktop, topLevelOf,
  topLevelUnderPointer, until, useVirtualDisplay, windowGeometry, windowNamed, x11, xdotool,
} from './harness.mjs';

before(useVirtualDisplay);

const MIN = { width: 1024, height: 640 };

const netState = (id) => x11('xprop', ['-id', id, '_NET_WM_STATE']);

// The main page once its title bar shows the window buttons; answers their middles in the page.
async function windowButtons(main) {
  const handle = await main.waitForFunction(() => {
    const list = [...document.querySelectorAll('.ov-titlebar .ov-winbtn')];
    if (list.length !== 3) return null;
    return Object.fromEntries(list.map((b) => {
      const r = b.getBoundingClientRect();
      return [b.getAttribute('aria-label'), { x: r.x + r.width / 2, y: r.y + r.height / 2 }];
    }));
  }, { timeout: EVENT_TIMEOUT_MS, polling: 100 });
  return handle.jsonValue();
}

// Moves the real pointer onto the window's button `name` and clicks it, once the page is shown
// and hears the pointer over its buttons: a window just brought back is mapped before its page
// takes input again, and a click before that would be lost.
async function clickButton(main, id, buttons, name) {
  const g = windowGeometry(id);
  // From inside the page onto the button, so the page sees the pointer arrive.
  xdotool('mousemove', g.x + 600, g.y + 300);
  xdotool('mousemove', Math.round(g.x + buttons[name].x), Math.round(g.y + buttons[name].y));
  await main.waitForFunction(() => document.visibilityState === 'visible'
    && document.querySelector('.ov-winbtns:hover') !== null,
  { timeout: EVENT_TIMEOUT_MS, polling: 100 });
  xdotool('click', 1);
}

// A second launch brings the hidden or minimised main window back, as a user would.
async function launchAgain(app, demo) {
  const again = await startLauncher({ config: demo.config, home: app.home, name: 'window-again' });
  assert.deepEqual(await again.waitForExit(), { code: 0, signal: null });
}

// Waits for the main window `id` and the pet `petId` to be back, the pointer standing still on
// the window's button `name` since its click, then for that button to show its symbol, as it
// must without any move of the pointer. The pet's strip comes back over the title bar (the
// window stands in the middle of the display) in a new frame of the window manager's, which takes
// the pointer until the pet's input region reaches it: the first wait ends once the pointer is
// over the main window again.
async function hoversAfterReturn(main, id, petId, name) {
  await until('the window and the pet to come back, the pointer over the window', () => ({
    ok: windowGeometry(id).mapped && windowGeometry(petId).mapped
      && topLevelUnderPointer() === topLevelOf(id),
  }));
  await main.waitForFunction((label) => {
    const button = document.querySelector(`.ov-winbtn[aria-label="${label}"]`);
    return document.visibilityState === 'visible' && button.matches(':hover')
      && getComputedStyle(button.querySelector('svg')).opacity === '1';
  }, { timeout: EVENT_TIMEOUT_MS, polling: 100 }, name);
}

test('the title bar\'s buttons minimise the window, close it to the menu bar, and quit', async (t) => {
  const { demo, app, main, id } = await startOnDesktop(t, 'window-buttons');
  const petId = await windowNamed('Orvel');
  const buttons = await windowButtons(main);
  assert.deepEqual(Object.keys(buttons), ['Close', 'Minimize', 'Zoom']);
  // The window stays frameless: the buttons are the page's, not the window manager's.
  assert.match(x11('xprop', ['-id', id, '_NET_FRAME_EXTENTS']), /= 0, 0, 0, 0/);

  // The title bar as the display shows it, idle and with the pointer over the buttons.
  const g = windowGeometry(id);
  const titleBar = (name) => x11('import', ['-window', 'root', '-crop', `420x36+${g.x}+${g.y}`,
    '+repage', path.join(artifactsDir(), `${name}.png`)]);
  xdotool('mousemove', g.x + 600, g.y + 300);
  await main.waitForFunction(() => document.querySelector('.ov-winbtns:hover') === null,
    { timeout: EVENT_TIMEOUT_MS, polling: 100 });
  titleBar('window-titlebar');
  xdotool('mousemove', Math.round(g.x + buttons.Minimize.x), Math.round(g.y + buttons.Minimize.y));
  await main.waitForFunction(() => getComputedStyle(document.querySelector('.ov-winbtn svg')).opacity === '1',
    { timeout: EVENT_TIMEOUT_MS, polling: 100 });
  // A frame or two for the compositor to show it.
  await new Promise((resolve) => setTimeout(resolve, 300));
  titleBar('window-titlebar-hover');

  // Zoom is shown disabled: a click on it changes nothing.
  await clickButton(main, id, buttons, 'Zoom');
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.doesNotMatch(netState(id), /MAXIMIZED/);
  assert.deepEqual(windowGeometry(id), g);

  // Minimise iconifies the window.
  await clickButton(main, id, buttons, 'Minimize');
  await until('the window to be iconified', () => {
    const state = netState(id);
    return { ok: /_NET_WM_STATE_HIDDEN/.test(state) && !windowGeometry(id).mapped, state };
  });
  await launchAgain(app, demo);
  await hoversAfterReturn(main, id, petId, 'Minimize');

  // Close, with closeToTray on (the default): hidden to the menu bar, still running.
  await clickButton(main, id, buttons, 'Close');
  await main.waitForFunction(() => document.visibilityState === 'hidden',
    { timeout: EVENT_TIMEOUT_MS, polling: 100 });
  await until('the window to be unmapped', () => ({ ok: !windowGeometry(id).mapped }));
  assert.equal(app.child.exitCode, null);
  await launchAgain(app, demo);
  await hoversAfterReturn(main, id, petId, 'Close');
  screenshotDisplay('window-display');

  // Close, with closeToTray off: the launcher quits.
  const patched = await app.invoke(main, 'update_settings', { patch: { closeToTray: false } });
  assert.ok(patched.ok, patched.error);
  await clickButton(main, id, buttons, 'Close');
  app.disconnect();
  assert.deepEqual(await app.waitForExit(), { code: 0, signal: null });
  assert.doesNotMatch(app.log(), /\[ERROR\]/);
});

test('the title bar moves the window; its edges and corners resize it, never below 1024 × 640',
  async (t) => {
  const { app, main, id } = await startOnDesktop(t, 'window-resize');
  await windowButtons(main);
  // Presses the page hears.
  await main.evaluate(() => {
    window.__presses = [];
    window.__moves = [];
    document.addEventListener('pointerdown', (e) => window.__presses.push([e.clientX, e.clientY]),
      true);
    document.addEventListener('pointermove', (e) => window.__moves.push([e.clientX, e.clientY,
      e.buttons]), true);
  });
  const presses = () => main.evaluate(() => window.__presses.length);

  // A press a few pixels in from an edge is the page's; nothing resizes.
  const start = windowGeometry(id);
  xdotool('mousemove', start.x + start.width - 12, start.y + 300);
  xdotool('click', 1);
  await until('the page to hear the press', async () => ({ ok: (await presses()) === 1 }));
  assert.deepEqual(windowGeometry(id), start);

  // Each drag starts at `from` in the window (on an edge: a pixel or two in) and moves the pointer
  // by `by`; the window started centred on the 1600 × 1000 display, and every drag stays on it.
  const cases = [
    // The title bar's drag area moves the window from where it stands, without a jump.
    { name: 'title bar drag', from: () => [300, 20], by: [40, 30],
      expect: (g0) => ({ x: g0.x + 40, y: g0.y + 30, width: g0.width, height: g0.height }) },
    { name: 'right edge out', from: (g) => [g.width - 2, 300], by: [100, 0],
      expect: (g0) => ({ x: g0.x, y: g0.y, width: g0.width + 100, height: g0.height }) },
    { name: 'bottom edge out', from: (g) => [500, g.height - 2], by: [0, 60],
      expect: (g0) => ({ x: g0.x, y: g0.y, width: g0.width, height: g0.height + 60 }) },
    { name: 'left edge out', from: () => [1, 400], by: [-100, 0],
      expect: (g0) => ({ x: g0.x - 100, y: g0.y, width: g0.width + 100, height: g0.height }) },
    { name: 'bottom-right corner far in', from: (g) => [g.width - 2, g.height - 2], by: [-900, -700],
      expect: (g0) => ({ x: g0.x, y: g0.y, ...MIN }) },
    { name: 'top-left corner out', from: () => [1, 1], by: [-60, -40],
      expect: (g0) => ({ x: g0.x - 60, y: g0.y - 40, width: g0.width + 60, height: g0.height + 40 }) },
  ];
  for (const c of cases) {
    const before = windowGeometry(id);
    const [fx, fy] = c.from(before);
    const x = before.x + fx;
    const y = before.y + fy;
    xdotool('mousemove', x, y);
    // At a hand's pace: the launcher hands the press to the window manager, which then follows
    // the pointer from where the press was.
    xdotool('mousedown', 1, 'sleep', 1);
    for (const share of [0.25, 0.5, 0.75, 1]) {
      xdotool('mousemove', Math.round(x + c.by[0] * share), Math.round(y + c.by[1] * share),
        'sleep', 0.1);
    }
    const wanted = c.expect(before);
    const sized = () => {
      const g = windowGeometry(id);
      const now = { x: g.x, y: g.y, width: g.width, height: g.height };
      // The window manager may round a step by a pixel.
      const ok = Object.keys(wanted).every((k) => Math.abs(now[k] - wanted[k]) <= 2);
      return { ok, now, wanted };
    };
    await until(`${c.name}: the new size`, sized);
    xdotool('mouseup', 1);
    const { now } = await until(`${c.name}: the size kept after the release`, sized);
    assert.ok(now.width >= MIN.width && now.height >= MIN.height, `${c.name}: ${JSON.stringify(now)}`);
  }
  // Of the presses, only the one a few pixels in and the title bar's reached the page, and the
  // page saw the title bar's end: the button is up when the pointer moves on.
  assert.equal(await presses(), 2);
  const g = windowGeometry(id);
  xdotool('mousemove', g.x + 500, g.y + 300, 'sleep', 0.2, 'mousemove', g.x + 520, g.y + 320);
  await until('a move over the page', async () => {
    const moves = await main.evaluate(() => window.__moves);
    return { ok: moves.length > 0 && moves.at(-1)[0] === 520, moves: moves.slice(-3) };
  });
  assert.deepEqual((await main.evaluate(() => window.__moves)).at(-1), [520, 320, 0]);
  assert.doesNotMatch(netState(id), /MAXIMIZED/);
  screenshotDisplay('window-resized');
  assert.deepEqual(await app.quit(), { code: 0, signal: null });
});
