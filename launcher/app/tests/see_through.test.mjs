// The pet's strip is see-through where its creature is not, whatever renderer process its page
// runs in. The web engine gives each renderer of a page a view of its own, and a new view starts
// with the engine's opaque white background: the transparent one the pet's page was given must
// reach every view it gets. The kernel's out-of-memory killer takes renderers first (SIGKILL
// plays its part here), and the strip then lies over the main window's title bar and page top.
import assert from 'node:assert/strict';
import { before, test } from 'node:test';

import {
  differingPixels, killRenderer, pageBack, pixels, screenshotDisplay, startOnDesktop,
  stripOverMain, until, useVirtualDisplay, windowGeometry as geometry, windowNamed,
} from './harness.mjs';

before(useVirtualDisplay);

// The creature is not drawn from now on: the pet page then draws nothing in its strip.
const hideCreature = (pet) => pet.evaluate(() => {
  document.getElementById('pet').style.visibility = 'hidden';
});

test('the pet\'s strip shows the main window through it after each new renderer of its page',
  async (t) => {
    const { app, id: mainId } = await startOnDesktop(t, 'see-through');
    let pet = await app.page('pet.html');
    const petId = await windowNamed('Orvel');

    // The main window stands at the top of the screen: the strip lies over its title bar and the
    // top of its page.
    const { strip, below } = await stripOverMain(app, pet, mainId, petId);
    assert.ok(strip.x >= below.x && strip.x + strip.width <= below.x + below.width,
      JSON.stringify({ strip, below }));
    // Where the strip lies over the main window: on the display, and in the main window's own
    // contents, which the strip does not change.
    const over = { x: strip.x, y: below.y, width: strip.width,
      height: strip.y + strip.height - below.y };
    const underneath = { ...over, x: over.x - below.x, y: 0 };
    const seeThrough = async (what, name) => {
      await hideCreature(pet);
      try {
        return await until(what, () => {
          // Shown, or the display would show the main window there without it.
          const shown = geometry(petId).mapped;
          const differing = differingPixels(pixels(over), pixels(underneath, mainId));
          return { ok: shown && differing === 0, shown, differing, of: over.width * over.height };
        });
      } finally {
        screenshotDisplay(name);
      }
    };
    await seeThrough('the strip to show the main window through it at start', 'see-through-start');

    for (let kill = 1; kill <= 2; kill++) {
      const killed = await killRenderer(app, 'pet');
      pet = await pageBack(app, 'pet.html', 'pet', killed, 'pet_layout');
      await seeThrough(`the strip to show the main window through it after new renderer ${kill}`,
        `see-through-after-${kill}`);
    }
    assert.deepEqual(await app.quit(), { code: 0, signal: null });
  });
