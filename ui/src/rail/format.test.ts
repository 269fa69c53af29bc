import { describe, expect, it } from 'vitest';
import {
  formatDate,
  formatDuration,
  formatSize,
  formatSizeFine,
  formatSpeed,
  formatTime,
  formatTimeLeft,
} from './format';
import { jobBadge } from './jobs';
import type { GameState, Progress } from '../types';

const MB = 1_048_576;
const GB = 1_073_741_824;

describe('sizes, speeds and times', () => {
  const rows: [string, (v: never) => string, unknown, string][] = [
    ['formatSize', formatSize, 0, '0 MB'],
    ['formatSize', formatSize, -5, '0 MB'],
    ['formatSize', formatSize, 'lots', '0 MB'],
    ['formatSize', formatSize, Number.NaN, '0 MB'],
    ['formatSize', formatSize, Infinity, '0 MB'],
    ['formatSize', formatSize, MB - 1, '< 1 MB'],
    ['formatSize', formatSize, MB, '1 MB'],
    ['formatSize', formatSize, 1.5 * MB, '2 MB'],
    ['formatSize', formatSize, GB - 1, '1,024 MB'],
    ['formatSize', formatSize, GB, '1.0 GB'],
    ['formatSize', formatSize, 1.25 * GB, '1.3 GB'],
    ['formatSizeFine', formatSizeFine, 524_287, '0 MB'],
    ['formatSizeFine', formatSizeFine, 524_288, '1 MB'],
    ['formatSizeFine', formatSizeFine, 300_000, '0 MB'],
    ['formatSizeFine', formatSizeFine, GB, '1.00 GB'],
    ['formatSizeFine', formatSizeFine, -1, '0 MB'],
    ['formatSpeed', formatSpeed, 0, '0.0 MB/s'],
    ['formatSpeed', formatSpeed, 2.5 * MB, '2.5 MB/s'],
    ['formatSpeed', formatSpeed, 2048 * MB, '2,048.0 MB/s'],
    ['formatTimeLeft', formatTimeLeft, null, 'Almost done'],
    ['formatTimeLeft', formatTimeLeft, 0, 'Almost done'],
    ['formatTimeLeft', formatTimeLeft, 49, 'Less than a minute left'],
    ['formatTimeLeft', formatTimeLeft, 50, 'About 1 min left'],
    ['formatTimeLeft', formatTimeLeft, 89, 'About 1 min left'],
    ['formatTimeLeft', formatTimeLeft, 3569, 'About 59 min left'],
    ['formatTimeLeft', formatTimeLeft, 3570, 'About 1 h left'],
    ['formatTimeLeft', formatTimeLeft, 3660, 'About 1 h 1 min left'],
    ['formatDuration', formatDuration, 29_999, 'less than a minute'],
    ['formatDuration', formatDuration, 30_000, '1 min'],
    ['formatDuration', formatDuration, -90_000, 'less than a minute'],
    ['formatDuration', formatDuration, 'soon', 'less than a minute'],
    ['formatDuration', formatDuration, 3_600_000, '1 h'],
    ['formatDuration', formatDuration, 7_500_000, '2 h 5 min'],
    ['formatDate', formatDate, '', ''],
    ['formatDate', formatDate, 'not a date', ''],
    ['formatDate', formatDate, '2026-03-01T09:05:07Z', 'Mar 1, 2026'],
    ['formatTime', formatTime, '', ''],
    ['formatTime', formatTime, 'nope', ''],
    ['formatTime', formatTime, '2026-03-01T09:05:07Z', '9:05 AM'],
    ['formatTime', formatTime, new Date(Date.UTC(2026, 2, 1, 21, 30)), '9:30 PM'],
  ];
  it.each(rows)('%s(%j) reads %j', (_name, format, input, text) => {
    expect(format(input as never)).toBe(text);
  });
});

describe('jobBadge', () => {
  const progress = (phase: Progress['phase'], percent: number) =>
    ({ phase, percent }) as Progress;
  const rows: [string, GameState, ReturnType<typeof jobBadge>][] = [
    ['ready game', { kind: 'ready', installedVersion: '1.0' }, null],
    [
      'install without progress',
      { kind: 'working', job: 'install', progress: null },
      { word: 'Installing', percent: 0, color: '#7CC6FF' },
    ],
    [
      'repair while verifying',
      { kind: 'working', job: 'repair', progress: progress('verifying', 12.5) },
      { word: 'Repairing', percent: 12.5, color: '#5DDDA8' },
    ],
    [
      'unknown job',
      { kind: 'working', job: 'defrag', progress: progress('downloading', 3) },
      { word: 'Working', percent: 3, color: '#7CC6FF' },
    ],
    [
      'inherited object key',
      { kind: 'working', job: 'toString', progress: null },
      { word: 'Working', percent: 0, color: '#7CC6FF' },
    ],
    [
      'install waiting for its connection',
      { kind: 'working', job: 'install', progress: progress('downloading', 21), waiting: { retryAt: 1 } },
      { word: 'Waiting', percent: 21, color: '#FF7B6E' },
    ],
    [
      'paused update',
      { kind: 'paused', job: 'update', progress: progress('verifying', 40) },
      { word: 'Paused', percent: 40, color: '#9A90A6' },
    ],
  ];
  it.each(rows)('%s', (_name, state, badge) => {
    expect(jobBadge({ state })).toEqual(badge);
  });
});
