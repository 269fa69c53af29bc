// What the set-up wizard says about a proposed install folder, from the back end's check.
import { formatSize } from '../../rail';
import type { FolderCheck, GameView } from '../../types';

export type VerdictTone = 'err' | 'warn' | 'info';

export interface Verdict {
  tone: VerdictTone;
  title: string;
  body: string;
}

export const verdictColours: Record<VerdictTone, { color: string; background: string; border: string }> = {
  err: { color: '#FF7B6E', background: 'rgba(255,123,110,0.10)', border: 'rgba(255,123,110,0.35)' },
  warn: { color: '#F5A95B', background: 'rgba(245,169,91,0.10)', border: 'rgba(245,169,91,0.35)' },
  info: { color: '#7CC6FF', background: 'rgba(124,198,255,0.10)', border: 'rgba(124,198,255,0.35)' },
};

/** The first rule that applies to the check, or none for a folder that needs no word. */
export function folderVerdict(check: FolderCheck | null, game: Pick<GameView, 'name'>): Verdict | null {
  if (!check) return null;
  const required = formatSize(check.requiredBytes);
  const free = formatSize(check.freeBytes);
  if (check.systemFolder || !check.writable)
    return { tone: 'err', title: 'We can’t install here', body: check.problem || 'Pick another folder.' };
  if (check.spaceInPath)
    return {
      tone: 'err',
      title: 'Pick a folder without spaces',
      body: 'The game’s videos don’t play from a folder with a space anywhere in its path. Try /Users/Shared/Orvel, for example.',
    };
  if (!check.enoughSpace)
    return {
      tone: 'err',
      title: 'Not enough space on this drive',
      body: `Needs about ${required}, only ${free} free. Free up some space, or pick a folder on another drive.`,
    };
  if (check.problem) return { tone: 'err', title: 'We can’t install here', body: check.problem };
  if (check.existingInstall)
    return {
      tone: 'info',
      title: `Found ${game.name} here`,
      body: 'We’ll check the files and only download what’s different.',
    };
  if (check.requiredBytes > 0 && check.freeBytes < check.requiredBytes * 1.25)
    return {
      tone: 'warn',
      title: 'It fits, but only just',
      body: `Updates need a little extra room. We suggest at least ${formatSize(check.requiredBytes * 1.25)} free.`,
    };
  if (check.notEmpty)
    return {
      tone: 'info',
      title: 'This folder already has files',
      body: 'That’s fine. We only add the game’s own files and never touch the rest.',
    };
  return null;
}
