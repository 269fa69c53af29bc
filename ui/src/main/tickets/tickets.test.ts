import { describe, expect, it } from 'vitest';
import type { ReportOutcome, TicketMessage } from '../../types';
import {
  initialReportState,
  type ReportAction,
  type ReportState,
  reportFileName,
  reportReducer,
} from './reportView';
import { canSendAnswer, formatShortDateTime, messageHead, ticketPreview, ticketTitle } from './ticketText';

// These run with LC_ALL=en_US.UTF-8 and TZ=UTC (package.json).

const msg = (from: string, text: string, name?: string | null): TicketMessage => ({
  from,
  text,
  name,
  at: '2026-03-12T14:05:00Z',
});

describe('formatShortDateTime', () => {
  it.each([
    ['an RFC 3339 time', '2026-03-12T14:05:00Z', 'Mar 12, 2:05 PM'],
    ['an offset moves it to the local zone', '2026-03-12T23:30:00-02:00', 'Mar 13, 1:30 AM'],
    ['a date object', new Date('2026-01-02T09:00:00Z'), 'Jan 2, 9:00 AM'],
    ['empty', '', ''],
    ['missing', undefined, ''],
    ['null', null, ''],
    ['not a date', 'yesterday-ish', ''],
    ['an invalid date object', new Date('nope'), ''],
  ])('%s', (_name, value, text) => {
    expect(formatShortDateTime(value)).toBe(text);
  });
});

describe('the list preview and the message heads', () => {
  const ticket = (status: string, messages: TicketMessage[], fixedIn: string | null = null) => ({
    status,
    fixedIn,
    messages,
  });
  it.each([
    ['the newest team message, with its author', ticket('need-info', [msg('team', 'old', 'Ann'), msg('team', 'Which map?', 'Mia')]), 'Mia: Which map?'],
    ['a team message without a name', ticket('investigating', [msg('support', 'On it')]), 'Orvel team: On it'],
    ['an empty name counts as none', ticket('investigating', [msg('team', 'On it', '')]), 'Orvel team: On it'],
    ['the player’s own later answer is skipped', ticket('need-info', [msg('team', 'Which map?', 'Mia'), msg('player', 'The harbour')]), 'Mia: Which map?'],
    ['no team message: the status line', ticket('new', [msg('player', 'hello')]), 'We got your report. The team will look at it soon.'],
    ['fixed with a version', ticket('fixed', [], '1.4.2'), 'Fixed in game version 1.4.2. Update the game when the launcher offers it.'],
    ['an unknown status has no line', ticket('waiting', []), ''],
  ])('%s', (_name, t, preview) => {
    expect(ticketPreview(t)).toBe(preview);
  });

  it.each([
    ['the player', msg('player', 'x', 'Someone'), 'You · Mar 12, 2:05 PM'],
    ['a named team member', msg('team', 'x', 'Mia'), 'Mia · Orvel team · Mar 12, 2:05 PM'],
    ['the team without a name', msg('team', 'x', null), 'Orvel team · Orvel team · Mar 12, 2:05 PM'],
  ])('head of %s', (_name, m, head) => {
    expect(messageHead(m)).toBe(head);
  });

  it('a report without a category is a problem report', () => {
    expect(ticketTitle({ categoryLabel: '' })).toBe('Problem report');
    expect(ticketTitle({ categoryLabel: null })).toBe('Problem report');
    expect(ticketTitle({ categoryLabel: 'The game crashed or froze' })).toBe('The game crashed or froze');
  });
});

describe('reportFileName', () => {
  it.each([
    ['/Users/ana/Desktop/Orvel-Report-R-1.zip', 'Orvel-Report-R-1.zip'],
    ['C:\\Users\\ana\\Desktop\\report.zip', 'report.zip'],
    ['/mixed\\sep/and\\last.zip', 'last.zip'],
    ['report.zip', 'report.zip'],
    ['/ends/in/slash/', ''],
  ])('%s', (path, name) => {
    expect(reportFileName(path)).toBe(name);
  });
});

describe('the answer button', () => {
  it.each([
    ['words, no logs', 'It still crashes', false, false, true],
    ['logs alone', '', true, false, true],
    ['blanks alone', '  \n\t ', false, false, false],
    ['blanks with logs', '   ', true, false, true],
    ['nothing', '', false, false, false],
    ['while an answer is on its way', 'More', true, true, false],
  ])('%s', (_name, text, attachLogs, sending, enabled) => {
    expect(canSendAnswer(text, attachLogs, sending)).toBe(enabled);
  });
});

describe('the report dialog’s views', () => {
  const outcome = (id: string, sent = true): ReportOutcome => ({
    id,
    path: `/Users/ana/Desktop/${id}.zip`,
    bytes: 1000,
    sent,
    sendError: null,
    keepError: null,
    files: [],
  });
  const run = (state: ReportState, ...actions: ReportAction[]) => actions.reduce(reportReducer, state);
  const typed = run(
    initialReportState({ at: 'form' }),
    { type: 'choose', category: 'crash' },
    { type: 'describe', text: 'It froze' },
    { type: 'contact', text: 'ana@example.org' },
  );
  const working = run(typed, { type: 'send' });

  it.each<[string, ReportState, Partial<ReportState>]>([
    ['the form with a preset', initialReportState({ at: 'form', preset: 'wont-open' }), { view: { kind: 'form' }, category: 'wont-open' }],
    ['the form without one', initialReportState({ at: 'form' }), { view: { kind: 'form' }, category: '' }],
    ['the list', initialReportState({ at: 'list' }), { view: { kind: 'list' }, category: '' }],
    ['a ticket', initialReportState({ at: 'ticket', id: 'R-1' }), { view: { kind: 'ticket', id: 'R-1' } }],
  ])('opens on %s', (_name, state, expected) => {
    expect(state).toMatchObject({ description: '', contact: '', copied: false, ...expected });
  });

  it.each<[string, ReportState, ReportAction[], Partial<ReportState>]>([
    ['no send without a category', initialReportState({ at: 'form' }), [{ type: 'send' }], { view: { kind: 'form' } }],
    ['send works on the typed form', typed, [{ type: 'send' }], { view: { kind: 'working' } }],
    ['a failure keeps the texts; Try again returns to them', working, [{ type: 'failed', message: 'disk full' }, { type: 'form' }], { view: { kind: 'form' }, category: 'crash', description: 'It froze', contact: 'ana@example.org' }],
    ['while working the root cannot move the dialog', working, [{ type: 'open', at: { at: 'ticket', id: 'R-1' } }, { type: 'list' }, { type: 'newReport' }], { view: { kind: 'working' }, category: 'crash' }],
    ['a reopen on the form keeps the texts and applies the preset', typed, [{ type: 'list' }, { type: 'open', at: { at: 'form', preset: 'wont-open' } }], { view: { kind: 'form' }, category: 'wont-open', description: 'It froze' }],
    ['a reopen on the form without a preset keeps the category', typed, [{ type: 'list' }, { type: 'open', at: { at: 'form' } }], { view: { kind: 'form' }, category: 'crash' }],
    ['a new report keeps only the contact', typed, [{ type: 'list' }, { type: 'newReport' }], { view: { kind: 'form' }, category: '', description: '', contact: 'ana@example.org' }],
    ['texts stop at their limits', initialReportState({ at: 'form' }), [{ type: 'describe', text: 'd'.repeat(2001) }, { type: 'contact', text: 'c'.repeat(201) }], { description: 'd'.repeat(2000), contact: 'c'.repeat(200) }],
    ['a late answer after the working view is ignored', typed, [{ type: 'sent', outcome: outcome('R-1') }], { view: { kind: 'form' } }],
  ])('%s', (_name, state, actions, expected) => {
    expect(run(state, ...actions)).toMatchObject(expected);
  });

  it('“Copied” belongs to one report number: the next report starts uncopied', () => {
    const first = run(working, { type: 'sent', outcome: outcome('R-1') }, { type: 'copied', id: 'R-1' });
    expect(first.copied).toBe(true);
    const second = run(first, { type: 'list' }, { type: 'newReport' }, { type: 'choose', category: 'other' }, { type: 'send' }, { type: 'sent', outcome: outcome('R-2') });
    expect(second).toMatchObject({ view: { kind: 'done', outcome: { id: 'R-2' } }, copied: false });
    // A copy of the first number that finishes late does not mark the second.
    expect(run(second, { type: 'copied', id: 'R-1' }).copied).toBe(false);
  });
});

