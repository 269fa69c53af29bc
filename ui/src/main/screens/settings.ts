// The settings screen's tables and the patches its steppers send. The download limit is kept in
// KB/s (1 KB = 1024 bytes) and shown in whole MB/s (1 MB = 1024 KB).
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

/** The limit in whole MB/s, never below 1. */
export const limitMb = (kbps: number) => Math.max(1, Math.round(kbps / 1024));

export const lowerLimit = (kbps: number): SettingsPatch => ({
  downloadLimitKbps: Math.max(1, limitMb(kbps) - 1) * 1024,
});
export const raiseLimit = (kbps: number): SettingsPatch => ({
  downloadLimitKbps: Math.min(LIMIT_MAX_MB, limitMb(kbps) + 1) * 1024,
});
export const toggleLimit = (kbps: number): SettingsPatch => ({ downloadLimitKbps: kbps > 0 ? 0 : LIMIT_ON_KBPS });

export const fewerConnections = (n: number): SettingsPatch => ({ connections: Math.max(1, n - 1) });
export const moreConnections = (n: number): SettingsPatch => ({ connections: Math.min(CONNECTIONS_MAX, n + 1) });
