// The screens that scroll or hold text boxes, at the smallest window the launcher allows for and
// at a large one, in a browser that draws its scrollbars as the shell's engine does: none shows a
// light native part (a scrollbar, its corner, a text box's grip) on the dark theme.
import { describe, expect, it } from 'vitest';
import type { HistoryEntry, QaBuild, Ticket } from '../../src/types';
import { bootstrap, gameView, goodFolder, scenario, usualFolder } from './fixtures';
import { lightNativeParts, openPage, runFor, shot, useBrowser } from './harness';

const env = useBrowser({ scrollbars: true });
const MB = 1_048_576;
const GB = 1024 * MB;

const paragraphs = (n: number, text: string) => Array.from({ length: n }, (_, i) => `${text} ${i + 1}.`).join('\n\n');
const notes: HistoryEntry[] = [
  { buildId: 'b15', version: '1.5.0', title: 'The harbour', date: '2026-03-01T08:00:00Z', required: false, markdown: `## Harbour\n\n${paragraphs(30, 'The ferries run late')}` },
  ...Array.from({ length: 14 }, (_, i) => ({
    buildId: `b${14 - i}`,
    version: `1.${14 - i}.0`,
    title: `Build ${14 - i}`,
    date: '2026-02-20T09:00:00Z',
    required: false,
    markdown: 'Small fixes.',
  })),
];
const builds: QaBuild[] = Array.from({ length: 9 }, (_, i) => ({
  buildId: `q${9 - i}`,
  version: `1.6.0-qa${9 - i}`,
  title: i === 0 ? 'Lanterns along the harbour wall' : '',
  date: '2026-12-18T08:32:00Z',
  markdown: i === 0 ? paragraphs(20, 'Lamps glow at night') : 'Small fixes.',
  newest: i === 0,
  installed: i === 0,
}));
const thread: Ticket = {
  id: 'R-1',
  categoryLabel: 'The game crashed or froze',
  createdAt: '2026-02-27T09:30:00Z',
  status: 'need-info',
  fixedIn: null,
  description: 'It froze on the bridge.',
  unread: false,
  messages: Array.from({ length: 8 }, (_, i) => ({
    from: i % 2 ? 'player' : 'team',
    name: i % 2 ? undefined : 'Mia',
    text: `Message ${i + 1}: what happened just before, and what was on the screen?`,
    at: '2026-02-28T16:45:00Z',
  })),
};

// Not installed yet (so the More menu leads to the install folder), on the QA channel (so the QA
// tools list builds).
const game = gameView(
  { kind: 'notInstalled', latestVersion: '1.4.0', installBytes: 3 * GB, downloadBytes: 3 * GB },
  { channel: 'qa', installed: null, installDir: null },
);

describe('the engine’s own parts', () => {
  it.each([
    { width: 1024, height: 640 },
    { width: 1600, height: 1000 },
  ])('at $width × $height: no light scrollbar or grip', async (viewport) => {
    const { page, close } = await openPage(
      env,
      scenario(
        {
          bootstrap: { value: bootstrap({ reportUpload: true }, game) },
          suggest_install_dir: { value: usualFolder },
          check_install_dir: { value: goodFolder },
          get_history: { value: { schema: 1, gameId: 'city', channel: 'qa', entries: notes } },
          qa_builds: { value: builds },
          qa_switch_estimate: { value: { downloadBytes: 150 * MB, installBytes: 3 * GB, installed: false } },
          report_tickets: { value: [thread] },
          refresh_tickets: { value: { tickets: [thread], changed: [] } },
        },
        game,
      ),
      { context: { viewport } },
    );
    // Shot where something scrolls: the engine's parts to look at.
    const look = async (state: string, scrolls = true) => {
      if (scrolls) await shot(page, `look-${viewport.width}x${viewport.height}-${state}`);
      expect(await lightNativeParts(page), state).toEqual([]);
    };
    const button = (name: string) => page.getByRole('button', { name, exact: true });

    // The install folder's text box.
    await button('More options').click();
    await page.getByRole('menuitem', { name: 'Choose install folder…' }).click();
    await runFor(page, 250);
    await page.locator('.ov-setup-free').waitFor();
    await look('setup-folder', false);
    await button('Cancel').click();

    // Long patch notes, Settings, and the QA tools with a build's long notes open.
    await page.locator('.ov-home').getByRole('button', { name: 'Patch notes', exact: true }).click();
    await page.locator('.ov-article').waitFor();
    await look('notes');
    await button('Overview').click();
    await button('Settings').click();
    await page.getByRole('tab', { name: 'Downloads' }).click();
    await button('Show advanced').click();
    await look('settings', false);
    await button('Back').click();
    await page.locator('.ov-qa-tab').click();
    await page.locator('.ov-qa-row-head').first().click();
    await page.locator('.ov-qa-notes').waitFor();
    await look('qa-panel');
    await button('Close QA tools').click();

    // The report dialog, taller than a small window: a long thread, and a long description.
    await button('More options').click();
    await page.getByRole('menuitem', { name: 'Report a problem…' }).click();
    await page.locator('.ov-ticket').click();
    await page.locator('.ov-thread').waitFor();
    await look('report-thread');
    await button('Back to your reports').click();
    await button('Report a new problem').click();
    await page.locator('#ov-report-desc').fill(paragraphs(12, 'It froze on the bridge'));
    await look('report-form');
    await close();
  });
});
