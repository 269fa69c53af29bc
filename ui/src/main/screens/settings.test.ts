import { describe, expect, it } from 'vitest';
import {
  fewerConnections,
  languageLabel,
  limitMb,
  lowerLimit,
  moreConnections,
  raiseLimit,
  toggleLimit,
} from './settings';

describe('download limit', () => {
  // kbps held → shown MB/s, what "−" and "+" send.
  it.each([
    [512, 1, 1024, 2048],
    [1024, 1, 1024, 2048],
    [1535, 1, 1024, 2048],
    [1536, 2, 1024, 3072],
    [10_240, 10, 9216, 11_264],
    [102_400, 100, 101_376, 102_400],
    [150 * 1024, 150, 149 * 1024, 102_400],
  ])('%i KB/s reads %i MB/s', (kbps, mb, lower, raise) => {
    expect(limitMb(kbps)).toBe(mb);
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
