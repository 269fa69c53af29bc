import { describe, expect, it } from 'vitest';
import {
  fewerConnections,
  languageLabel,
  limitText,
  lowerLimit,
  moreConnections,
  raiseLimit,
  toggleLimit,
} from './settings';

describe('download limit', () => {
  // kbps held → shown, what "−" and "+" send.
  it.each([
    [256, '256 KB/s', 256, 512],
    [300, '300 KB/s', 256, 512],
    [100, '100 KB/s', 100, 256],
    [512, '512 KB/s', 256, 1024],
    [1024, '1 MB/s', 512, 2048],
    [1536, '1.5 MB/s', 1024, 2048],
    [10_240, '10 MB/s', 9216, 11_264],
    [102_400, '100 MB/s', 101_376, 102_400],
    [150 * 1024, '150 MB/s', 102_400, 150 * 1024],
  ])('%i KB/s reads %s', (kbps, text, lower, raise) => {
    expect(limitText(kbps)).toBe(text);
    expect(lowerLimit(kbps)).toEqual({ downloadLimitKbps: lower });
    expect(raiseLimit(kbps)).toEqual({ downloadLimitKbps: raise });
  });

  it('the switch turns an unlimited download to 10 MB/s and any limit off', () => {
    expect(toggleLimit(0)).toEqual({ downloadLimitKbps: 10_240 });
    expect(toggleLimit(512)).toEqual({ downloadLimitKbps: 0 });
  });
});

describe('connections', () => {
  it.each([
    [1, 1, 2],
    [8, 7, 9],
    [16, 15, 16],
    [20, 19, 16],
  ])('%i: "−" sends %i, "+" sends %i', (n, fewer, more) => {
    expect(fewerConnections(n)).toEqual({ connections: fewer });
    expect(moreConnections(n)).toEqual({ connections: more });
  });
});

describe('languageLabel', () => {
  it.each([
    ['en', 'English'],
    ['', 'English'],
    ['ja', '日本語'],
    ['fr', 'English'],
  ])('%j → %s', (id, label) => expect(languageLabel(id)).toBe(label));
});
