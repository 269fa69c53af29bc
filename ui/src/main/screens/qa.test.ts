import { describe, expect, it } from 'vitest';
import type { GameState, GameView, QaBuild } from '../../types';
import {
  blockedReason,
  buildInfoText,
  channelLabel,
  estimateLine,
  installedName,
  newerBuild,
  showsTabDot,
  stateLine,
  unreachedReason,
} from './qa';

const latest = {
  buildId: 'b2',
  version: '1.5.0',
  title: 'Summer',
  releasedAt: '2026-02-20T09:00:00Z',
  required: false,
  installBytes: 0,
  downloadBytes: 0,
};
const newer = { buildId: 'b3', version: '1.6.0', title: '', releasedAt: '2026-02-21T09:00:00Z' };
const build = (buildId: string, title: string, installed = false): QaBuild => ({
  buildId,
  version: `v-${buildId}`,
  title,
  date: '2026-02-20T09:00:00Z',
  markdown: '',
  newest: false,
  installed,
});

describe('channelLabel', () => {
  it.each([
    ['live', 'Live'],
    ['qa', 'QA'],
    ['beta', 'Beta'],
    ['nightlyQa', 'NightlyQa'],
    ['', ''],
  ])('%s → %s', (name, label) => expect(channelLabel(name)).toBe(label));
});

describe('installedName', () => {
  const game = (installed: string | null) => ({
    installed: installed ? { buildId: installed, version: '1.4.0', installedBytes: 1 } : null,
    latest,
  });
  it.each([
    ['nothing installed', game(null), [build('b2', 'Summer', true)], null],
    ['the listed installed build, by title', game('b1'), [build('b1', 'Spring', true)], 'Spring'],
    ['the listed installed build, by version without a title', game('b1'), [build('b1', '', true)], 'v-b1'],
    ['the latest build when it is the installed one', game('b2'), [], 'Summer'],
    ['the latest build before the list arrives', game('b2'), null, 'Summer'],
    ['empty when nothing names it', game('b1'), [build('b2', 'Summer')], ''],
    ['the build on disk, whatever a list of an earlier check marks', game('b1'), [build('b1', 'Spring'), build('b2', 'Summer', true)], 'Spring'],
  ])('%s', (_name, view, builds, name) => expect(installedName(view, builds)).toBe(name));
});

describe('stateLine and blockedReason', () => {
  const progress = { percent: 41.6 } as never;
  it.each<[GameState, boolean, string, string | null]>([
    [{ kind: 'working', job: 'update', progress }, true, 'Switching to 1.5.0… 42%', 'Wait for the current download (or cancel it) first.'],
    [{ kind: 'working', job: 'update', progress: null }, false, 'Switching… 0%', 'Wait for the current download (or cancel it) first.'],
    [{ kind: 'paused', job: 'update', progress }, true, 'Download paused (resume it on the right)', 'Wait for the current download (or cancel it) first.'],
    [{ kind: 'updateAvailable', installedVersion: '1.4.0', latestVersion: '1.5.0', downloadBytes: 52_428_800, required: false }, true, 'Needs 50 MB to reach 1.5.0', null],
    [{ kind: 'updateAvailable', installedVersion: '1.4.0', latestVersion: '1.5.0', downloadBytes: 0, required: false }, true, 'Needs a download to reach 1.5.0', null],
    [{ kind: 'ready', installedVersion: '1.5.0' }, true, 'Ready to play', null],
    [{ kind: 'playing', startedAt: '' }, true, 'Playing now', 'Close the game first.'],
    [{ kind: 'notInstalled', latestVersion: '1.5.0', installBytes: 1, downloadBytes: 1 }, true, 'Not installed yet', null],
    [{ kind: 'offline', installedVersion: null }, true, 'Can’t reach the server', null],
    [{ kind: 'checking' }, true, '', null],
  ])('%o', (state, withLatest, line, reason) => {
    expect(stateLine({ state, latest: withLatest ? latest : null })).toBe(line);
    expect(blockedReason({ state })).toBe(reason);
  });
});

describe('the newer build and the tab dot', () => {
  const ready: GameState = { kind: 'ready', installedVersion: '1.4.0' };
  const behind: GameState = { kind: 'updateAvailable', installedVersion: '1.4.0', latestVersion: '1.5.0', downloadBytes: 1, required: false };
  it.each([
    ['a newer build on qa', 'qa', newer, ready, true, true],
    ['a newer build reported on live is not offered', 'live', newer, ready, false, false],
    ['a newer build on a channel the pages do not offer', 'beta', newer, ready, false, false],
    ['behind on a channel other than live', 'beta', null, behind, false, true],
    ['behind on live', 'live', null, behind, false, false],
    ['nothing new on qa', 'qa', null, ready, false, false],
  ])('%s', (_name, channel, qaNewer, state, offered, dot) => {
    const game = { channel, qaNewer, state };
    expect(newerBuild(game) !== null).toBe(offered);
    expect(showsTabDot(game)).toBe(dot);
  });
});

describe('buildInfoText', () => {
  const now = new Date('2026-03-01T10:00:00Z');
  const game = (extra: Partial<GameView>) => ({ installed: null, latest, channel: 'live', pinnedBuild: null, ...extra });
  it('names the installed build, its id, the channel and a picked build', () => {
    const text = buildInfoText(
      game({ installed: { buildId: 'b1', version: '1.4.0', installedBytes: 1 }, channel: 'qa', pinnedBuild: 'b1' }),
      [build('b1', 'Spring', true)],
      '0.1.20',
      now,
    );
    expect(text.split('\n')).toEqual([
      'Orvel build info',
      'Build: Spring (1.4.0)',
      'Build id: b1',
      'Channel: QA (picked build)',
      'System: macOS',
      'Launcher: 0.1.20',
      `Time: ${now.toLocaleString()}`,
    ]);
  });
  it('without an installed build every build line says so', () => {
    const lines = buildInfoText(game({}), [], '0.1.20', now).split('\n');
    expect(lines.slice(1, 4)).toEqual(['Build: - (not installed)', 'Build id: -', 'Channel: Live']);
  });
  it('an installed build nothing names shows a dash for its name', () => {
    const lines = buildInfoText(game({ installed: { buildId: 'b0', version: '1.3.0', installedBytes: 1 } }), [], 'x', now).split('\n');
    expect(lines[1]).toBe('Build: - (1.3.0)');
  });
});

describe('estimateLine', () => {
  const sizes = { downloadBytes: 157_286_400, installBytes: 3_221_225_472, installed: false };
  it.each([
    ['not asked yet', false, undefined, 'Working out the download…'],
    ['loading', false, 'loading', 'Working out the download…'],
    ['failed', false, 'error', 'Couldn’t work out the download size.'],
    ['installed by the estimate', false, { downloadBytes: 0, installBytes: 5, installed: true }, 'Installed on this Mac.'],
    ['sizes', false, sizes, 'Switching downloads about 150 MB (3.0 GB on disk).'],
    ['under a megabyte', false, { ...sizes, downloadBytes: 1_048_575 }, 'Switching downloads less than 1 MB (3.0 GB on disk).'],
    ['nothing to download', false, { ...sizes, downloadBytes: 0 }, 'Switching downloads nothing (3.0 GB on disk).'],
    ['installed by the list, not asked yet', true, undefined, 'Installed on this Mac.'],
    ['installed by the list, loading', true, 'loading', 'Installed on this Mac.'],
    ['installed by the list, estimate failed', true, 'error', 'Installed on this Mac.'],
  ] as const)('%s', (_name, installed, estimate, line) => expect(estimateLine({ installed }, estimate)).toBe(line));
});

describe('unreachedReason', () => {
  it.each<[GameState, string | null]>([
    [{ kind: 'offline', installedVersion: '1.4.0' }, 'Can’t reach the download server.'],
    [{ kind: 'offline', installedVersion: null }, 'Can’t reach the download server.'],
    [{ kind: 'error', code: 'http', message: 'The server had a hiccup.', retryable: true }, 'The server had a hiccup.'],
    [{ kind: 'ready', installedVersion: '1.4.0' }, null],
    [{ kind: 'updateAvailable', installedVersion: '1.4.0', latestVersion: '1.5.0', downloadBytes: 1, required: false }, null],
    [{ kind: 'notInstalled', latestVersion: '1.5.0', installBytes: 1, downloadBytes: 1 }, null],
  ])('%o', (state, reason) => expect(unreachedReason({ state })).toBe(reason));
});
