import { describe, expect, it } from 'vitest';
import type { GameView, Ticket } from '../types';
import { accentProperties } from './accent';
import { artBackground, contentTexts, cssUrl } from './content';
import {
  cancelJobDialog,
  maintenanceDialog,
  repairNeededDialog,
  uninstallDialog,
  uninstalledBody,
} from './dialogs/dialogs';
import { errorText } from './errorText';
import { ticketStatus, ticketToastBody } from './tickets/ticketStatus';

describe('errorText', () => {
  it.each([
    ['a refusal text', 'Close the game before updating.', 'Close the game before updating.'],
    ['an error object', new Error('broken pipe'), 'broken pipe'],
    ['an object', { code: 7 }, '{"code":7}'],
    ['a number', 42, '42'],
    ['null', null, 'null'],
    ['undefined', undefined, 'undefined'],
  ])('%s', (_name, failure, text) => {
    expect(errorText(failure)).toBe(text);
  });
});

describe('contentTexts', () => {
  const texts = (content: Partial<NonNullable<GameView['content']>> | null) =>
    contentTexts({ content: content as GameView['content'] });
  it.each([
    ['no content', null, 'Zentrafold Games', 'Hi! Let’s get you set up.'],
    ['empty texts count as missing', { studio: '', welcomeTitle: '' }, 'Zentrafold Games', 'Hi! Let’s get you set up.'],
    ['own texts', { studio: 'Nightjar', welcomeTitle: 'Welcome back' }, 'Nightjar', 'Welcome back'],
    ['hidden studio', { studio: 'Nightjar', hideStudio: true }, '', 'Hi! Let’s get you set up.'],
  ])('%s', (_name, content, studio, welcomeTitle) => {
    expect(texts(content)).toMatchObject({ studio, welcomeTitle });
    expect(texts(content).welcomeBody).toMatch(/^Choose where the game goes/);
  });
});

describe('artBackground', () => {
  it('escapes every address so that it stays one CSS string', () => {
    expect(cssUrl('orvel-media://localhost/a.png')).toBe('url("orvel-media://localhost/a.png")');
    expect(cssUrl('x") ; background: red; ("\\\n')).toBe('url("x\\") ; background: red; (\\"\\\\\\a ")');
    expect(artBackground('', 'top')).toEqual({});
    expect(artBackground(null)).toEqual({});
    expect(artBackground('a.png', null)).toEqual({
      backgroundImage: 'url("a.png")',
      backgroundSize: 'cover',
      backgroundPosition: 'center',
    });
    expect(artBackground('a.png', '30% 20%').backgroundPosition).toBe('30% 20%');
  });
});

describe('accentProperties', () => {
  it.each([null, '', '#FFC940', '#ffc940', '#FFF', 'FFC940', '#12345G', '#1234567', 'red'])(
    '%j keeps the default accent',
    (accent) => {
      expect(accentProperties(accent)).toBeNull();
    },
  );

  it.each([
    // A light accent gets a dark mixed text colour; a dark one white text.
    ['#7CC6FF', '124, 198, 255', '#96d1ff', '#6daee0', '#1a212e'],
    ['#3A7BD5', '58, 123, 213', '#6195dd', '#336cbb', '#FFFFFF'],
    ['#ff0000', '255, 0, 0', '#ff3333', '#e00000', '#FFFFFF'],
    ['#00FF00', '0, 255, 0', '#33ff33', '#00e000', '#0b2810'],
  ])('%s', (accent, rgb, hover, press, onAccent) => {
    expect(accentProperties(accent)).toEqual({
      '--ov-accent': accent,
      '--ov-accent-rgb': rgb,
      '--ov-accent-hover': hover,
      '--ov-accent-press': press,
      '--ov-on-accent': onAccent,
      '--ov-sh-accent': `0 8px 28px rgba(${rgb}, 0.35)`,
    });
  });
});

describe('reports', () => {
  const ticket = (status: string, messages: Ticket['messages'] = [], fixedIn: string | null = null): Ticket => ({
    id: 'R-1',
    status,
    fixedIn,
    createdAt: '2026-02-28T10:00:00Z',
    unread: true,
    messages,
  });
  const msg = (from: string, text: string) => ({ from, text, at: '2026-03-01T09:00:00Z' });

  it.each([
    ['new', null, 'Received', 'sky'],
    ['investigating', null, 'Looking into it', 'sky'],
    ['need-info', null, 'Needs your answer', 'amber'],
    ['fixed', '1.5.0', 'Fixed', 'mint'],
    ['closed', null, 'Closed', 'muted'],
    ['escalated', null, 'escalated', 'sky'],
    ['', null, 'Received', 'sky'],
  ])('status %j', (status, fixedIn, label, tone) => {
    expect(ticketStatus({ status, fixedIn })).toMatchObject({ label, tone });
  });

  it.each([
    ['the team’s newest answer', [msg('team', 'first'), msg('team', 'second'), msg('player', 'mine')], 'second'],
    ['the status line without an answer', [msg('player', 'mine')], 'We need a bit more information. Please answer below.'],
    ['a text of 140 characters whole', [msg('team', 'y'.repeat(140))], 'y'.repeat(140)],
    ['a text of 141 characters cut', [msg('team', 'y'.repeat(141))], 'y'.repeat(139) + '…'],
  ])('toast body: %s', (_name, messages, body) => {
    expect(ticketToastBody(ticket('need-info', messages))).toBe(body);
  });

  it('fixed reports name the version when they know it', () => {
    expect(ticketStatus({ status: 'fixed', fixedIn: '1.5.0' }).line).toBe(
      'Fixed in game version 1.5.0. Update the game when the launcher offers it.',
    );
    expect(ticketToastBody(ticket('escalated'))).toBeUndefined();
  });
});

describe('dialog builders', () => {
  const game = (state: GameView['state'], installed: GameView['installed'] = null) =>
    ({ name: 'Orvel City', installDir: null, installed, state }) as GameView;

  it('count files in the singular and plural', () => {
    expect(repairNeededDialog(1, () => {}).title).toBe('We found 1 damaged file');
    expect(repairNeededDialog(4, () => {}).title).toBe('We found 4 damaged files');
  });

  it('the cancel dialog shows the download only once a total is known', () => {
    const progress = (doneBytes: number, totalBytes: number) =>
      ({ phase: 'downloading', percent: 50, doneBytes, totalBytes }) as never;
    const install = cancelJobDialog(game({ kind: 'working', job: 'install', progress: progress(524_288, 0) }), () => {});
    expect(install.title).toBe('Cancel the install?');
    expect(install.rows).toBeUndefined();
    const update = cancelJobDialog(game({ kind: 'paused', job: 'update', progress: progress(524_288, 1_073_741_824) }), () => {});
    expect(update.title).toBe('Cancel the download?');
    expect(update.rows).toEqual([{ k: 'Downloaded', v: '1 MB of 1.00 GB' }]);
  });

  it('uninstall names the space it frees and the folder', () => {
    const d = uninstallDialog(game({ kind: 'ready', installedVersion: '1' }, { buildId: 'b', version: '1', installedBytes: 1_610_612_736 }), () => {});
    expect(d.title).toBe('Uninstall Orvel City?');
    expect(d.body).toBe('This frees up 1.5 GB. You can install it again at any time.');
    expect(d.rows).toEqual([{ k: 'Folder', v: '' }]);
  });

  it('the uninstall toast names each folder left on another disk', () => {
    expect(uninstalledBody('Orvel City', undefined)).toBe('Orvel City was removed from this Mac.');
    expect(uninstalledBody('Orvel City', [])).toBe('Orvel City was removed from this Mac.');
    expect(uninstalledBody('Orvel City', ['/g/data', '/g/.orvel/shaders'])).toBe(
      'Orvel City was removed from this Mac. Left /g/data, /g/.orvel/shaders in place: another disk is mounted there.',
    );
  });

  it('maintenance counts down only to an end that parses', () => {
    const timed = maintenanceDialog('Back soon', '2026-03-01T11:30:00Z');
    expect(timed.countdownTo).toBe(Date.parse('2026-03-01T11:30:00Z'));
    expect(timed.rows).toEqual([{ k: 'Expected back', v: '11:30 AM' }]);
    expect(timed.quote).toBe('Back soon');
    const open = maintenanceDialog('Back soon', 'later');
    expect(open.countdownTo).toBeUndefined();
    expect(open.rows).toBeUndefined();
    expect(open.secondary).toBeUndefined();
  });
});
