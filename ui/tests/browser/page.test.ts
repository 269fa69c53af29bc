import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { bootstrap, scenario } from './fixtures';
import { openPage, runFor, shot, useBrowser } from './harness';

const env = useBrowser();

async function plainPage(path: string) {
  const context = await env.browser.newContext();
  const page = await context.newPage();
  const response = await page.goto(new URL(path, env.server.url).href);
  return { page, csp: response?.headers()['content-security-policy'] ?? '', close: () => context.close() };
}

describe('page shell and policy', () => {
  it('the main page carries its policy first in its head, and no inline script runs', async () => {
    const { page, csp, close } = await plainPage('/');
    const meta = await page.evaluate(() => {
      const first = document.head.firstElementChild;
      return first?.getAttribute('http-equiv') === 'Content-Security-Policy' ? first.getAttribute('content') : null;
    });
    expect(meta).toBe(csp);
    expect(csp).toMatch(/; script-src 'self'( 'sha256-[A-Za-z0-9+/]{43}=')+$/);
    const ran = await page.evaluate(() => {
      const script = document.createElement('script');
      script.textContent = 'window.__inlineRan = true';
      document.head.append(script);
      return (window as unknown as { __inlineRan?: boolean }).__inlineRan === true;
    });
    expect(ran).toBe(false);
    await close();
  });

  it('each load of the pet page gets its own style nonce; only the nonce style applies', async () => {
    const nonces: string[] = [];
    for (let load = 0; load < 2; load++) {
      const { page, csp, close } = await plainPage('/pet');
      const seen = await page.evaluate(() => {
        const style = document.querySelector('style');
        const injected = document.createElement('style');
        injected.textContent = 'canvas { display: inline; } body { margin: 13px; }';
        document.head.append(injected);
        const canvas = getComputedStyle(document.getElementById('pet')!);
        const body = getComputedStyle(document.body);
        return {
          nonce: style?.nonce ?? '',
          canvas: canvas.display,
          margin: body.margin,
          overflow: body.overflow,
          background: body.backgroundColor,
        };
      });
      expect(seen).toMatchObject({ canvas: 'block', margin: '0px', overflow: 'hidden', background: 'rgba(0, 0, 0, 0)' });
      expect(seen.nonce).toMatch(/^[0-9]+$/);
      expect(csp).toContain(`'nonce-${seen.nonce}'`);
      nonces.push(seen.nonce);
      // Both pages draw with the shared face.
      expect(await page.evaluate(() => document.fonts.load('700 16px "Baloo 2"').then((f) => f.length))).toBe(1);
      await close();
    }
    expect(nonces[0]).not.toBe(nonces[1]);
  });

  it('scripts, style sheets and fonts come without a policy', async () => {
    const { page, close } = await plainPage('/');
    const assets = await page.evaluate(async () => {
      await document.fonts.load('600 16px "Figtree"');
      return performance.getEntriesByType('resource').map((e) => new URL(e.name).pathname);
    });
    // Chromium may also ask for /favicon.ico on its own; that falls back to the page, as any
    // unknown path does, so only the page's own assets are checked here.
    const own = assets.filter((a) => a.startsWith('/assets/'));
    await close();
    expect(own.some((a) => a.endsWith('.woff2'))).toBe(true);
    for (const asset of own) {
      const response = await fetch(new URL(asset, env.server.url));
      expect(response.status).toBe(200);
      expect(response.headers.get('content-security-policy')).toBeNull();
    }
  });

  it.each([
    ['macos', 84],
    ['windows', 14],
  ])('with the platform %s the brand starts %i px from the left', async (platform, x) => {
    const { page, close } = await openPage(env, scenario({ bootstrap: { value: bootstrap({ platform }) } }));
    await page.locator('.ov-home').waitFor();
    expect((await page.locator('.ov-brand').boundingBox())?.x).toBe(x);
    // Latin Extended letters stay in the display face.
    const allBaloo = await page.evaluate(async () => {
      await document.fonts.load('700 20px "Baloo 2"', 'Łódź Žluťoučký');
      return document.fonts.check('700 20px "Baloo 2"', 'Łódź Žluťoučký');
    });
    expect(allBaloo).toBe(true);
    await close();
  });
});

describe('motion', () => {
  const motionOf = (page: Page, selector: string) =>
    page.locator(selector).evaluate((e) => {
      const style = getComputedStyle(e);
      return [style.animationDuration, style.animationIterationCount];
    });

  it.each([
    ['no-preference', ['1.4s', 'infinite'], ['0.24s', '1']],
    ['reduce', ['1e-06s', '1'], ['1e-06s', '1']],
  ] as const)('with %s motion the splash sweep and the toasts move as asked', async (motion, sweep, toast) => {
    const { page, bridge, close } = await openPage(
      env,
      scenario({ launcher_check_update: { pending: true } }),
      { context: { reducedMotion: motion } },
    );
    await page.locator('.ov-splash-sweep').waitFor();
    expect(await motionOf(page, '.ov-splash-sweep')).toEqual(sweep);
    await shot(page, `boot-checking-${motion}`);
    await bridge.settle('launcher_check_update', { value: null });
    await page.locator('.ov-home').waitFor();
    await bridge.emit('game-exited', { gameId: 'city', seconds: 5, exitCode: 1 });
    expect(await motionOf(page, '.ov-toast')).toEqual(toast);
    await close();
  });
});

describe('interface sounds', () => {
  // Records the pitch each tone starts at instead of playing it.
  const fakeAudio = `
    window.__tones = [];
    window.AudioContext = class {
      constructor() { this.state = 'running'; this.currentTime = 0; this.destination = {}; }
      resume() { return Promise.resolve(); }
      createOscillator() {
        const param = { setValueAtTime: (f) => window.__tones.push(Math.round(f)), exponentialRampToValueAtTime() {} };
        return { frequency: param, connect: (n) => n, start() {}, stop() {} };
      }
      createGain() {
        return { gain: { setValueAtTime() {}, exponentialRampToValueAtTime() {} }, connect: (n) => n };
      }
    };`;

  it('presses sound by target, hovers only after the first press, disabled targets stay silent', async () => {
    const { page, close } = await openPage(env, scenario(), { init: fakeAudio });
    await page.locator('.ov-home').waitFor();
    await page.evaluate(() => {
      const add = (html: string) => document.body.insertAdjacentHTML('beforeend', html);
      add('<button id="t-off" disabled style="position:fixed;left:10px;top:300px">off</button>');
      add('<div id="t-switch" role="switch" aria-checked="true" style="position:fixed;left:10px;top:400px">s</div>');
      add('<div id="t-plain" style="position:fixed;left:10px;top:500px">plain</div>');
    });
    const tones = () => page.evaluate(() => (window as unknown as { __tones: number[] }).__tones.slice());
    const settings = page.getByRole('button', { name: 'Settings' });
    await settings.hover();
    expect(await tones()).toEqual([]);
    await page.locator('#t-plain').click();
    await page.locator('#t-off').click({ force: true });
    expect(await tones()).toEqual([]);
    await page.locator('#t-switch').click();
    expect(await tones()).toEqual([720, 520]);
    // Hover sounds: one per new target, at most one per 70 ms.
    await runFor(page, 100);
    await settings.hover();
    await page.locator('#t-switch').hover();
    expect((await tones()).length).toBe(3);
    await runFor(page, 100);
    await settings.hover();
    expect((await tones()).length).toBe(4);
    await settings.focus();
    await page.keyboard.down('Enter');
    await page.keyboard.down('Enter');
    await page.keyboard.up('Enter');
    expect((await tones()).slice(4)).toEqual([420]);
    await close();
  });

  it('the page never opens a context menu', async () => {
    const { page, close } = await openPage(env, scenario());
    const prevented = await page.evaluate(() => {
      const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
      document.body.dispatchEvent(event);
      return event.defaultPrevented;
    });
    expect(prevented).toBe(true);
    await close();
  });
});
