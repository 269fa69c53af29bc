// The main page's browser tests: the shared page server and Chromium (../harness.ts) per test
// file, and per test a page with the stub bridge and Playwright's clock installed and paused.
import { join } from 'node:path';
import type { Browser, BrowserContext, BrowserContextOptions, Locator, Page } from 'playwright-core';
import { afterAll, beforeAll } from 'vitest';
import type { BootstrapInfo, Settings } from '../../src/types';
import { artifactsDir, type BrowserOptions, launchBrowser, startPagesServer, type PagesServer } from '../harness';
import { installStubBridge, type StubAnswer, type StubCall, type StubControl, type StubScenario } from './stub-bridge';

/** What a test file drives: one page server and one browser, started before its tests. */
export interface Env {
  server: PagesServer;
  browser: Browser;
}

/** Starts the page server and Chromium for the calling test file and ends them after it. */
export function useBrowser(options: BrowserOptions = {}): Env {
  const env = {} as Env;
  beforeAll(async () => {
    env.server = await startPagesServer();
    env.browser = await launchBrowser(options);
  });
  afterAll(async () => {
    await env.browser?.close();
    env.server?.stop();
  });
  return env;
}

/** The test's handle on the page's stub bridge. */
export class Bridge {
  constructor(private readonly page: Page) {}

  calls(cmd?: string): Promise<StubCall[]> {
    return this.page.evaluate(
      (c) => (window as unknown as { __stub: StubControl }).__stub.calls.filter((x) => !c || x.cmd === c),
      cmd ?? null,
    );
  }

  async count(cmd: string): Promise<number> {
    return (await this.calls(cmd)).length;
  }

  /** Sends an event once the page listens for it; answers how many listeners got it. */
  async emit(event: string, payload: unknown): Promise<number> {
    await this.page.waitForFunction(
      (e) => (window as unknown as { __stub: StubControl }).__stub.listening(e) > 0,
      event,
    );
    return this.page.evaluate(
      ([e, p]) => (window as unknown as { __stub: StubControl }).__stub.emit(e as string, p),
      [event, payload] as const,
    );
  }

  /** Answers the oldest (or the newest) pending call of `cmd`, once there is one. */
  async settle(cmd: string, answer: { value: unknown } | { error: unknown }, newest = false): Promise<void> {
    await this.page.waitForFunction(
      (c) => (window as unknown as { __stub: StubControl }).__stub.pending(c) > 0,
      cmd,
    );
    await this.page.evaluate(
      ([c, a, n]) => (window as unknown as { __stub: StubControl }).__stub.settle(c as string, a as never, n as boolean),
      [cmd, answer, newest] as const,
    );
  }

  answer(cmd: string, answer: StubAnswer | StubAnswer[]): Promise<void> {
    return this.page.evaluate(
      ([c, a]) => (window as unknown as { __stub: StubControl }).__stub.answer(c as string, a as never),
      [cmd, answer] as const,
    );
  }
}

export interface OpenOptions {
  path?: string;
  context?: BrowserContextOptions;
  // The page's clock stands here and moves only when the test moves it.
  time?: Date;
  // Scripts run before the page's own, after the stub bridge.
  init?: string;
  // Settings the back end kept from an earlier run: they stand in the bootstrap answer's.
  kept?: Partial<Settings>;
}

export const startTime = new Date('2026-03-01T10:00:00Z');

export async function openPage(
  { browser, server }: Env,
  scenario: StubScenario,
  options: OpenOptions = {},
): Promise<{ page: Page; bridge: Bridge; close: () => Promise<void> }> {
  // Decorative motion stays off unless a test asks for it: a test that moves the clock on by an
  // hour would otherwise draw every one of the hundred thousand animation frames in between.
  const context = await browser.newContext({
    viewport: { width: 1280, height: 720 },
    reducedMotion: 'reduce',
    ...options.context,
  });
  const page = await context.newPage();
  const time = options.time ?? startTime;
  // Time stands still at `time`: timers fire only when the test moves the clock on. The clock
  // runs between the two calls, so it starts early enough never to be past `time` when it stops.
  await page.clock.install({ time: time.getTime() - 600_000 });
  await page.clock.pauseAt(time);
  await page.addInitScript(installStubBridge, options.kept ? keeping(scenario, options.kept) : scenario);
  if (options.init) await page.addInitScript({ content: options.init });
  await page.goto(new URL(options.path ?? '/', server.url).href);
  return { page, bridge: new Bridge(page), close: () => context.close() };
}

/** `scenario` with `kept` in the settings of each bootstrap answer it gives. */
function keeping(scenario: StubScenario, kept: Partial<Settings>): StubScenario {
  const keep = (answer: StubAnswer): StubAnswer =>
    'value' in answer
      ? { value: { ...(answer.value as BootstrapInfo), settings: { ...(answer.value as BootstrapInfo).settings, ...kept } } }
      : answer;
  const boot = scenario.answers.bootstrap;
  if (!boot) return scenario;
  return { answers: { ...scenario.answers, bootstrap: Array.isArray(boot) ? boot.map(keep) : keep(boot) } };
}

/**
 * Moves the page's clock on by `ms` once React has run the effects of what the page last drew.
 * React runs those effects in a task of its own, after it lets the browser paint, and Chromium may
 * serve the test's next command before that task: a timer or animation frame an effect starts
 * would then begin part-way through the move, or after it. A message posted now is delivered after
 * React's, so by the time it arrives every effect of the last commit has run.
 */
export async function runFor(page: Page, ms: number): Promise<void> {
  await page.evaluate(
    () =>
      new Promise<void>((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolve();
        channel.port2.postMessage(null);
      }),
  );
  await page.clock.runFor(ms);
}

/** Saves a screenshot of the page's current state as a test artefact (in the folder "main"). */
export async function shot(page: Page, name: string): Promise<void> {
  await page.screenshot({ path: join(artifactsDir('main'), `${name}.png`) });
}

/** A part of the page the engine draws itself: a scrollbar, or the grip of a text box. */
interface NativePart {
  what: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Where the page shows parts the engine draws itself, within the window. */
function nativeParts(page: Page): Promise<NativePart[]> {
  return page.evaluate(() => {
    const parts: NativePart[] = [];
    const name = (e: Element) => (e.id ? `#${e.id}` : `${e.tagName.toLowerCase()}.${Array.from(e.classList).join('.')}`);
    const scrolls = (overflow: string) => overflow === 'auto' || overflow === 'scroll';
    for (const e of Array.from(document.querySelectorAll<HTMLElement>('body *'))) {
      const style = getComputedStyle(e);
      const r = e.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) continue;
      const [top, right, bottom, left] = ['top', 'right', 'bottom', 'left'].map((side) =>
        parseFloat(style.getPropertyValue(`border-${side}-width`)),
      );
      const bar = r.width - left - right - e.clientWidth;
      if (scrolls(style.overflowY) && bar >= 1)
        parts.push({ what: `scrollbar of ${name(e)}`, x: r.right - right - bar, y: r.top + top, width: bar, height: r.height - top - bottom });
      const low = r.height - top - bottom - e.clientHeight;
      if (scrolls(style.overflowX) && low >= 1)
        parts.push({ what: `scrollbar of ${name(e)}`, x: r.left + left, y: r.bottom - bottom - low, width: r.width - left - right, height: low });
      if (style.resize !== 'none')
        parts.push({ what: `grip of ${name(e)}`, x: r.right - right - 14, y: r.bottom - bottom - 14, width: 14, height: 14 });
    }
    // Only what lies in the window.
    return parts
      .map((p) => {
        const x = Math.max(0, Math.floor(p.x));
        const y = Math.max(0, Math.floor(p.y));
        const width = Math.min(window.innerWidth, Math.ceil(p.x + p.width)) - x;
        const height = Math.min(window.innerHeight, Math.ceil(p.y + p.height)) - y;
        return { ...p, x, y, width, height };
      })
      .filter((p) => p.width > 0 && p.height > 0);
  });
}

/**
 * The parts the engine draws itself (scrollbars, their corners, text boxes' grips) that show a
 * light face on the dark theme: of each, the mean brightness (0 to 255) of its pixels on screen.
 */
export async function lightNativeParts(page: Page, limit = 96): Promise<{ what: string; brightness: number }[]> {
  const parts = await nativeParts(page);
  if (parts.length === 0) return [];
  const shots = await Promise.all(parts.map((p) => page.screenshot({ clip: p, animations: 'disabled' })));
  const brightness = await (await pixelReader(page)).evaluate(
    (images) =>
      Promise.all(
        images.map(async (base64) => {
          const image = new Image();
          image.src = `data:image/png;base64,${base64}`;
          await image.decode();
          const canvas = document.createElement('canvas');
          canvas.width = image.width;
          canvas.height = image.height;
          const context = canvas.getContext('2d')!;
          context.drawImage(image, 0, 0);
          const data = context.getImageData(0, 0, canvas.width, canvas.height).data;
          let sum = 0;
          for (let i = 0; i < data.length; i += 4) sum += 0.2126 * data[i] + 0.7152 * data[i + 1] + 0.0722 * data[i + 2];
          return sum / (data.length / 4);
        }),
      ),
    shots.map((s) => s.toString('base64')),
  );
  return parts
    .map((p, i) => ({ what: p.what, brightness: Math.round(brightness[i]) }))
    .filter((p) => p.brightness > limit);
}

// A blank page beside the tested one, with no policy to keep it from reading images: one per
// browser context, closed with it.
const readers = new WeakMap<BrowserContext, Promise<Page>>();
function pixelReader(page: Page): Promise<Page> {
  const context = page.context();
  if (!readers.has(context)) readers.set(context, context.newPage());
  return readers.get(context)!;
}

/**
 * The text of the element as it shows on screen, line by line: only the characters that are drawn
 * where they can be seen (not clipped away, not covered), each line's white space collapsed.
 */
export function shownLines(locator: Locator): Promise<string[]> {
  return locator.evaluate((root) => {
    const lines: { top: number; height: number; text: string }[] = [];
    const range = document.createRange();
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent ?? '';
      for (let i = 0; i < text.length; i++) {
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        const r = range.getBoundingClientRect();
        if (r.width === 0 || r.height === 0) continue;
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        if (text[i].trim() && !(hit && node.parentElement?.contains(hit))) continue;
        let line = lines.find((l) => Math.abs(l.top + l.height / 2 - (r.top + r.height / 2)) < r.height / 2);
        if (!line) lines.push((line = { top: r.top, height: r.height, text: '' }));
        line.text += text[i];
      }
    }
    return lines.sort((a, b) => a.top - b.top).map((l) => l.text.replace(/\s+/g, ' ').trim()).filter(Boolean);
  });
}
