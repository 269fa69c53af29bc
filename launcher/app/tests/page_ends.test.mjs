// What the back end keeps for a page ends with that page. A page can end without a word: the
// kernel's out-of-memory killer takes renderers first (SIGKILL plays its part here), and the window
// then loads its page anew, or gives up on it when it keeps dying. It ends when its renderer does,
// not only once another page has come: a pet held when its page ended is let go at once, so its
// strip lets clicks through to the main window below it again; a folder picker the main page had
// open closes, as its answer would reach no one, also when no page comes back.
import assert from 'node:assert/strict';
import { before, test } from 'node:test';

import {
  holdNextBridge, killRenderer, pageBack, startOnDesktop, stripOverMain, topLevelOf,
  topLevelUnderPointer, until, useVirtualDisplay, waitFor, windowNamed, windowShown, xdotool,
} from './harness.mjs';

before(useVirtualDisplay);

test('a pet held when its renderer ends is let go at once: its strip lets clicks through again',
  async (t) => {
    const { app, main, id: mainId } = await startOnDesktop(t, 'page-ends-pet');
    let pet = await app.page('pet.html');
    const petId = await windowNamed('Orvel');

    // The main window stands at the top of the screen: the strip lies over its title bar and the
    // top of its page.
    const placed = await stripOverMain(app, pet, mainId, petId);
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

    // Its renderer ends while the pet is held, and the page that the next renderer loads is held
    // before its bridge: for the launcher the pet's page is gone and none has come in its place.
    // The pet is let go all the same, and the strip lets the click through.
    const hold = await holdNextBridge(pet);
    const killed = await killRenderer(app, 'pet');
    await waitFor('the next page of the pet held before its bridge', hold.held);
    await clickGoesTo('the strip to let the click through while the pet has no page', mainId);
    // The page that comes back never held it (and is asked only for its layout), so the strip
    // still lets the click through.
    await hold.release();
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

test('a folder picker the main page opened closes when the window gives up on that page',
  async (t) => {
    const { app, id } = await startOnDesktop(t, 'page-ends-give-up');
    const gaveUp = 'the page of the window main keeps failing';
    const ends = () => app.log().split('\n').filter((line) => line.includes(gaveUp)
      || line.includes('the renderer of the window main was killed')).length;

    // Two quick ends, after each of which the page is loaded again.
    let killed = await killRenderer(app, 'main');
    await app.renderer('main', killed);
    killed = await killRenderer(app, 'main');
    // Each page that comes back opens a picker, and then its renderer ends too. From the third
    // end within a minute the window gives up and shows its message instead: no page comes back
    // (on a machine so slow that the ends lie further apart, a later round does it).
    for (let round = 1; !app.log().includes(gaveUp); round++) {
      const page = await pageBack(app, 'index.html', 'main', killed, 'bootstrap');
      const title = `A folder for page ${round}`;
      await page.evaluate((text) => {
        window.__ORVEL_BRIDGE__.invoke('pick_folder', { title: text }).catch(() => undefined);
      }, title);
      await windowNamed(title);
      const before = ends();
      killed = await killRenderer(app, 'main');
      await waitFor('the end of the renderer noted', () => ends() > before);
      await waitFor(`the picker of page ${round} to close`, () => !windowShown(title));
    }

    // The message's "Quit" ends the launcher.
    app.disconnect();
    xdotool('windowactivate', '--sync', id);
    xdotool('key', 'Tab', 'Return');
    assert.deepEqual(await app.waitForExit(), { code: 0, signal: null });
  });
