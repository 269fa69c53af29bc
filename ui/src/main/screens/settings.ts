// The settings screen's tables and the patches its steppers send. The download limit is kept in
// KB/s (1 KB = 1024 bytes) and shown as it is: in KB/s below 1 MB/s (1 MB = 1024 KB).
import type { SettingsPatch } from '../../types';

export const LIMIT_ON_KBPS = 10_240;
const LIMIT_MAX_MB = 100;
const CONNECTIONS_MAX = 16;

export interface Language {
  id: string;
  label: string;
  soon: boolean;
}

export const languages: readonly Language[] = [
  { id: 'en', label: 'English', soon: false },
  { id: 'zh', label: '简体中文', soon: true },
  { id: 'ja', label: '日本語', soon: true },
  { id: 'ko', label: '한국어', soon: true },
];

/** An empty language counts as English. */
export const shownLanguage = (language: string) => language || 'en';

export const languageLabel = (language: string) =>
  languages.find((l) => l.id === shownLanguage(language))?.label ?? 'English';

// The stepper's stops: a quarter and a half of a megabyte for slow lines, then whole MB/s.
const LIMIT_STEPS_KBPS: readonly number[] = [256, 512, ...Array.from({ length: LIMIT_MAX_MB }, (_, i) => (i + 1) * 1024)];

/** The limit as it is: KB/s below a megabyte, else MB/s with at most one decimal. */
export function limitText(kbps: number): string {
  if (kbps < 1024) return `${kbps.toLocaleString()} KB/s`;
  return `${(kbps / 1024).toLocaleString(undefined, { maximumFractionDigits: 1 })} MB/s`;
}

/** The next stop below; a limit already below every stop stays. */
export const lowerLimit = (kbps: number): SettingsPatch => ({
  downloadLimitKbps: LIMIT_STEPS_KBPS.filter((step) => step < kbps).pop() ?? kbps,
});
/** The next stop above; a limit already above every stop stays. */
export const raiseLimit = (kbps: number): SettingsPatch => ({
  downloadLimitKbps: LIMIT_STEPS_KBPS.find((step) => step > kbps) ?? kbps,
});
export const toggleLimit = (kbps: number): SettingsPatch => ({ downloadLimitKbps: kbps > 0 ? 0 : LIMIT_ON_KBPS });

export const fewerConnections = (n: number): SettingsPatch => ({ connections: Math.max(1, n - 1) });
export const moreConnections = (n: number): SettingsPatch => ({ connections: Math.min(CONNECTIONS_MAX, n + 1) });
