// What the browser tests share: the launcher's own page server on loopback (so every page arrives
// exactly as the shell serves it, policy and nonces included), Debian's Chromium driven through
// playwright-core (never a downloaded browser), a stand-in for the shell's bridge, and a folder
// for screenshots.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type Page } from 'playwright-core';

const uiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

/** The page server built by CMake; ctest names it, a hand run finds the dev build's. */
const serverPath =
  process.env.ORVEL_PAGES_SERVER ??
  path.resolve(uiDir, '../build/dev/launcher/pages/orvel-pages-server');

/** Where screenshots go: ctest names a folder in its build, a hand run uses build/artifacts. */
export function artifactsDir(name: string): string {
  const dir = path.join(
    process.env.ORVEL_ARTIFACTS ?? path.resolve(uiDir, '../build/artifacts'),
    name,
  );
  mkdirSync(dir, { recursive: true });
  return dir;
}

export interface PagesServer {
  url: string;
  stop(): void;
}

/** Starts the page server on a free loopback port; resolves once it prints its address. */
export function startPagesServer(): Promise<PagesServer> {
  return new Promise((resolve, reject) => {
    const child: ChildProcess = spawn(serverPath, [], { stdio: ['ignore', 'pipe', 'inherit'] });
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`${serverPath} ended with ${code}`)));
    createInterface({ input: child.stdout! }).once('line', (line) =>
      resolve({ url: line.trim(), stop: () => child.kill('SIGTERM') }),
    );
  });
}

export interface BrowserOptions {
  // Headless Chromium hides scrollbars unless told otherwise; the shell's engine draws them.
  scrollbars?: boolean;
}

export function launchBrowser({ scrollbars = false }: BrowserOptions = {}): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.ORVEL_CHROMIUM ?? '/usr/bin/chromium',
    ignoreDefaultArgs: scrollbars ? ['--hide-scrollbars'] : [],
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

/**
 * The shell's bridge as pages see it (`window.__ORVEL_BRIDGE__`), installed before any page script
 * runs. Every call is kept in `window.__bridgeCalls`; `answers` gives the results of commands by
 * name (anything else answers null); `window.__emit(event, payload)` delivers an event to the
 * page's listeners.
 */
export async function stubBridge(page: Page, answers: Record<string, unknown>): Promise<void> {
  await page.addInitScript((answers: Record<string, unknown>) => {
    type Callback = (message: unknown) => void;
    const w = window as unknown as Record<string, unknown>;
    const calls: { cmd: string; args: unknown }[] = [];
    const callbacks = new Map<number, Callback>();
    const listeners: { event: string; handler: number; id: number }[] = [];
    let next = 1;
    w.__bridgeCalls = calls;
    w.__ORVEL_BRIDGE__ = {
      invoke(cmd: string, args: Record<string, unknown> = {}) {
        calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
        if (cmd === 'event_listen') {
          const id = next++;
          listeners.push({ event: String(args.event), handler: Number(args.handler), id });
          return Promise.resolve(id);
        }
        return Promise.resolve(
          Object.prototype.hasOwnProperty.call(answers, cmd) ? answers[cmd] : null,
        );
      },
      transformCallback(fn: Callback) {
        const id = next++;
        callbacks.set(id, fn);
        return id;
      },
    };
    w.__emit = (event: string, payload: unknown) => {
      for (const l of listeners) {
        if (l.event === event) callbacks.get(l.handler)?.({ event, id: l.id, payload });
      }
    };
  }, answers);
}

/** The commands the page has called so far, in order. */
export function bridgeCalls(page: Page): Promise<{ cmd: string; args: Record<string, unknown> }[]> {
  return page.evaluate(() => (window as unknown as { __bridgeCalls: never }).__bridgeCalls);
}

/** Delivers a back-end event to the page. */
export function emit(page: Page, event: string, payload: unknown): Promise<void> {
  return page.evaluate(
    ([event, payload]) =>
      (window as unknown as { __emit: (e: unknown, p: unknown) => void }).__emit(event, payload),
    [event, payload] as const,
  );
}
