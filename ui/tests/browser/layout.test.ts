// Where the screens' parts sit and how long texts behave, measured on the built page at the
// smallest window the launcher allows for and at a large one.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import type { NewsEntry } from '../../src/types';
import { gameView, scenario } from './fixtures';
import { openPage, shot, useBrowser } from './harness';

const env = useBrowser();
const sizes = [
  { width: 1024, height: 640 },
  { width: 1920, height: 1080 },
];

const news: NewsEntry = {
  id: 'n1',
  tag: 'event',
  title: 'The harbour festival opens its gates with lanterns, boats and a night market for everyone',
  summary: '',
  date: '2026-02-27T09:00:00Z',
  imageUrl: null,
  url: 'https://news.example.org/n1',
  pinned: false,
};

/** Boxes of the elements matching each selector, relative to the home screen's box. */
function boxes(page: Page, selectors: string[]) {
  return page.evaluate((list) => {
    const home = document.querySelector('.ov-home')!.getBoundingClientRect();
    return Object.fromEntries(
      list.map((s) => {
        const r = document.querySelector(s)!.getBoundingClientRect();
        return [s, { left: r.left - home.left, top: r.top - home.top, right: home.right - r.right, bottom: home.bottom - r.bottom, width: r.width, height: r.height }];
      }),
    );
  }, selectors);
}

describe('home screen', () => {
  it.each(sizes)('at $width × $height: hero top left, news and right column in the bottom corners', async (viewport) => {
    const { page, close } = await openPage(env, scenario({ get_news: { value: [news] } }), { context: { viewport } });
    await page.locator('.ov-news-title').waitFor();
    await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished)));
    const b = await boxes(page, ['.ov-hero', '.ov-news', '.ov-rightcol', '.ov-news-title']);
    expect([b['.ov-hero'].left, b['.ov-hero'].top]).toEqual([40, 108]);
    expect([b['.ov-news'].left, b['.ov-news'].bottom, b['.ov-news'].width, b['.ov-news'].height]).toEqual([40, 28, 380, 208]);
    expect([b['.ov-rightcol'].right, b['.ov-rightcol'].bottom]).toEqual([28, 24]);
    // A long news title wraps within 300 px.
    expect(b['.ov-news-title'].width).toBeLessThanOrEqual(300);
    expect(b['.ov-news-title'].height).toBeGreaterThan(40);
    await shot(page, `layout-home-${viewport.width}x${viewport.height}`);
    await close();
  });

  it('the More menu’s folder note stays on one line, cut with an ellipsis', async () => {
    const folder = `/Users/ana/${'a-very-long-folder-name/'.repeat(8)}Orvel`;
    const view = gameView(
      { kind: 'notInstalled', latestVersion: '1.4.0', installBytes: 1, downloadBytes: 1 },
      { installed: null, installDir: folder },
    );
    const { page, close } = await openPage(env, scenario({}, view), { context: { viewport: sizes[0] } });
    await page.getByRole('button', { name: 'More options' }).click();
    const note = page.locator('.ov-menu-note > :last-child');
    const seen = await note.evaluate((el) => ({
      oneLine: el.getBoundingClientRect().height < 24,
      cut: el.scrollWidth > el.clientWidth && getComputedStyle(el).textOverflow === 'ellipsis',
    }));
    expect(seen).toEqual({ oneLine: true, cut: true });
    await shot(page, 'layout-menu-note');
    await close();
  });
});
