// What the back end keeps for a page ends with that page. A page can end without a word: the
// kernel's out-of-memory killer takes renderers first (SIGKILL plays its part here), and the window
// then loads its page anew. A pet held when its page ended is no longer held, so its strip lets
// clicks through to the main window below it again; a folder picker the main page had open
// closes, as its answer would reach no one.
import assert from 'node:assert/strict';
import { before, test } from 'node:test';

import {
  killRenderer, pageBack, startOnDesktop, topLevelOf, topLevelUnderPointer, until,
  useVirtualDisplay, waitFor, windowGeometry as geometry, windowNamed, windowShown, workAreaTop,
  xdotool,
} from './harness.mjs';

before(useVirtualDisplay);

test('a pet held when its renderer ends is let go, and its strip lets clicks through again',
  async (t) => {
    const { app, main, id: mainId } = await startOnDesktop(t, 'page-ends-pet');
    let pet = await app.page('pet.html');
    const petId = await windowNamed('Orvel');

    // The main window stands at the top of the screen: the strip lies over its title bar and the
    // top of its page.
    const top = workAreaTop();
    xdotool('windowmove', mainId, geometry(mainId).x, top + 20);
    const placed = await until('the strip over the main window', async () => {
      const layout = await app.invoke(pet, 'pet_layout');
      const strip = geometry(petId);
      const below = geometry(mainId);
      return { ok: layout.ok && layout.value?.inside === true && strip.mapped && strip.y === top
        && below.y === top + 20, strip, below, layout: layout.value };
    });
    // The pointer rests on the strip below the line the creature stands on (its hit box never
    // reaches down there), over the main page.
    const [x, y] = [120, 170];
    assert.ok(placed.layout.ground + 20 < y);
    xdotool('mousemove', placed.strip.x + x, placed.strip.y + y);
    // Whose window the X server gives a click there to, as it looks now.
    const clickGoesTo = (what, id) => until(what, () => {
      const under = topLevelUnderPointer();
      return { ok: under === topLevelOf(id), under, main: topLevelOf(mainId),
        pet: topLevelOf(petId) };
    });
    await clickGoesTo('the strip to let the click through to the main window', mainId);

    // The page picks the pet up: while it is held, the strip takes every click.
    assert.deepEqual(await app.invoke(pet, 'pet_dragging', { on: true }), { ok: true, value: null });
    await clickGoesTo('the strip to take the click', petId);

    // Its renderer ends while the pet is held. The page that comes back never held it (and is
    // asked only for its layout), so the strip lets the click through once more.
    const killed = await killRenderer(app, 'pet');
    pet = await pageBack(app, 'pet.html', 'pet', killed, 'pet_layout');
    await clickGoesTo('the strip to let the click through to the main window again', mainId);

    // And a click there reaches the main page.
    await main.evaluate(() => {
      window.__presses = [];
      window.addEventListener('pointerdown', (e) => window.__presses.push([e.clientX, e.clientY]),
        true);
      // The test's click does nothing there.
      window.addEventListener('click', (e) => {
        e.preventDefault();
        e.stopPropagation();
      }, true);
    });
    xdotool('click', 1);
    const pressed = await until('the click on the main page', async () => {
      const presses = await main.evaluate(() => window.__presses);
      return { ok: presses.length > 0, presses };
    });
    const [px, py] = pressed.presses[0];
    const wanted = [x, placed.strip.y + y - placed.below.y];
    assert.ok(Math.abs(px - wanted[0]) <= 1 && Math.abs(py - wanted[1]) <= 1,
      `${JSON.stringify(pressed.presses)}, wanted ${JSON.stringify(wanted)}`);
    assert.deepEqual(await app.quit(), { code: 0, signal: null });
  });

test('a folder picker open when the main page ends closes, and the next page opens its own',
  async (t) => {
    const { app, main } = await startOnDesktop(t, 'page-ends-picker');

    const earlier = 'A folder for the page that ends';
    await main.evaluate((title) => {
      window.__ORVEL_BRIDGE__.invoke('pick_folder', { title }).catch(() => undefined);
    }, earlier);
    await windowNamed(earlier);

    const killed = await killRenderer(app, 'main');
    const back = await pageBack(app, 'index.html', 'main', killed, 'bootstrap');
    await waitFor('the picker of the page that ended to close', () => !windowShown(earlier));

    // The new page's own picker opens, and answers it: cancelled, here.
    const later = 'A folder for the page after it';
    const answer = app.invoke(back, 'pick_folder', { title: later });
    const picker = await windowNamed(later);
    xdotool('windowactivate', '--sync', picker);
    xdotool('key', 'Escape');
    assert.deepEqual(await answer, { ok: true, value: null });
    assert.ok(!windowShown(later));
    assert.deepEqual(await app.quit(), { code: 0, signal: null });
  });
