// The pet page in Chromium, served by the launcher's page server, with a stand-in bridge and the
// page's clock under the test's control. What the page draws is read back from its canvas calls
// (bubble texts) and from what it reports to the back end (hit box, dragging); a screenshot of
// each state is kept under build/artifacts/pet.
import path from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  artifactsDir,
  bridgeCalls,
  emit,
  launchBrowser,
  startPagesServer,
  stubBridge,
  type PagesServer,
} from './harness';

const shots = artifactsDir('pet');
const outside = { width: 800, height: 190, ground: 188, inside: false };
const readyGame = { id: 'orvel', name: 'Orvel', state: { kind: 'ready', installedVersion: '1.0' } };

let server: PagesServer;
let browser: Browser;

beforeAll(async () => {
  server = await startPagesServer();
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  server?.stop();
});

interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

// Opens pet.html as the pet window shows it: 800 × 190, the clock stopped at noon, a repeatable
// random source, and recorders for the bubble texts drawn and the audio contexts made.
async function openPet(layout: unknown = outside): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 800, height: 190 } });
  const page = await context.newPage();
  await page.clock.install({ time: new Date('2026-06-01T12:00:00Z') });
  await page.clock.pauseAt(new Date('2026-06-01T12:00:01Z'));
  await stubBridge(page, {
    pet_layout: layout,
    bootstrap: { games: [readyGame] },
  });
  await page.addInitScript(() => {
    const w = window as unknown as Record<string, unknown>;
    let seed = 12345;
    Math.random = () => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed / 2147483648;
    };
    const texts: string[] = [];
    w.__texts = texts;
    const fillText = CanvasRenderingContext2D.prototype.fillText;
    CanvasRenderingContext2D.prototype.fillText = function (text: string, x: number, y: number) {
      texts.push(text);
      return fillText.call(this, text, x, y);
    };
    const audio: { gesture: boolean; oscillators: number; ctx: AudioContext }[] = [];
    w.__audio = audio;
    const Real = window.AudioContext;
    window.AudioContext = class extends Real {
      constructor() {
        super();
        audio.push({ gesture: navigator.userActivation.isActive, oscillators: 0, ctx: this });
      }
      createOscillator() {
        audio[audio.length - 1].oscillators++;
        return super.createOscillator();
      }
    } as typeof AudioContext;
  });
  await page.goto(new URL('pet.html', server.url).toString());
  return page;
}

/** Bubble texts drawn since the last call. */
function drawnTexts(page: Page): Promise<string[]> {
  return page.evaluate(() => (window as unknown as { __texts: string[] }).__texts.splice(0));
}

function hitboxes(page: Page): Promise<Box[]> {
  return bridgeCalls(page).then((calls) =>
    calls.filter((c) => c.cmd === 'pet_hitbox').map((c) => c.args as unknown as Box),
  );
}

/**
 * The creature's box as it is now: frames run until the page reports its box again (it reports
 * after moving, from the frame just drawn, and the stopped clock keeps it there); a creature that
 * keeps still reports nothing new, and its last report stands.
 */
async function currentBox(page: Page): Promise<Box> {
  const before = (await hitboxes(page)).length;
  for (let i = 0; i < 12; i++) {
    await page.clock.runFor(16);
    const boxes = await hitboxes(page);
    if (boxes.length > before) return boxes[boxes.length - 1];
  }
  const boxes = await hitboxes(page);
  return boxes[boxes.length - 1];
}

const centre = (b: Box) => ({ x: b.x + b.w / 2, y: b.y + b.h / 2 });

function draggingReports(page: Page): Promise<unknown[]> {
  return bridgeCalls(page).then((calls) =>
    calls.filter((c) => c.cmd === 'pet_dragging').map((c) => c.args.on),
  );
}

function canvasHasInk(page: Page, x?: number, y?: number): Promise<boolean> {
  return page.evaluate(
    ([x, y]) => {
      const canvas = document.getElementById('pet') as HTMLCanvasElement;
      const g = canvas.getContext('2d')!;
      const ratio = window.devicePixelRatio || 1;
      const data =
        x === undefined || y === undefined
          ? g.getImageData(0, 0, canvas.width, canvas.height).data
          : g.getImageData(Math.round(x * ratio), Math.round(y * ratio), 1, 1).data;
      for (let i = 3; i < data.length; i += 4) if (data[i] !== 0) return true;
      return false;
    },
    [x, y] as const,
  );
}

async function shot(page: Page, name: string): Promise<void> {
  await page.screenshot({ path: path.join(shots, `${name}.png`), omitBackground: true });
}

describe('the pet page', () => {
  it('starts up: asks for its layout and the game, drops in at 72 % and says hi', async () => {
    const page = await openPet();
    await page.clock.runFor(3000);
    const calls = await bridgeCalls(page);
    expect(calls.slice(0, 2).map((c) => c.cmd)).toEqual(['pet_layout', 'bootstrap']);
    expect(calls.filter((c) => c.cmd === 'event_listen').map((c) => c.args.event)).toEqual([
      'pet:layout',
      'pet:moved',
      'pet:cursor',
      'pet:visible',
      'game-changed',
      'job-finished',
    ]);
    const boxes = await hitboxes(page);
    expect(centre(boxes[0]).x).toBeCloseTo(576, 3);
    expect(boxes[0].y + boxes[0].h).toBeLessThan(100); // still near the top, falling
    expect(boxes.some((b) => Math.abs(b.y + b.h - 194) < 1e-9)).toBe(true); // stood on the ground
    expect(await drawnTexts(page)).toContain('Hi!');
    await shot(page, 'startup');
    await page.context().close();
  });

  it('takes an inside layout: a smaller pet on the title bar’s edge', async () => {
    const page = await openPet(null);
    await page.clock.runFor(1500);
    expect((await hitboxes(page)).some((b) => Math.abs(b.y + b.h - 194) < 1e-9)).toBe(true);
    const seen = (await hitboxes(page)).length;
    await emit(page, 'pet:layout', { width: 800, height: 190, ground: 76, inside: true });
    await page.clock.runFor(3000);
    const inside = (await hitboxes(page)).slice(seen);
    expect(inside.some((b) => Math.abs(b.y + b.h - 82) < 1e-9)).toBe(true);
    expect(Math.min(...inside.map((b) => b.w - 12))).toBeCloseTo(56 * 1.08 * 0.7, 1);
    await shot(page, 'inside');
    await page.context().close();
  });

  it('is picked up, dragged and thrown, reporting dragging on then off', async () => {
    const page = await openPet();
    await page.clock.runFor(3000);
    const start = centre(await currentBox(page));
    await page.mouse.move(start.x, start.y);
    await page.mouse.down();
    expect(await draggingReports(page)).toEqual([true]);
    for (let i = 1; i <= 5; i++) {
      await page.clock.runFor(16);
      await page.mouse.move(start.x + 30 * i, start.y - 5 * i);
    }
    await page.clock.runFor(16);
    await shot(page, 'carried');
    const held = centre(await currentBox(page));
    expect(held.x).toBeCloseTo(start.x + 150, 0);
    await page.mouse.up();
    expect(await draggingReports(page)).toEqual([true, false]);
    // Flung right at 30 pixels a frame: it flies on at the speed limit of 900 pixels/s.
    const first = centre(await currentBox(page));
    await page.clock.runFor(100);
    const later = centre(await currentBox(page));
    expect(later.x - first.x).toBeGreaterThan(60);
    await shot(page, 'thrown');
    // Sounds come from a context made inside the press, and the throw made some.
    const audio = await page.evaluate(() =>
      (
        window as unknown as {
          __audio: { gesture: boolean; oscillators: number; ctx: AudioContext }[];
        }
      ).__audio.map((a) => ({
        gesture: a.gesture,
        oscillators: a.oscillators,
        state: a.ctx.state,
      })),
    );
    expect(audio).toHaveLength(1);
    expect(audio[0].gesture).toBe(true);
    expect(audio[0].state).toBe('running');
    expect(audio[0].oscillators).toBeGreaterThan(0);
    await page.context().close();
  });

  it('gets dizzy from five clicks', async () => {
    const page = await openPet();
    await page.clock.runFor(3000);
    await drawnTexts(page);
    for (let i = 0; i < 5; i++) {
      const at = centre(await currentBox(page));
      await page.mouse.click(at.x, at.y);
      await page.clock.runFor(32);
    }
    await page.clock.runFor(200);
    expect(await draggingReports(page)).toEqual([
      true,
      false,
      true,
      false,
      true,
      false,
      true,
      false,
      true,
      false,
    ]);
    expect(await drawnTexts(page)).toContain('Whoa…');
    await shot(page, 'dizzy');
    await page.context().close();
  });

  it.each([
    [31, true],
    [20, false],
  ])('hidden for %i s and shown again, says hi: %s', async (away, greets) => {
    const page = await openPet();
    await page.clock.runFor(3000);
    await emit(page, 'pet:visible', false);
    expect(await canvasHasInk(page)).toBe(false);
    await shot(page, 'hidden');
    await page.clock.runFor(away * 1000);
    await drawnTexts(page);
    await emit(page, 'pet:visible', true);
    await page.clock.runFor(400);
    expect(await canvasHasInk(page)).toBe(true);
    expect((await drawnTexts(page)).includes('Hi!')).toBe(greets);
    if (greets) await shot(page, 'return');
    await page.context().close();
  });

  it('celebrates a finished install of its game', async () => {
    const page = await openPet();
    await page.clock.runFor(3000);
    await drawnTexts(page);
    await emit(page, 'job-finished', { gameId: 'orvel', kind: 'install', report: {} });
    await page.clock.runFor(300);
    expect(await drawnTexts(page)).toContain('Yay!');
    await shot(page, 'celebration');
    await page.context().close();
  });

  it('gets a fresh style nonce per load and ignores a style without it', async () => {
    const nonces: string[] = [];
    for (let i = 0; i < 2; i++) {
      const page = await openPet();
      const seen = await page.evaluate(() => {
        const style = document.querySelector('style')!;
        const policy = document.querySelector('meta[http-equiv="Content-Security-Policy"]');
        const extra = document.createElement('style');
        extra.textContent =
          'html, body { background: rgb(255, 0, 0) !important; margin: 9px !important; }';
        document.head.appendChild(extra);
        return {
          nonce: style.nonce ?? '',
          attribute: style.getAttribute('nonce'),
          policy: policy?.getAttribute('content') ?? '',
          background: getComputedStyle(document.body).backgroundColor,
          margin: getComputedStyle(document.body).margin,
          overflow: getComputedStyle(document.body).overflow,
        };
      });
      expect(seen.nonce).toMatch(/^[0-9]+$/);
      expect(seen.attribute).toBe('');
      expect(seen.policy).toContain(`'nonce-${seen.nonce}'`);
      expect(seen).toMatchObject({
        background: 'rgba(0, 0, 0, 0)',
        margin: '0px',
        overflow: 'hidden',
      });
      nonces.push(seen.nonce);
      await page.context().close();
    }
    expect(nonces[0]).not.toBe(nonces[1]);
  });

  it('is transparent everywhere but where the creature is', async () => {
    const page = await openPet();
    await page.clock.runFor(3000);
    const backgrounds = await page.evaluate(() =>
      [document.documentElement, document.body].map((e) => getComputedStyle(e).backgroundColor),
    );
    expect(backgrounds).toEqual(['rgba(0, 0, 0, 0)', 'rgba(0, 0, 0, 0)']);
    const box = await currentBox(page);
    expect(await canvasHasInk(page, 5, 5)).toBe(false);
    expect(await canvasHasInk(page, centre(box).x, box.y + box.h - 25)).toBe(true);
    await shot(page, 'transparent');
    await page.context().close();
  });
});
