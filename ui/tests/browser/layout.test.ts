// Where the screens' parts sit and how long texts behave, measured on the built page at the
// smallest window the launcher allows for and at a large one.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import type { BuildRef, GameView, NewsEntry, Progress, QaBuild } from '../../src/types';
import { gameView, scenario } from './fixtures';
import { openPage, shot, shownLines, useBrowser } from './harness';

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

/** Boxes of the elements matching each selector, relative to the box of `within` (by default
 * the home screen; `.ov-app` is the whole window). `middle` is the vertical centre, rounded. */
function boxes(page: Page, selectors: string[], within = '.ov-home') {
  return page.evaluate(
    ([list, outer]) => {
      const o = document.querySelector(outer)!.getBoundingClientRect();
      return Object.fromEntries(
        list.map((s) => {
          const r = document.querySelector(s)!.getBoundingClientRect();
          const box = { left: r.left - o.left, top: r.top - o.top, right: o.right - r.right, bottom: o.bottom - r.bottom };
          return [s, { ...box, width: r.width, height: r.height, middle: Math.round(box.top + r.height / 2) }];
        }),
      );
    },
    [selectors, within] as const,
  );
}

/** Waits until the entrances and moves under way have ended (endless ones, such as the glow of
 * the QA tab, excepted). */
function settled(page: Page) {
  return page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a.effect?.getComputedTiming().iterations !== Infinity)
        .map((a) => a.finished),
    ),
  );
}

/** Checks that a line of pieces joined by dots wraps between its pieces, and only there: each
 * piece stays whole and no line starts or ends with a dot. */
async function wrapsBetweenPieces(page: Page, selector: string, pieces: string[]) {
  const lines = await shownLines(page.locator(selector));
  expect(lines.length).toBeGreaterThan(1);
  expect(lines.join(' · ')).toBe(pieces.join(' · '));
}

/** Whether the element shows its text on one line, cut with an ellipsis. */
function cutOnOneLine(page: Page, selector: string, lineHeight: number) {
  return page.locator(selector).evaluate(
    (el, line) => ({
      oneLine: el.getBoundingClientRect().height < line,
      cut: el.scrollWidth > el.clientWidth && getComputedStyle(el).textOverflow === 'ellipsis',
    }),
    lineHeight,
  );
}

describe('home screen', () => {
  it.each(sizes)('at $width × $height: hero top left, news and right column in the bottom corners', async (viewport) => {
    const { page, bridge, close } = await openPage(env, scenario({ get_news: { value: [news] } }), { context: { viewport } });
    await page.locator('.ov-news-title').waitFor();
    await settled(page);
    const b = await boxes(page, ['.ov-hero', '.ov-news', '.ov-rightcol', '.ov-news-title']);
    expect([b['.ov-hero'].left, b['.ov-hero'].top]).toEqual([40, 108]);
    expect([b['.ov-news'].left, b['.ov-news'].bottom, b['.ov-news'].width, b['.ov-news'].height]).toEqual([40, 28, 380, 208]);
    expect([b['.ov-rightcol'].right, b['.ov-rightcol'].bottom]).toEqual([28, 24]);
    // A long news title wraps within 300 px.
    expect(b['.ov-news-title'].width).toBeLessThanOrEqual(300);
    expect(b['.ov-news-title'].height).toBeGreaterThan(40);
    await shot(page, `layout-home-${viewport.width}x${viewport.height}`);

    // The job panel's figures, too long for one line beside its buttons.
    const MB = 1_048_576;
    const progress = { job: 'install', phase: 'downloading', percent: 25, doneBytes: 2048 * MB, totalBytes: 8192 * MB, bytesPerSecond: 12.3 * MB, etaSeconds: 500 };
    await bridge.emit('game-changed', gameView({ kind: 'working', job: 'install', progress: progress as Progress }, { installed: null }));
    await page.locator('.ov-progress-stats .speed').waitFor();
    await wrapsBetweenPieces(page, '.ov-progress-stats', ['2.00 GB of 8.00 GB', '12.3 MB/s', 'About 8 min left']);
    await shot(page, `layout-job-line-${viewport.width}x${viewport.height}`);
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
    expect(await cutOnOneLine(page, '.ov-menu-note > :last-child', 24)).toEqual({ oneLine: true, cut: true });
    await shot(page, 'layout-menu-note');
    await close();
  });
});

describe('QA tools', () => {
  const newer: BuildRef = { buildId: 'q4', version: '1.6.0-qa4', title: 'Fireflies', releasedAt: '2026-02-28T15:30:00Z' };
  const view: GameView = gameView(
    { kind: 'ready', installedVersion: '1.6.0-qa3' },
    { channel: 'qa', qaNewer: newer, installed: { buildId: 'q3', version: '1.6.0-qa3', installedBytes: 1 } },
  );
  const long: QaBuild = {
    buildId: 'q3',
    version: '1.6.0-qa3',
    title: 'Lanterns along the harbour wall, the night market and the ferries running late',
    date: '2026-02-23T15:30:00Z',
    markdown: '',
    newest: true,
    installed: true,
  };

  it.each(sizes)('at $width × $height: tab and notice centred 36 px below the middle; the panel under the title bar', async (viewport) => {
    const { page, close } = await openPage(env, scenario({ get_news: { value: [news] }, qa_builds: { value: [long] } }, view), {
      context: { viewport },
    });
    const middle = viewport.height / 2 + 36;
    await page.locator('.ov-qa-notice').waitFor();
    await settled(page);
    let b = await boxes(page, ['.ov-qa-tab', '.ov-qa-notice'], '.ov-app');
    expect(b['.ov-qa-tab']).toMatchObject({ right: 0, width: 30, height: 92, middle });
    expect(b['.ov-qa-notice']).toMatchObject({ right: 44, width: 330, middle });
    await shot(page, `layout-qa-notice-${viewport.width}x${viewport.height}`);

    await page.locator('.ov-qa-tab').click();
    await page.locator('.ov-qa-row').waitFor();
    await settled(page);
    b = await boxes(page, ['.ov-qa-tab', '.ov-qa-panel', '.ov-rightcol'], '.ov-app');
    expect(b['.ov-qa-panel']).toMatchObject({ top: 36, right: 0, bottom: 0, width: 400 });
    expect(b['.ov-qa-tab']).toMatchObject({ right: 400, middle });
    expect(b['.ov-rightcol'].right).toBe(428);
    // Beside the open panel the news card leaves a narrow window.
    expect(await page.locator('.ov-news').isVisible()).toBe(viewport.width >= 1260);
    // A long build title stays on one line, and the row's tags stay inside the row.
    expect(await cutOnOneLine(page, '.ov-qa-row-head .ov-qa-text > b', 24)).toEqual({ oneLine: true, cut: true });
    expect(await page.locator('.ov-qa-row-head').evaluate((el) => el.scrollWidth <= el.clientWidth)).toBe(true);
    // Beside its tags the build's version and date keep to one line.
    expect(await shownLines(page.locator('.ov-qa-row-head .ov-qa-text > :last-child'))).toEqual(['1.6.0-qa3 · Feb 23, 3:30 PM']);
    await shot(page, `layout-qa-panel-${viewport.width}x${viewport.height}`);
    await close();
  });
});

/** Whether two boxes (from `boxes`, of one `within`) share any point. */
const overlap = (a: { left: number; top: number; width: number; height: number }, b: typeof a) =>
  a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height && b.top < a.top + a.height;

describe('nothing covers what the home says', () => {
  const note = {
    buildId: 'q4',
    version: '1.6.0-qa4',
    title: 'Fireflies over the harbour',
    date: '2026-02-28T15:30:00Z',
    required: false,
    markdown: 'Night bugs glow along the pier, and the ferries run until late.',
  };
  const history = { value: { schema: 1, gameId: 'city', channel: 'qa', entries: [note] } };
  const newer: BuildRef = { buildId: 'q4', version: '1.6.0-qa4', title: 'Fireflies', releasedAt: '2026-02-28T15:30:00Z' };
  const qa = gameView(
    { kind: 'ready', installedVersion: '1.6.0-qa3' },
    { channel: 'qa', qaNewer: newer, installed: { buildId: 'q3', version: '1.6.0-qa3', installedBytes: 1 } },
  );

  it.each([...sizes, { width: 1280, height: 720 }, { width: 1600, height: 1000 }])(
    'at $width × $height: the QA notice never lies over the “What’s new” card',
    async (viewport) => {
      const { page, close } = await openPage(env, scenario({ get_history: history }, qa), { context: { viewport } });
      await page.locator('.ov-qa-notice').waitFor();
      await page.locator('.ov-whatsnew').waitFor({ state: 'attached' });
      await settled(page);
      const card = page.locator('.ov-whatsnew');
      // Where both fit they are both shown; where they do not, the card waits for the notice.
      const roomy = viewport.height >= 900;
      expect(await card.isVisible()).toBe(roomy);
      if (roomy) {
        const b = await boxes(page, ['.ov-qa-notice', '.ov-whatsnew'], '.ov-app');
        expect(overlap(b['.ov-qa-notice'], b['.ov-whatsnew'])).toBe(false);
      }
      await shot(page, `layout-qa-notice-whatsnew-${viewport.width}x${viewport.height}`);
      await page.locator('.ov-qa-notice').getByRole('button', { name: 'Later' }).click();
      await card.waitFor();
      await close();
    },
  );

  it.each([...sizes, { width: 1600, height: 1000 }])('at $width × $height: the offline banner leaves the studio line whole, the QA panel open too', async (viewport) => {
    const offline = gameView(
      { kind: 'offline', installedVersion: '1.4.0' },
      { content: { studio: 'Zentrafold Games and Friends of the Harbour' } as never },
    );
    const { page, close } = await openPage(env, scenario({}, offline), { context: { viewport } });
    await page.locator('.ov-banner').waitFor();
    await settled(page);
    let b = await boxes(page, ['.ov-banner', '.ov-eyebrow', '.ov-hero h1'], '.ov-app');
    expect(overlap(b['.ov-banner'], b['.ov-eyebrow'])).toBe(false);
    expect(overlap(b['.ov-banner'], b['.ov-hero h1'])).toBe(false);
    await shot(page, `layout-offline-banner-${viewport.width}x${viewport.height}`);
    await page.locator('.ov-qa-tab').click();
    await page.locator('.ov-qa-panel').waitFor();
    await settled(page);
    b = await boxes(page, ['.ov-banner', '.ov-eyebrow', '.ov-hero h1'], '.ov-app');
    expect(overlap(b['.ov-banner'], b['.ov-eyebrow'])).toBe(false);
    expect(overlap(b['.ov-banner'], b['.ov-hero h1'])).toBe(false);
    await shot(page, `layout-offline-banner-qa-${viewport.width}x${viewport.height}`);
    await close();
  });
});

describe('settings screen', () => {
  it.each(sizes)('at $width × $height: the navigation column and the body; a long folder stays on one line', async (viewport) => {
    const folder = `/Users/ana/${'a-very-long-folder-name/'.repeat(8)}Orvel`;
    const { page, close } = await openPage(env, scenario({}, gameView(undefined, { installDir: folder })), { context: { viewport } });
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    await page.getByRole('tab', { name: 'Game', exact: true }).click();
    await page.locator('.ov-row-text > code').first().waitFor();
    const b = await boxes(page, ['.ov-settings', '.ov-settings-nav', '.ov-settings-content', '.ov-row', '.ov-row-text'], '.ov-app');
    expect(b['.ov-settings']).toMatchObject({ top: 36, left: 0, right: 0, bottom: 0 });
    expect(b['.ov-settings-nav']).toMatchObject({ top: 36, left: 0, bottom: 0, width: 220 });
    expect(b['.ov-settings-content']).toMatchObject({ top: 36 + 30, left: 220 + 44, width: 660 });
    // The folder is cut with an ellipsis, and its buttons keep their place at the row's right end.
    expect(await cutOnOneLine(page, '.ov-row-text > code >> nth=0', 24)).toEqual({ oneLine: true, cut: true });
    const button = (await page.getByRole('button', { name: 'Move…' }).boundingBox())!;
    const [row, text] = [b['.ov-row'], b['.ov-row-text']];
    expect(button.x + button.width).toBe(row.left + row.width);
    expect(button.y < text.top + text.height && button.y + button.height > text.top).toBe(true);
    await shot(page, `layout-settings-game-${viewport.width}x${viewport.height}`);
    await close();
  });
});
