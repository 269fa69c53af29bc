import { describe, expect, it } from 'vitest';
import type { FolderCheck, GameState, GameView, Progress } from '../../types';
import { actionFor, jobRetryIn, offlineUntilChecked, shortenHome } from './action';
import { folderVerdict } from './folderVerdict';
import { markdownSummary, parseInline, parseMarkdown, versionLine } from './markdown';

const GB = 1_073_741_824;
const now = Date.parse('2026-03-01T10:00:00Z');

const progress = (phase: Progress['phase'], percent: number) => ({ phase, percent }) as Progress;

describe('actionFor', () => {
  it.each<[string, GameState, boolean, object]>([
    ['launching wins over any state', { kind: 'updateAvailable', installedVersion: '1', latestVersion: '2', downloadBytes: 5, required: true }, true, { kind: 'launching', meta: '', progress: 0 }],
    ['checking', { kind: 'checking' }, false, { kind: 'checking', meta: '' }],
    ['not installed: install with the install size', { kind: 'notInstalled', latestVersion: '1.4.0', installBytes: 3 * GB, downloadBytes: 2 * GB }, false, { kind: 'install', meta: '3.0 GB' }],
    ['update with the download size', { kind: 'updateAvailable', installedVersion: '1.3', latestVersion: '1.4', downloadBytes: 734_003_200, required: false }, false, { kind: 'update', meta: '700 MB' }],
    ['ready: play', { kind: 'ready', installedVersion: '1.4.0' }, false, { kind: 'play', meta: '', progress: 0 }],
    ['working without progress: pause at 0', { kind: 'working', job: 'install', progress: null }, false, { kind: 'pause', progress: 0 }],
    ['a download: pause with its percent', { kind: 'working', job: 'update', progress: progress('downloading', 42.5) }, false, { kind: 'pause', progress: 42.5 }],
    ['a job waiting for its connection: nothing to click, its percent kept', { kind: 'working', job: 'install', progress: progress('downloading', 21), waiting: { retryAt: now + 12_000 } }, false, { kind: 'waiting', progress: 21 }],
    ['a repair that waits while it verifies', { kind: 'working', job: 'repair', progress: progress('verifying', 10), waiting: { retryAt: now } }, false, { kind: 'waiting', progress: 10 }],
    ['a repair that verifies', { kind: 'working', job: 'repair', progress: progress('verifying', 10) }, false, { kind: 'verifying', progress: 10 }],
    ['a repair in another phase can be paused', { kind: 'working', job: 'repair', progress: progress('downloading', 60) }, false, { kind: 'pause', progress: 60 }],
    ['an update that verifies can be paused', { kind: 'working', job: 'update', progress: progress('verifying', 5) }, false, { kind: 'pause' }],
    ['paused: resume with its percent', { kind: 'paused', job: 'install', progress: progress('downloading', 30) }, false, { kind: 'resume', progress: 30 }],
    ['paused without progress', { kind: 'paused', job: 'install', progress: null }, false, { kind: 'resume', progress: 0 }],
    ['playing', { kind: 'playing', startedAt: '2026-03-01T09:00:00Z' }, false, { kind: 'playing' }],
    ['maintenance ending in 90 minutes', { kind: 'maintenance', message: 'm', endsAt: '2026-03-01T11:30:00Z', installedVersion: null }, false, { kind: 'maintenance', meta: 'Back in about 1 h 30 min' }],
    ['maintenance whose end has passed', { kind: 'maintenance', message: 'm', endsAt: '2026-03-01T09:00:00Z', installedVersion: null }, false, { kind: 'maintenance', meta: 'Back in about less than a minute' }],
    ['maintenance without an end', { kind: 'maintenance', message: 'm', endsAt: null, installedVersion: '1.4' }, false, { kind: 'maintenance', meta: 'Back soon' }],
    ['offline with a game to play', { kind: 'offline', installedVersion: '1.4.0' }, false, { kind: 'play', sub: 'Offline · updates not checked' }],
    ['offline with nothing installed', { kind: 'offline', installedVersion: null }, false, { kind: 'retry', meta: '', progress: 0 }],
    ['error', { kind: 'error', message: 'x', code: 'network', retryable: true }, false, { kind: 'retry', sub: 'Something went wrong' }],
  ])('%s', (_name, state, launching, expected) => {
    expect(actionFor({ state }, launching, now)).toMatchObject(expected);
  });
});

describe('jobRetryIn', () => {
  const waiting = (retryAt: number): GameState => ({ kind: 'working', job: 'install', progress: null, waiting: { retryAt } });
  it.each<[string, GameState, number | null]>([
    ['whole seconds, rounded up', waiting(now + 11_001), 12],
    ['exactly on a second', waiting(now + 7_000), 7],
    ['a retry that is due', waiting(now - 3_000), 0],
    ['a job that does not wait', { kind: 'working', job: 'install', progress: null, waiting: null }, null],
    ['a paused job', { kind: 'paused', job: 'install', progress: null }, null],
    ['offline without a job', { kind: 'offline', installedVersion: null }, null],
  ])('%s', (_name, state, expected) => {
    expect(jobRetryIn({ state }, now)).toBe(expected);
  });
});

describe('offlineUntilChecked', () => {
  it.each<[string, GameState, boolean]>([
    ['offline', { kind: 'offline', installedVersion: null }, true],
    ['paused while no server answers', { kind: 'paused', job: 'install', progress: null, offline: true }, true],
    ['paused with a server answering', { kind: 'paused', job: 'install', progress: null, offline: false }, false],
    ['paused, from a back end that does not say', { kind: 'paused', job: 'install', progress: null }, false],
    // Its own retry counts: the page does not check for it.
    ['a job waiting for its connection', { kind: 'working', job: 'install', progress: null, waiting: { retryAt: now } }, false],
    ['ready', { kind: 'ready', installedVersion: '1.4.0' }, false],
  ])('%s', (_name, state, expected) => {
    expect(offlineUntilChecked(state)).toBe(expected);
  });
});

describe('shortenHome', () => {
  it.each([
    ['/Users/me/Library/Orvel', '~/Library/Orvel'],
    ['/Users/me', '~'],
    ['/Volumes/Games/Orvel', '/Volumes/Games/Orvel'],
    ['/Users/', '/Users/'],
    ['/home/Users/me', '/home/Users/me'],
  ])('%s → %s', (path, shown) => {
    expect(shortenHome(path)).toBe(shown);
  });
});

describe('parseInline', () => {
  it('bold, plain, emphasis, plain, link: five segments without their marks', () => {
    expect(parseInline('**New** districts *tonight* — see [the map](https://example.org/map)')).toEqual([
      { mark: 'bold', text: 'New' },
      { mark: 'plain', text: ' districts ' },
      { mark: 'em', text: 'tonight' },
      { mark: 'plain', text: ' — see ' },
      { mark: 'link', text: 'the map', href: 'https://example.org/map' },
    ]);
  });

  it.each([
    ['unmatched marks stay text', 'a lone * star, [a]( and [b]', [{ mark: 'plain', text: 'a lone * star, [a]( and [b]' }]],
    ['brackets without a target', '[not a link] (x)', [{ mark: 'plain', text: '[not a link] (x)' }]],
    ['marks do not nest', '**see [notes](https://e.org)**', [{ mark: 'bold', text: 'see [notes](https://e.org)' }]],
    ['the first pattern to match at a position wins', '**a *b* c**', [
      { mark: 'plain', text: '*' },
      { mark: 'em', text: 'a ' },
      { mark: 'plain', text: 'b' },
      { mark: 'em', text: ' c' },
      { mark: 'plain', text: '*' },
    ]],
    ['markup is text', '<img src=x onerror=alert(1)>', [{ mark: 'plain', text: '<img src=x onerror=alert(1)>' }]],
    ['an empty line', '', []],
  ])('%s', (_name, line, segments) => {
    expect(parseInline(line)).toEqual(segments);
  });
});

describe('parseMarkdown', () => {
  const p = (text: string) => ({ kind: 'p', segments: [{ mark: 'plain', text }] });

  it.each([
    ['asterisk item and indented hyphen item make one list', '* one\r\n  - two', [{ kind: 'ul', items: [[{ mark: 'plain', text: 'one' }], [{ mark: 'plain', text: 'two' }]] }]],
    ['two asterisks and a word open a bold paragraph', '**Bold** start', [{ kind: 'p', segments: [{ mark: 'bold', text: 'Bold' }, { mark: 'plain', text: ' start' }] }]],
    ['consecutive lines are separate paragraphs', 'first\nsecond', [p('first'), p('second')]],
    ['headings of both levels, without marks', '# Big **news**\n## Two\n### Small', [{ kind: 'h2', text: 'Big **news**' }, { kind: 'h2', text: 'Two' }, { kind: 'h3', text: 'Small' }]],
    ['a hash glued to a word, four hashes and an indented hash are paragraphs', '#tag\n#### four\n  # indented', [p('#tag'), p('#### four'), p('  # indented')]],
    ['a paragraph ends a list', '- a\ntext\n- b', [{ kind: 'ul', items: [[{ mark: 'plain', text: 'a' }]] }, p('text'), { kind: 'ul', items: [[{ mark: 'plain', text: 'b' }]] }]],
    ['a lone hyphen is text', '-', [p('-')]],
    ['images: web, relative, data and broken', '![Map](https://e.org/m.png)\n![](rel.png)\n![x](data:image/png;base64,AA)\n![broken', [
      { kind: 'img', alt: 'Map', src: 'https://e.org/m.png' },
      { kind: 'img', alt: '', src: 'rel.png' },
      { kind: 'img', alt: 'x', src: 'data:image/png;base64,AA' },
      { kind: 'img', alt: '', src: '' },
    ]],
    ['trailing blanks are stripped, blank lines separate', 'a   \n   \n\nb\t', [p('a'), p('b')]],
  ])('%s', (_name, source, blocks) => {
    expect(parseMarkdown(source)).toEqual(blocks);
  });

  it('a quote opens a callout titled without its asterisks; its lines follow until an empty line', () => {
    expect(parseMarkdown('> **Heads up**\n>Servers restart at *noon*.\n> Plan ahead\n\n> Next')).toEqual([
      {
        kind: 'callout',
        title: 'Heads up',
        lines: [
          [{ mark: 'plain', text: 'Servers restart at ' }, { mark: 'em', text: 'noon' }, { mark: 'plain', text: '.' }],
          [{ mark: 'plain', text: 'Plan ahead' }],
        ],
      },
      { kind: 'callout', title: 'Next', lines: [] },
    ]);
  });

  it('a list and a callout stay open across each other', () => {
    const blocks = parseMarkdown('- a\n> Note\n- b\n> line');
    expect(blocks).toEqual([
      { kind: 'ul', items: [[{ mark: 'plain', text: 'a' }], [{ mark: 'plain', text: 'b' }]] },
      { kind: 'callout', title: 'Note', lines: [[{ mark: 'plain', text: 'line' }]] },
    ]);
  });
});

describe('markdownSummary', () => {
  it.each([
    ['heading, paragraph and item: paragraph and item only', '## Title\nThe **city** grows.\n- New *shops*', 'The city grows. New shops'],
    ['images and callouts are left out', '![a](https://x/y.png)\n> Note\n> more\n\nText', 'Text'],
    ['links keep their words', 'See [notes](https://e.org).', 'See notes.'],
    ['nothing', '', ''],
  ])('%s', (_name, source, summary) => {
    expect(markdownSummary(source)).toBe(summary);
  });
});

describe('versionLine', () => {
  const build = (buildId: string, version: string) => ({ buildId, version });
  const ready: GameState = { kind: 'ready', installedVersion: '1.4.0' };
  const installing: GameState = { kind: 'working', job: 'install', progress: null };
  it.each<[string, GameState, object | null, object | null, string]>([
    ['installing names only the build being installed', installing, build('b13', '1.3.0'), build('b14', '1.4.0'), 'Installing 1.4.0'],
    ['installing without a latest build', installing, null, null, 'Installing'],
    ['up to date', ready, build('b14', '1.4.0'), build('b14', '1.4.0'), 'Installed 1.4.0 · Up to date'],
    ['behind', ready, build('b13', '1.3.0'), build('b14', '1.4.0'), 'Installed 1.3.0 · Latest 1.4.0'],
    ['an update job still names both', { kind: 'working', job: 'update', progress: null }, build('b13', '1.3.0'), build('b14', '1.4.0'), 'Installed 1.3.0 · Latest 1.4.0'],
    ['installed only', { kind: 'offline', installedVersion: '1.3.0' }, build('b13', '1.3.0'), null, 'Installed 1.3.0'],
    ['latest only', { kind: 'notInstalled', latestVersion: '1.4.0', installBytes: 1, downloadBytes: 1 }, null, build('b14', '1.4.0'), 'Latest 1.4.0 · Not installed'],
    ['neither', { kind: 'checking' }, null, null, 'Not installed'],
  ])('%s', (_name, state, installed, latest, line) => {
    expect(versionLine({ state, installed, latest } as unknown as GameView)).toBe(line);
  });

  it.each<[string, object | null, object, string]>([
    ['a pinned build behind its channel says so', build('q1', '1.3.0-qa1'), build('q1', '1.3.0-qa1'), 'Installed 1.3.0-qa1 · Pinned · 1.3.0-qa3 is newer'],
    ['a pinned build not installed yet is the latest to get', build('q0', '1.2.0'), build('q1', '1.3.0-qa1'), 'Installed 1.2.0 · Latest 1.3.0-qa1'],
  ])('%s', (_name, installed, latest, line) => {
    const qaNewer = { buildId: 'q3', version: '1.3.0-qa3', title: 'Glowworms', releasedAt: '' };
    expect(versionLine({ state: ready, installed, latest, qaNewer } as unknown as GameView)).toBe(line);
  });
});

describe('folderVerdict', () => {
  const ok: FolderCheck = {
    path: '/Users/me/Library/Orvel',
    freeBytes: 100 * GB,
    requiredBytes: 4 * GB,
    enoughSpace: true,
    writable: true,
    systemFolder: false,
    existingInstall: false,
    notEmpty: false,
    spaceInPath: false,
    problem: null,
  };
  const game = { name: 'Orvel City' };
  const verdict = (change: Partial<FolderCheck>) => folderVerdict({ ...ok, ...change }, game);

  it.each<[string, Partial<FolderCheck>, string | null, string | null, string | null]>([
    ['a good folder', {}, null, null, null],
    ['a system folder, in the back end\'s words', { systemFolder: true, writable: false, problem: 'macOS protects this folder. Pick one in your home folder.' }, 'err', 'We can’t install here', 'macOS protects this folder. Pick one in your home folder.'],
    ['not writable without a text', { writable: false }, 'err', 'We can’t install here', 'Pick another folder.'],
    ['a relative path is reported as not writable', { writable: false, problem: 'Choose a full folder path.', freeBytes: 0 }, 'err', 'We can’t install here', 'Choose a full folder path.'],
    ['a space wins over too little room', { spaceInPath: true, enoughSpace: false, problem: 'x' }, 'err', 'Pick a folder without spaces', 'The game’s videos don’t play from a folder with a space anywhere in its path. Try /Users/Shared/Orvel, for example.'],
    ['too little room', { enoughSpace: false, freeBytes: 2 * GB, problem: 'Not enough space' }, 'err', 'Not enough space on this drive', 'Needs about 4.0 GB, only 2.0 GB free. Free up some space, or pick a folder on another drive.'],
    ['any other problem', { problem: 'Something odd.' }, 'err', 'We can’t install here', 'Something odd.'],
    ['an existing install even with little room', { existingInstall: true, freeBytes: GB, notEmpty: false }, 'info', 'Found Orvel City here', 'We’ll check the files and only download what’s different.'],
    ['exactly 1.25 × needed free: no warning', { freeBytes: 5 * GB }, null, null, null],
    ['one byte less: it only just fits', { freeBytes: 5 * GB - 1 }, 'warn', 'It fits, but only just', 'Updates need a little extra room. We suggest at least 5.0 GB free.'],
    ['nothing needed: no warning whatever is free', { requiredBytes: 0, freeBytes: 0 }, null, null, null],
    ['a folder with files', { notEmpty: true }, 'info', 'This folder already has files', 'That’s fine. We only add the game’s own files and never touch the rest.'],
  ])('%s', (_name, change, tone, title, body) => {
    const v = verdict(change);
    expect(v && [v.tone, v.title, v.body]).toEqual(tone ? [tone, title, body] : null);
  });

  it('no check, no verdict', () => {
    expect(folderVerdict(null, game)).toBeNull();
  });
});
