// The report dialog and the threads of the reports, on the built page with the stub bridge.
import type { Locator, Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import type { ReportOutcome, Ticket, TicketMessage } from '../../src/types';
import { bootstrap, gameView, scenario } from './fixtures';
import { type Bridge, openPage, shot, useBrowser } from './harness';
import type { StubAnswer } from './stub-bridge';

const env = useBrowser();
const poll = { timeout: 10_000 };
const pending: StubAnswer = { pending: true };
const value = (v: unknown): StubAnswer => ({ value: v });
const HALF_HOUR = 1_800_000;

const discord = 'https://discord.example.org/orvel';

const message = (from: string, text: string, name?: string, at = '2026-02-28T16:45:00Z'): TicketMessage => ({
  from,
  text,
  name,
  at,
});

function ticket(id: string, status: string, extra: Partial<Ticket> = {}): Ticket {
  return {
    id,
    categoryLabel: 'The game crashed or froze',
    createdAt: '2026-02-27T09:30:00Z',
    status,
    fixedIn: null,
    description: '',
    unread: false,
    messages: [],
    ...extra,
  };
}

const outcome = (id: string, extra: Partial<ReportOutcome> = {}): ReportOutcome => ({
  id,
  path: `/Users/ana/Library/Application Support/Orvel/reports/${id}.zip`,
  bytes: 48_213,
  sent: true,
  sendError: null,
  keepError: null,
  files: ['report.json', 'system.txt'],
  ...extra,
});

/** The root's first ticket poll: `list`, announcing `changed` by toasts. */
const firstPoll = (list: Ticket[], changed = list.map((t) => t.id)): StubAnswer =>
  value({ tickets: list, changed });

interface Launch {
  upload?: boolean;
  links?: Record<string, string>;
  answers?: Record<string, StubAnswer | StubAnswer[]>;
  viewport?: { width: number; height: number };
}

async function launcher({ upload = true, links = {}, answers = {}, viewport }: Launch = {}) {
  const view = gameView(undefined, { links });
  const opened = await openPage(
    env,
    scenario(
      { bootstrap: value(bootstrap({ reportUpload: upload }, view)), report_tickets: value([]), ...answers },
      view,
    ),
    {
      context: {
        viewport: viewport ?? { width: 1280, height: 720 },
        permissions: ['clipboard-read', 'clipboard-write'],
      },
    },
  );
  await opened.page.locator('.ov-main').first().waitFor();
  return { ...opened, dialog: opened.page.getByRole('dialog') };
}

/** The form, as the toast after a short game session opens it (12 s: "won’t open", 40 s: "crashed"). */
async function formAfterExit(page: Page, bridge: Bridge, seconds = 12): Promise<void> {
  await bridge.emit('game-exited', { gameId: 'city', seconds, exitCode: 1 });
  await page.locator('.ov-toast').last().getByRole('button', { name: 'Report a problem' }).click();
  await page.getByRole('dialog').getByRole('heading', { name: 'Report a problem' }).waitFor();
}

/** A report's thread, as the toast announcing its news opens it. */
async function threadFromToast(page: Page, id: string): Promise<void> {
  await page.locator('.ov-toast', { hasText: `Your report ${id}:` }).getByRole('button', { name: 'Open' }).click();
  await page.getByRole('dialog').locator('.ov-ticket-head').waitFor();
}

async function listFromThread(dialog: Locator): Promise<void> {
  await dialog.getByRole('button', { name: 'Back to your reports' }).click();
  await dialog.getByRole('heading', { name: 'Your reports' }).waitFor();
}

const buttons = (dialog: Locator) => dialog.locator('.ov-dialog-btns button').allInnerTexts();
const rows = (dialog: Locator) => dialog.locator('.ov-ticket').allInnerTexts();
const argsOf = async (bridge: Bridge, cmd: string) => (await bridge.calls(cmd)).map((c) => c.args);
const forcedRefreshes = async (bridge: Bridge) =>
  (await argsOf(bridge, 'refresh_tickets')).filter((a) => a.force === true).length;

describe('the form', () => {
  it('a 12-second session opens on “won’t open”, 40 seconds on “crashed”; texts and limits', async () => {
    const { page, bridge, dialog, close } = await launcher({ upload: true });
    await formAfterExit(page, bridge, 12);
    const chosen = () => dialog.getByRole('radio', { checked: true }).locator('b').allInnerTexts();
    expect(await chosen()).toEqual(['The game won’t open']);
    expect(await dialog.getByRole('radiogroup', { name: 'What happened?' }).getByRole('radio').count()).toBe(7);
    expect(await dialog.getAttribute('aria-labelledby')).toBe('ov-report-title');
    expect(await dialog.locator('#ov-report-title').innerText()).toBe('Report a problem');
    expect(await dialog.locator('.ov-report-note').innerText()).toMatch(
      /Passwords and login tokens are taken out\. We answer in the launcher: your reports are under Report a problem in the ⋯ menu next to Play\.$/,
    );
    // No reports yet: no way to the list.
    expect(await buttons(dialog)).toEqual(['Cancel', 'Send report']);
    await shot(page, 'report-form');

    await dialog.locator('#ov-report-desc').fill('d'.repeat(2_100));
    await dialog.locator('#ov-report-contact').fill('c'.repeat(250));
    expect((await dialog.locator('#ov-report-desc').inputValue()).length).toBe(2_000);
    expect((await dialog.locator('#ov-report-contact').inputValue()).length).toBe(200);

    // Cancel closes and forgets; a 40-second session opens a fresh form on "crashed".
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
    await formAfterExit(page, bridge, 40);
    expect(await chosen()).toEqual(['The game crashed or froze']);
    expect(await dialog.locator('#ov-report-desc').inputValue()).toBe('');
    await close();
  });

  it('a new report from a closed report starts without a category: send waits, with its tooltip', async () => {
    const closed = ticket('R-7', 'closed', { messages: [message('team', 'Fixed on our side.', 'Mia')] });
    const { page, dialog, close } = await launcher({ answers: { refresh_tickets: firstPoll([closed]) } });
    await threadFromToast(page, 'R-7');
    expect(await dialog.locator('#ov-ticket-answer').count()).toBe(0);
    expect(await buttons(dialog)).toEqual(['Close', 'Report a new problem']);
    await dialog.getByRole('button', { name: 'Report a new problem' }).click();
    expect(await dialog.getByRole('radio', { checked: true }).count()).toBe(0);
    const send = dialog.getByRole('button', { name: 'Send report' });
    expect(await send.isDisabled()).toBe(true);
    expect(await send.getAttribute('title')).toBe('Pick what happened first');
    // With reports in the page's list the form leads to them.
    expect(await buttons(dialog)).toEqual(['Your reports', 'Cancel', 'Send report']);
    await shot(page, 'report-form-no-category');
    await dialog.getByRole('radio', { name: /Something else/ }).click();
    expect(await send.isEnabled()).toBe(true);
    expect(await send.getAttribute('title')).toBeNull();
    await dialog.getByRole('button', { name: 'Your reports' }).click();
    await dialog.getByRole('heading', { name: 'Your reports' }).waitFor();
    await close();
  });
});

describe('sending', () => {
  it('working, then sent: the number, copied once per report, and the way to the list', async () => {
    const { page, bridge, dialog, close } = await launcher({
      answers: {
        report_problem: pending,
        refresh_tickets: [firstPoll([], []), value({ tickets: [ticket('R-1', 'new')], changed: [] })],
      },
    });
    await formAfterExit(page, bridge);
    await dialog.locator('#ov-report-desc').fill('  It froze\non the bridge  ');
    await dialog.locator('#ov-report-contact').fill(' ana@example.org ');
    await dialog.getByRole('button', { name: 'Send report' }).click();

    // Working: no buttons, and neither the backdrop nor Escape closes the dialog.
    await dialog.getByText('Collecting the logs and sending them…').waitFor();
    expect(await dialog.locator('button').count()).toBe(0);
    await shot(page, 'report-working');
    await page.mouse.click(12, 200);
    await page.keyboard.press('Escape');
    expect(await dialog.getByText('Collecting the logs and sending them…').isVisible()).toBe(true);
    expect(await argsOf(bridge, 'report_problem')).toEqual([
      {
        gameId: 'city',
        input: { category: 'wont-open', description: '  It froze\non the bridge  ', contact: ' ana@example.org ' },
      },
    ]);

    await bridge.settle('report_problem', { value: outcome('R-1') });
    await dialog.getByRole('heading', { name: 'Thanks, we got it' }).waitFor();
    expect(await dialog.locator('.ov-dialog-body').innerText()).toBe('Report number R-1');
    expect(await dialog.locator('.ov-report-text').innerText()).toBe(
      'The team will look at it and answer here. When they do, the ⋯ menu next to Play gets a dot: choose Report a problem there to see your reports, our messages and to answer.',
    );
    expect(await buttons(dialog)).toEqual(['Copy number', 'Your reports', 'Done']);
    // The stored list is asked for at once, in the background.
    await expect.poll(() => bridge.count('report_tickets'), poll).toBe(2);

    await dialog.getByRole('button', { name: 'Copy number' }).click();
    await dialog.getByRole('button', { name: 'Copied' }).waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('R-1');
    await shot(page, 'report-done-sent');

    await dialog.getByRole('button', { name: 'Your reports' }).click();
    await expect.poll(() => rows(dialog), poll).toHaveLength(1);
    expect(await forcedRefreshes(bridge)).toBe(1);

    // A second report from the same dialog: the contact stays, and its number is not "Copied".
    await dialog.getByRole('button', { name: 'Report a new problem' }).click();
    expect(await dialog.locator('#ov-report-desc').inputValue()).toBe('');
    expect(await dialog.locator('#ov-report-contact').inputValue()).toBe(' ana@example.org ');
    await dialog.getByRole('radio', { name: /Download or update problem/ }).click();
    await dialog.getByRole('button', { name: 'Send report' }).click();
    await bridge.settle('report_problem', { value: outcome('R-2') });
    await dialog.getByText('Report number R-2').waitFor();
    expect(await buttons(dialog)).toEqual(['Copy number', 'Your reports', 'Done']);
    await dialog.getByRole('button', { name: 'Done' }).click();
    await dialog.waitFor({ state: 'detached' });
    await close();
  });

  it.each<{ name: string; upload: boolean; links: Record<string, string>; sendError: string | null; text: string; buttons: string[] }>([
    {
      name: 'no report service',
      upload: false,
      links: {},
      sendError: null,
      text: 'We saved it on your Desktop as R-3.zip. Send that file to the Orvel team with the report number.',
      buttons: ['Show file', 'Copy number', 'Done'],
    },
    {
      name: 'a failed upload, with a discord link',
      upload: true,
      links: { discord },
      sendError: 'The report server answered 503',
      text: 'It couldn’t be sent. Copy details We saved it on your Desktop as R-3.zip. Send that file to the Orvel team on Discord with the report number.',
      buttons: ['Show file', 'Copy number', 'Open Discord', 'Done'],
    },
    {
      name: 'a discord link that is no web address',
      upload: true,
      links: { discord: 'javascript:alert(1)' },
      sendError: 'timed out',
      text: 'It couldn’t be sent. Copy details We saved it on your Desktop as R-3.zip. Send that file to the Orvel team with the report number.',
      buttons: ['Show file', 'Copy number', 'Done'],
    },
  ])('not sent: $name', async ({ name, upload, links, sendError, text, buttons: expected }) => {
    const path = '/Users/ana/Desktop/R-3.zip';
    const { page, bridge, dialog, close } = await launcher({
      upload,
      links,
      answers: { report_problem: value(outcome('R-3', { sent: false, sendError, path })) },
    });
    await formAfterExit(page, bridge);
    if (!upload) {
      expect(await dialog.locator('.ov-report-note').innerText()).toMatch(/are taken out\.$/);
      await dialog.getByRole('button', { name: 'Create report' }).click();
    } else {
      await dialog.getByRole('button', { name: 'Send report' }).click();
    }
    await dialog.getByRole('heading', { name: 'Your report is ready' }).waitFor();
    expect(await dialog.locator('.ov-report-text').innerText()).toBe(text);
    // Why it failed is the back end's text, kept for support rather than shown.
    if (sendError) {
      expect(await dialog.locator('.ov-report-warn').innerText()).toBe('It couldn’t be sent.');
      await dialog.getByRole('button', { name: 'Copy details' }).click();
      await dialog.getByRole('button', { name: 'Details copied' }).waitFor();
      expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(sendError);
    }
    expect(await buttons(dialog)).toEqual(expected);
    await shot(page, `report-done-unsent-${name.replace(/\W+/g, '-')}`);

    await dialog.getByRole('button', { name: 'Show file' }).click();
    await expect.poll(() => argsOf(bridge, 'reveal_file'), poll).toEqual([{ path }]);
    if (expected.includes('Open Discord')) {
      await dialog.getByRole('button', { name: 'Open Discord' }).click();
      await expect.poll(() => argsOf(bridge, 'open_url'), poll).toEqual([{ url: discord }]);
    }
    // Nothing was filed, so the stored list is not asked again.
    expect(await bridge.count('report_tickets')).toBe(upload ? 1 : 0);
    await close();
  });

  it('a report that cannot be made: what happened, its details, the logs, and Try again with the texts kept', async () => {
    const { page, bridge, dialog, close } = await launcher({
      answers: { report_problem: { error: 'Can’t write the report archive: No space left on device' } },
    });
    await formAfterExit(page, bridge, 40);
    await dialog.locator('#ov-report-desc').fill('Crashed at the harbour');
    await dialog.getByRole('button', { name: 'Send report' }).click();
    await dialog.getByRole('heading', { name: 'The report couldn’t be made' }).waitFor();
    expect(await dialog.locator('.ov-dialog-body').innerText()).toBe(
      'There isn’t enough disk space. Free up some space and try again.',
    );
    await dialog.getByRole('button', { name: 'Copy details' }).click();
    await dialog.getByRole('button', { name: 'Details copied' }).waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(
      'Can’t write the report archive: No space left on device',
    );
    expect(await buttons(dialog)).toEqual(['Open the launcher’s logs', 'Try again']);
    await shot(page, 'report-failed');
    await dialog.getByRole('button', { name: 'Open the launcher’s logs' }).click();
    await expect.poll(() => bridge.count('open_logs_folder'), poll).toBe(1);
    await dialog.getByRole('button', { name: 'Try again' }).click();
    expect(await dialog.getByRole('radio', { checked: true }).locator('b').innerText()).toBe('The game crashed or froze');
    expect(await dialog.locator('#ov-report-desc').inputValue()).toBe('Crashed at the harbour');
    await close();
  });
});

describe('what could not be kept', () => {
  const full = 'Can’t save /Users/ana/Library/Application Support/Orvel/tickets.json: No space left on device';

  it('a report the team got whose ticket could not be kept: its number, why, and no list to look for it in', async () => {
    const { page, bridge, dialog, close } = await launcher({
      answers: { report_problem: value(outcome('R-5', { keepError: full })) },
    });
    await formAfterExit(page, bridge);
    await dialog.getByRole('button', { name: 'Send report' }).click();
    await dialog.getByRole('heading', { name: 'Thanks, we got it' }).waitFor();
    expect(await dialog.locator('.ov-report-id').innerText()).toBe('R-5');
    expect(await dialog.locator('.ov-report-warn').innerText()).toBe(
      'The team got it, but this launcher couldn’t keep it to show their answers.',
    );
    await dialog.getByRole('button', { name: 'Copy details' }).click();
    await dialog.getByRole('button', { name: 'Details copied' }).waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(full);
    expect(await dialog.locator('.ov-report-text').innerText()).toMatch(
      /Keep the report number to ask the Orvel team about it\.$/,
    );
    expect(await buttons(dialog)).toEqual(['Copy number', 'Done']);
    await shot(page, 'report-done-not-kept');
    await close();
  });

  it('news that could not be kept: the poll’s toast and the list say why, the list shows what is stored', async () => {
    const stored = ticket('R-1', 'investigating');
    const { page, bridge, dialog, close } = await launcher({
      answers: { report_tickets: value([stored]), refresh_tickets: { error: full } },
    });
    const toast = page.locator('.ov-toast', { hasText: 'Couldn’t keep the news of your reports' });
    await toast.waitFor();
    expect(await toast.locator('.ov-toast-text > span').innerText()).toBe('There isn’t enough disk space. Free up some space and try again.');
    await formAfterExit(page, bridge);
    await dialog.getByRole('button', { name: 'Your reports' }).click();
    await dialog.getByRole('heading', { name: 'Your reports' }).waitFor();
    await expect.poll(() => dialog.locator('.ov-report-warn').count(), poll).toBe(1);
    expect(await dialog.locator('.ov-report-warn').innerText()).toBe('The answers couldn’t be kept on this computer.');
    await dialog.getByRole('button', { name: 'Copy details' }).click();
    await dialog.getByRole('button', { name: 'Details copied' }).waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(full);
    expect(await rows(dialog)).toHaveLength(1);
    await close();
  });
});

describe('the list of reports', () => {
  const reports = [
    ticket('R-4', 'need-info', {
      unread: true,
      messages: [message('team', 'Old question', 'Ann'), message('team', 'Which map were you on?', 'Mia'), message('player', 'The harbour')],
    }),
    ticket('R-3', 'fixed', { fixedIn: '1.4.2', messages: [message('support', 'Thanks, found it.')] }),
    ticket('R-2', 'new', { categoryLabel: '' }),
    ticket('R-1', 'waiting', { createdAt: '2026-01-05T08:00:00Z' }),
  ];

  it('rows: unread dot, title, number and date, preview and pill; opening an unread report marks it seen', async () => {
    const { page, bridge, dialog, close } = await launcher({
      answers: {
        refresh_tickets: [firstPoll(reports, ['R-4']), value({ tickets: reports, changed: [] })],
        mark_tickets_seen: pending,
      },
    });
    await threadFromToast(page, 'R-4');
    await expect.poll(() => argsOf(bridge, 'mark_tickets_seen'), poll).toEqual([{ ids: ['R-4'] }]);
    await listFromThread(dialog);
    expect(await rows(dialog)).toEqual([
      'The game crashed or froze\nR-4 · Feb 27, 2026\nMia: Which map were you on?\nNeeds your answer',
      'The game crashed or froze\nR-3 · Feb 27, 2026\nOrvel team: Thanks, found it.\nFixed',
      'Problem report\nR-2 · Feb 27, 2026\nWe got your report. The team will look at it soon.\nReceived',
      'The game crashed or froze\nR-1 · Jan 5, 2026\nwaiting',
    ]);
    expect(await dialog.locator('.ov-tpill').evaluateAll((els) => els.map((e) => e.className))).toEqual([
      'ov-tpill amber',
      'ov-tpill mint',
      'ov-tpill sky',
      'ov-tpill sky',
    ]);
    const unread = dialog.locator('.ov-ticket.unread');
    expect(await unread.count()).toBe(1);
    expect(await unread.getByRole('img', { name: 'New' }).count()).toBe(1);
    await shot(page, 'report-list');

    // The mark's answer, the whole list, takes the dot away.
    await bridge.settle('mark_tickets_seen', { value: reports.map((t) => ({ ...t, unread: false })) });
    await expect.poll(() => dialog.locator('.ov-ticket.unread').count(), poll).toBe(0);
    expect(await dialog.getByRole('img', { name: 'New' }).count()).toBe(0);
    // Seen reports are not marked again.
    await dialog.locator('.ov-ticket').first().click();
    await dialog.locator('.ov-ticket-head').waitFor();
    expect(await bridge.count('mark_tickets_seen')).toBe(1);
    await close();
  });

  it('one forced refresh at a time; its answer counts only while the list is shown', async () => {
    const first = ticket('R-1', 'investigating');
    const second = ticket('R-2', 'new');
    const { page, bridge, dialog, close } = await launcher({
      answers: { refresh_tickets: [firstPoll([first]), pending] },
    });
    await threadFromToast(page, 'R-1');
    await listFromThread(dialog);
    await expect.poll(() => forcedRefreshes(bridge), poll).toBe(1);
    // Back and forth while it is out: no second request, and back on the list its answer is taken.
    await dialog.locator('.ov-ticket').first().click();
    await listFromThread(dialog);
    expect(await forcedRefreshes(bridge)).toBe(1);
    await bridge.settle('refresh_tickets', { value: { tickets: [first, second], changed: [] } });
    await expect.poll(() => rows(dialog), poll).toHaveLength(2);

    // An answer that arrives on a thread is dropped.
    await dialog.locator('.ov-ticket').nth(1).click();
    await listFromThread(dialog);
    await expect.poll(() => forcedRefreshes(bridge), poll).toBe(2);
    await dialog.locator('.ov-ticket').first().click();
    await bridge.settle('refresh_tickets', { value: { tickets: [], changed: [] } });
    await listFromThread(dialog);
    expect(await rows(dialog)).toHaveLength(2);

    // So is one that arrives after the dialog closed: the form still leads to two reports.
    await dialog.getByRole('button', { name: 'Close' }).click();
    await dialog.waitFor({ state: 'detached' });
    await bridge.settle('refresh_tickets', { value: { tickets: [], changed: [] } });
    await formAfterExit(page, bridge);
    await dialog.getByRole('button', { name: 'Your reports' }).click();
    expect(await rows(dialog)).toHaveLength(2);
    await close();
  });

  it.each([
    ['the refresh first', ['refresh_tickets', 'report_tickets'], ['R-9 stored']],
    ['the stored list first', ['report_tickets', 'refresh_tickets'], ['R-9 refreshed', 'R-8 refreshed']],
  ])('after a sent report the stored list and the refresh may answer in either order: %s', async (_name, order, titles) => {
    const answers: Record<string, unknown> = {
      report_tickets: [ticket('R-9', 'new', { categoryLabel: 'R-9 stored' })],
      refresh_tickets: {
        tickets: [ticket('R-9', 'new', { categoryLabel: 'R-9 refreshed' }), ticket('R-8', 'new', { categoryLabel: 'R-8 refreshed' })],
        changed: [],
      },
    };
    const { page, bridge, dialog, close } = await launcher({
      answers: {
        report_problem: value(outcome('R-9')),
        report_tickets: [value([]), pending],
        refresh_tickets: [firstPoll([], []), pending],
      },
    });
    await formAfterExit(page, bridge);
    await dialog.getByRole('button', { name: 'Send report' }).click();
    await dialog.getByRole('button', { name: 'Your reports' }).click();
    await expect.poll(() => forcedRefreshes(bridge), poll).toBe(1);
    for (const cmd of order) await bridge.settle(cmd, { value: answers[cmd] });
    await expect.poll(() => dialog.locator('.ov-ticket b').allInnerTexts(), poll).toEqual(titles);
    await close();
  });
});

describe('a report’s thread', () => {
  const conversation = ticket('R-5', 'need-info', {
    description: 'It froze\non the bridge',
    messages: [
      message('team', 'Which map were you on?', 'Mia', '2026-02-28T16:45:00Z'),
      message('player', '', undefined, '2026-02-28T17:00:00Z'),
      message('team', 'Thanks! One more run, please.', '', '2026-03-01T08:05:00Z'),
      ...Array.from({ length: 6 }, (_, i) => message('team', `Note ${i + 1}`, 'Mia', '2026-03-01T09:00:00Z')),
    ],
  });

  it('need-info: the conversation, the ticked logs box, an answer of logs alone', async () => {
    const answered = {
      ...conversation,
      status: 'investigating',
      messages: [...conversation.messages, message('player', '', undefined, '2026-03-01T10:00:00Z')],
    };
    const { page, bridge, dialog, close } = await launcher({
      answers: { refresh_tickets: firstPoll([conversation]), answer_ticket: pending },
    });
    await threadFromToast(page, 'R-5');
    expect(await dialog.locator('#ov-report-title').innerText()).toBe('The game crashed or froze');
    expect(await dialog.locator('.ov-ticket-title small').innerText()).toBe('R-5 · sent Feb 27, 2026');
    expect(await dialog.locator('.ov-ticket-head .ov-tpill').innerText()).toBe('Needs your answer');
    expect(await dialog.locator('.ov-ticket-line').getAttribute('class')).toBe('ov-ticket-line amber');
    expect(await dialog.locator('.ov-ticket-line').innerText()).toBe('We need a bit more information. Please answer below.');
    const bubbles = await dialog.locator('.ov-msg').evaluateAll((els) =>
      els.slice(0, 4).map((e) => [e.className, (e as HTMLElement).innerText]),
    );
    expect(bubbles).toEqual([
      ['ov-msg player', 'You · Feb 27, 9:30 AM\nIt froze\non the bridge'],
      ['ov-msg team', 'Mia · Orvel team · Feb 28, 4:45 PM\nWhich map were you on?'],
      ['ov-msg player', 'You · Feb 28, 5:00 PM\nSent fresh logs.'],
      ['ov-msg team', 'Orvel team · Orvel team · Mar 1, 8:05 AM\nThanks! One more run, please.'],
    ]);
    // The newest message is in view.
    const atBottom = () =>
      dialog.locator('.ov-thread').evaluate((el) => el.scrollHeight > el.clientHeight && el.scrollTop + el.clientHeight >= el.scrollHeight - 1);
    expect(await atBottom()).toBe(true);

    const tick = dialog.getByRole('checkbox', { name: 'Send fresh logs with it' });
    const answer = dialog.locator('#ov-ticket-answer');
    expect(await tick.getAttribute('aria-checked')).toBe('true');
    expect(await answer.getAttribute('placeholder')).toBe('Answer the team’s question');
    await shot(page, 'thread-need-info');

    // Logs alone may go; blanks alone may not.
    await tick.click();
    await answer.fill('   ');
    const send = dialog.getByRole('button', { name: 'Send answer' });
    expect(await send.isDisabled()).toBe(true);
    await answer.fill('');
    await tick.click();
    await send.click();
    await dialog.getByRole('button', { name: 'Sending…' }).waitFor();
    expect(await dialog.getByRole('button', { name: 'Sending…' }).isDisabled()).toBe(true);
    expect(await argsOf(bridge, 'answer_ticket')).toEqual([{ ticketId: 'R-5', text: '', attachLogs: true }]);

    await bridge.settle('answer_ticket', { value: answered });
    await expect.poll(() => dialog.locator('.ov-msg').count(), poll).toBe(11);
    expect(await tick.getAttribute('aria-checked')).toBe('false');
    expect(await dialog.locator('.ov-ticket-head .ov-tpill').innerText()).toBe('Looking into it');
    expect(await answer.getAttribute('placeholder')).toBe('Anything to add? It still happens, something changed…');
    expect(await dialog.getByRole('button', { name: 'Send answer' }).isDisabled()).toBe(true);
    expect(await atBottom()).toBe(true);
    await close();
  });

  it.each([
    ['fixed in a version', ticket('R-6', 'fixed', { fixedIn: '1.4.2' }), 'Fixed', 'mint', 'Fixed in game version 1.4.2. Update the game when the launcher offers it.', true],
    ['fixed', ticket('R-6', 'fixed'), 'Fixed', 'mint', 'Fixed. The fix comes with a game update.', true],
    ['a status of its own', ticket('R-6', 'waiting'), 'waiting', 'sky', null, true],
    ['closed', ticket('R-6', 'closed'), 'Closed', 'muted', 'This report is closed. If it happens again, report a new problem.', false],
  ])('%s', async (name, report, pill, tone, line, answerBox) => {
    const { page, dialog, close } = await launcher({ answers: { refresh_tickets: firstPoll([report]) } });
    await threadFromToast(page, 'R-6');
    expect(await dialog.locator('.ov-ticket-head .ov-tpill').innerText()).toBe(pill);
    expect(await dialog.locator('.ov-ticket-head .ov-tpill').getAttribute('class')).toBe(`ov-tpill ${tone}`);
    if (line) expect(await dialog.locator(`.ov-ticket-line.${tone}`).innerText()).toBe(line);
    else expect(await dialog.locator('.ov-ticket-line').count()).toBe(0);
    expect(await dialog.locator('.ov-report-note').innerText()).toBe('No messages yet.');
    expect(await dialog.locator('#ov-ticket-answer').count()).toBe(answerBox ? 1 : 0);
    if (answerBox) expect(await dialog.getByRole('checkbox').getAttribute('aria-checked')).toBe('false');
    await shot(page, `thread-${name.replace(/\W+/g, '-')}`);
    await close();
  });

  it('a refused answer shows the back end’s text and keeps the answer; sent again it goes', async () => {
    const report = ticket('R-5', 'investigating');
    const { page, bridge, dialog, close } = await launcher({
      answers: {
        refresh_tickets: firstPoll([report]),
        answer_ticket: [{ error: 'The report server couldn’t be reached.' }, value({ ...report, messages: [message('player', 'Still happens')] })],
      },
    });
    await threadFromToast(page, 'R-5');
    const answer = dialog.locator('#ov-ticket-answer');
    await answer.fill('Still happens');
    await dialog.getByRole('button', { name: 'Send answer' }).click();
    await dialog.locator('.ov-report-warn').waitFor();
    expect(await dialog.locator('.ov-report-warn').innerText()).toBe('The report server couldn’t be reached.');
    expect(await answer.inputValue()).toBe('Still happens');
    await shot(page, 'thread-answer-refused');
    await dialog.getByRole('button', { name: 'Send answer' }).click();
    await expect.poll(() => answer.inputValue(), poll).toBe('');
    expect(await dialog.locator('.ov-report-warn').count()).toBe(0);
    expect(await dialog.locator('.ov-msg').innerText()).toBe('You · Feb 28, 4:45 PM\nStill happens');
    await close();
  });

  it('an answer lands in the newest list, also after the thread was left; a report that goes is gone', async () => {
    const mine = ticket('R-5', 'need-info');
    const other = ticket('R-6', 'new', { categoryLabel: 'Download or update problem' });
    const { page, bridge, dialog, close } = await launcher({
      answers: {
        refresh_tickets: [
          firstPoll([mine, other], ['R-5']),
          value({ tickets: [mine, { ...other, status: 'fixed' }], changed: ['R-6'] }),
          pending,
          value({ tickets: [{ ...other, status: 'fixed' }], changed: [] }),
        ],
        answer_ticket: pending,
      },
    });
    await threadFromToast(page, 'R-5');
    await dialog.locator('#ov-ticket-answer').fill('The harbour');
    await dialog.getByRole('button', { name: 'Send answer' }).click();
    // The root's half-hourly poll changes the other report meanwhile.
    await page.clock.fastForward(HALF_HOUR);
    await expect.poll(() => bridge.count('refresh_tickets'), poll).toBe(2);
    await listFromThread(dialog);
    await bridge.settle('answer_ticket', {
      value: { ...mine, status: 'investigating', messages: [message('player', 'The harbour')] },
    });
    await expect.poll(() => dialog.locator('.ov-tpill').allInnerTexts(), poll).toEqual(['Looking into it', 'Fixed']);

    // The next poll no longer knows R-5: its open thread says so.
    await dialog.locator('.ov-ticket').first().click();
    await page.clock.fastForward(HALF_HOUR);
    await dialog.getByRole('heading', { name: 'This report is gone' }).waitFor();
    expect(await buttons(dialog)).toEqual(['Your reports']);
    await shot(page, 'thread-gone');
    await dialog.getByRole('button', { name: 'Your reports' }).click();
    expect(await rows(dialog)).toHaveLength(1);
    await close();
  });

  it('texts from the service stay text: no markup, no links, line breaks kept', async () => {
    const report = ticket('R-5', 'investigating', {
      categoryLabel: '<img src=x onerror="window.__hit=1">Crash',
      messages: [message('team', '<b>bold</b> see https://example.org/fix\nsecond line', '<i>Mia</i>')],
    });
    const { page, dialog, close } = await launcher({ answers: { refresh_tickets: firstPoll([report]) } });
    await threadFromToast(page, 'R-5');
    expect(await dialog.locator('#ov-report-title').innerText()).toBe('<img src=x onerror="window.__hit=1">Crash');
    const bubble = dialog.locator('.ov-msg');
    expect(await bubble.innerText()).toBe(
      '<i>Mia</i> · Orvel team · Feb 28, 4:45 PM\n<b>bold</b> see https://example.org/fix\nsecond line',
    );
    expect(await dialog.locator('img, a, b:not(.ov-report-id), i').count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { __hit?: number }).__hit)).toBeUndefined();
    await close();
  });
});

describe('opening elsewhere while open', () => {
  it('a game exit moves the dialog to the form with the preset, texts kept; not while a report is made', async () => {
    const report = ticket('R-5', 'investigating');
    const { page, bridge, dialog, close } = await launcher({
      answers: { refresh_tickets: [firstPoll([report]), value({ tickets: [report], changed: [] })], report_problem: pending },
    });
    await threadFromToast(page, 'R-5');
    await dialog.getByRole('button', { name: 'Back to your reports' }).click();
    await dialog.getByRole('button', { name: 'Report a new problem' }).click();
    await dialog.locator('#ov-report-desc').fill('Typed before');
    await dialog.getByRole('button', { name: 'Your reports' }).click();
    await formAfterExit(page, bridge, 40);
    expect(await dialog.getByRole('radio', { checked: true }).locator('b').innerText()).toBe('The game crashed or froze');
    expect(await dialog.locator('#ov-report-desc').inputValue()).toBe('Typed before');

    await dialog.getByRole('button', { name: 'Send report' }).click();
    await dialog.getByText('Collecting the logs and sending them…').waitFor();
    await bridge.emit('game-exited', { gameId: 'city', seconds: 5, exitCode: 1 });
    await page.locator('.ov-toast', { hasText: '5 seconds' }).getByRole('button', { name: 'Report a problem' }).click();
    expect(await dialog.getByText('Collecting the logs and sending them…').isVisible()).toBe(true);
    await bridge.settle('report_problem', { value: outcome('R-10') });
    await dialog.getByRole('heading', { name: 'Thanks, we got it' }).waitFor();
    await close();
  });
});

describe('layout', () => {
  const long = ticket('R-5', 'investigating', {
    messages: [message('team', `${'word '.repeat(60)}end`, 'Mia'), message('player', 'a'.repeat(400))],
  });

  it.each([
    { width: 1024, height: 640 },
    { width: 1920, height: 1080 },
  ])('at $width × $height: below the title bar, scrolling inside itself, long texts kept in', async (viewport) => {
    const { page, bridge, dialog, close } = await launcher({
      viewport,
      answers: { refresh_tickets: [firstPoll([long]), value({ tickets: [long], changed: [] })] },
    });
    await formAfterExit(page, bridge);
    // Measured once the entrance has finished.
    await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished)));
    const geometry = await page.evaluate(() => {
      const scrim = document.querySelector('.ov-dialog-scrim')!.getBoundingClientRect();
      const bar = document.querySelector('.ov-titlebar')!.getBoundingClientRect();
      const box = document.querySelector<HTMLElement>('.ov-report')!;
      const body = box.querySelector<HTMLElement>('.ov-dialog-scroll')!;
      const r = box.getBoundingClientRect();
      return {
        scrimTop: scrim.top,
        barBottom: bar.bottom,
        top: r.top,
        bottom: r.bottom,
        width: box.offsetWidth,
        scrolls: body.scrollHeight > body.clientHeight,
        whole: box.scrollHeight <= box.clientHeight,
        actionsBottom: box.querySelector('.ov-dialog-btns')!.getBoundingClientRect().bottom,
      };
    });
    expect(geometry.scrimTop).toBe(geometry.barBottom);
    expect(geometry.top).toBeGreaterThanOrEqual(geometry.scrimTop + 24 - 0.5);
    expect(geometry.bottom).toBeLessThanOrEqual(viewport.height - 24 + 0.5);
    expect(geometry.width).toBe(640);
    // A low window scrolls the body between the head and the actions, which stay in view.
    expect(geometry.scrolls).toBe(viewport.height < 700);
    expect(geometry.whole).toBe(true);
    expect(geometry.actionsBottom).toBeLessThanOrEqual(geometry.bottom);
    await shot(page, `report-form-${viewport.width}x${viewport.height}`);

    await dialog.getByRole('button', { name: 'Your reports' }).click();
    const preview = await dialog.locator('.ov-ticket-preview').evaluate((el) => ({
      oneLine: el.getBoundingClientRect().height < 26,
      cut: el.scrollWidth > el.clientWidth && getComputedStyle(el).textOverflow === 'ellipsis',
    }));
    expect(preview).toEqual({ oneLine: true, cut: true });

    await dialog.locator('.ov-ticket').click();
    const bubble = await dialog.locator('.ov-msg.player').evaluate((el) => {
      const thread = el.parentElement!.getBoundingClientRect();
      const r = el.getBoundingClientRect();
      return { share: r.width / thread.width, inside: el.scrollWidth <= el.clientWidth, right: thread.right - r.right };
    });
    expect(bubble.share).toBeLessThanOrEqual(0.82 + 0.005);
    expect(bubble.inside).toBe(true);
    expect(bubble.right).toBeLessThan(4);
    await shot(page, `thread-${viewport.width}x${viewport.height}`);
    await close();
  });
});

describe('opening from the home screen', () => {
  it.each([
    ['with reports, on the list', [ticket('R-4', 'need-info', { unread: true })], 'Your reports'],
    ['without, on the form', [], 'Report a problem'],
  ])('More › Report a problem… opens %s', async (_name, list, heading) => {
    const { page, bridge, dialog, close } = await launcher({
      answers: { refresh_tickets: firstPoll(list, []), mark_tickets_seen: pending },
    });
    const dot = page.locator('.ov-more .ov-dot');
    await expect.poll(() => dot.count(), poll).toBe(list.length);
    await page.getByRole('button', { name: 'More options' }).click();
    await page.getByRole('menuitem', { name: 'Report a problem…' }).click();
    await dialog.getByRole('heading', { name: heading }).waitFor();
    if (list.length === 0) return close();
    // Seen in its thread, the report no longer marks the More button.
    await dialog.locator('.ov-ticket').click();
    await bridge.settle('mark_tickets_seen', { value: list.map((t) => ({ ...t, unread: false })) });
    await expect.poll(() => dot.count(), poll).toBe(0);
    await close();
  });
});
