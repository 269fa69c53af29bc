import { describe, expect, it } from 'vitest';
import type { HistoryEntry } from '../../src/types';
import { gameView, scenario } from './fixtures';
import { openPage, runFor, shot, useBrowser } from './harness';

const env = useBrowser();
const poll = { timeout: 10_000 };

const markdown = [
  '## Harbour district',
  'The **harbour** opens *tonight*. See [the map](https://example.org/map) or [this](javascript:window.__pwned=1).',
  '<img src=x onerror="window.__pwned=1">',
  '### Fixes',
  '- Shops keep their lights on',
  '* Faster loading',
  '![The new pier](https://cdn.example.org/pier.png)',
  '![](pier.png)',
  '> **Heads up**',
  '> Servers restart at noon.',
].join('\n');

const entries: HistoryEntry[] = [
  { buildId: 'b15', version: '1.5.0', title: 'The harbour', date: '2026-03-01T08:00:00Z', required: true, markdown },
  { buildId: 'b14', version: '1.4.0', title: 'Spring', date: '2026-02-20T09:00:00Z', required: false, markdown: 'Blossoms everywhere.' },
  { buildId: 'b13', version: '1.3.0', title: 'Quiet fixes', date: '2026-02-01T09:00:00Z', required: false, markdown: '' },
];
const history = (list: HistoryEntry[]) => ({ value: { schema: 1, gameId: 'city', channel: 'live', entries: list } });
const behind = gameView({ kind: 'updateAvailable', installedVersion: '1.4.0', latestVersion: '1.5.0', downloadBytes: 1, required: true }, {
  latest: { buildId: 'b15', version: '1.5.0', title: 'The harbour', releasedAt: '', required: true, installBytes: 1, downloadBytes: 1 },
});

describe('patch notes', () => {
  it('lists the builds, shows the chosen one and draws its notes as text only', async () => {
    const { page, bridge, close } = await openPage(env, scenario({ get_history: history(entries) }, behind));
    await page.locator('.ov-home').getByRole('button', { name: 'Patch notes', exact: true }).click();
    const screen = page.locator('.ov-updates');
    expect(await screen.locator('.ov-updates-version').innerText()).toBe('Installed 1.4.0 · Latest 1.5.0');
    expect(await screen.locator('.ov-updates-item').allInnerTexts()).toEqual([
      '1.5.0\nMar 1, 2026\nThe harbour\nRequired',
      '1.4.0\nFeb 20, 2026\nSpring\nInstalled',
      '1.3.0\nFeb 1, 2026\nQuiet fixes',
    ]);
    expect(await screen.locator('.ov-updates-item.sel').count()).toBe(1);
    expect(await screen.locator('.ov-updates-item').nth(1).locator('svg').count()).toBe(1);
    const article = screen.locator('.ov-article');
    expect(await article.locator('.ov-article-meta').innerText()).toBe('Version 1.5.0 · Mar 1, 2026\nRequired');
    expect(await article.locator('h1').innerText()).toBe('The harbour');
    const md = article.locator('.ov-md');
    expect(await md.locator('h2').innerText()).toBe('Harbour district');
    expect(await md.locator('h3').innerText()).toBe('FIXES');
    expect(await md.locator('p').first().innerHTML()).toBe(
      '<span>The </span><strong>harbour</strong><span> opens </span><em>tonight</em><span>. See </span>' +
        '<a role="link" tabindex="0">the map</a><span> or </span><a role="link" tabindex="0">this</a><span>.</span>',
    );
    expect(await md.getByText('<img src=x onerror="window.__pwned=1">').count()).toBe(1);
    expect(await md.locator('li').allInnerTexts()).toEqual(['Shops keep their lights on', 'Faster loading']);
    expect(await md.locator('img').evaluateAll((i) => i.map((e) => e.getAttribute('src')))).toEqual([
      'https://cdn.example.org/pier.png',
    ]);
    expect(await md.locator('figure [role="img"]').count()).toBe(1);
    expect(await md.locator('figcaption').allInnerTexts()).toEqual(['The new pier']);
    expect(await md.getByRole('note').innerText()).toBe('Heads up\n\nServers restart at noon.');
    await shot(page, 'patch-notes');

    await md.getByRole('link', { name: 'this' }).click();
    await md.getByRole('link', { name: 'the map' }).click();
    await expect.poll(async () => (await bridge.calls('open_url')).map((c) => c.args.url), poll).toEqual([
      'https://example.org/map',
    ]);
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();

    await screen.locator('.ov-updates-item').nth(1).click();
    expect(await article.locator('.ov-article-meta').innerText()).toBe('Version 1.4.0 · Feb 20, 2026\nInstalled');
    expect(await article.locator('.ov-article-meta svg').count()).toBe(0);
    await screen.locator('.ov-updates-item').nth(2).click();
    expect(await article.locator('.ov-article-empty').innerText()).toBe('No details for this version.');
    // Opening the notes again starts on the newest.
    await screen.getByRole('button', { name: 'Overview' }).click();
    await page.locator('.ov-home').getByRole('button', { name: 'Patch notes', exact: true }).click();
    expect(await article.locator('h1').innerText()).toBe('The harbour');
    await close();
  });

  it('without notes: the error when none were read, a later failure keeps the list', async () => {
    const { page, bridge, close } = await openPage(
      env,
      scenario({ get_history: [{ error: 'Download failed: timed out' }, history(entries.slice(1)), { error: 'offline' }] }, behind),
    );
    await page.locator('.ov-home').getByRole('button', { name: 'Patch notes', exact: true }).click();
    const list = page.locator('.ov-updates-list');
    await expect.poll(() => list.innerText(), poll).toBe(
      'No patch notes yet.\n\nCan’t reach the download server. Check your internet connection and try again.',
    );
    expect(await page.locator('.ov-article').count()).toBe(0);
    await shot(page, 'patch-notes-error');
    await runFor(page, 60_000);
    await expect.poll(() => list.locator('.ov-updates-item').count(), poll).toBe(2);
    expect(await page.locator('.ov-updates-error').count()).toBe(0);
    await runFor(page, 60_000);
    await expect.poll(() => bridge.count('get_history'), poll).toBe(3);
    await runFor(page, 1_000);
    expect(await list.locator('.ov-updates-item').count()).toBe(2);
    expect(await page.locator('.ov-updates-error').count()).toBe(0);
    await close();
  });
});
