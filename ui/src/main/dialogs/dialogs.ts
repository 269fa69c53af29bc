// Message dialogs and toasts as plain descriptions: the root builds a `DialogSpec` with one of the
// builders below and shows it with `MessageDialog`; toasts are records that `ToastStack` draws.
import { formatSize, formatSizeFine, formatTime } from '../../rail';
import type { GameView } from '../../types';
import type { IconName } from '../icons';

export type ToneName = 'sky' | 'acc' | 'coral' | 'amber' | 'mint';

export const dialogTones: Record<ToneName, { color: string; tint: string; on: string }> = {
  sky: { color: '#7CC6FF', tint: 'rgba(124,198,255,0.14)', on: '#0B2233' },
  acc: { color: 'var(--ov-accent)', tint: 'rgba(var(--ov-accent-rgb), 0.14)', on: 'var(--ov-on-accent)' },
  coral: { color: '#FF7B6E', tint: 'rgba(255,123,110,0.14)', on: '#2E0906' },
  amber: { color: '#F5A95B', tint: 'rgba(245,169,91,0.14)', on: '#241A05' },
  mint: { color: '#5DDDA8', tint: 'rgba(93,221,168,0.14)', on: '#0E2A1F' },
};

export interface DialogButton {
  label: string;
  run?: () => void;
}

export interface DialogSpec {
  tone: ToneName;
  icon: IconName;
  title: string;
  body: string;
  quote?: string;
  countdownTo?: number;
  rows?: { k: string; v: string; c?: string }[];
  primary: DialogButton & { tone: ToneName };
  secondary?: DialogButton;
  // A dialog about the game that shows its newest view: the root draws it again from each one
  // (null: as it was).
  follow?: (game: GameView) => DialogSpec | null;
}

export type ToastTone = 'ok' | 'info' | 'err';

export interface Toast {
  id: string;
  tone: ToastTone;
  title: string;
  body?: string;
  action?: { label: string; run: () => void };
  // The full text behind an error's sentence, offered as "Copy details".
  details?: string;
}

export const toastTones: Record<ToastTone, { tone: ToneName; icon: IconName }> = {
  ok: { tone: 'mint', icon: 'check' },
  info: { tone: 'sky', icon: 'info' },
  err: { tone: 'coral', icon: 'alert' },
};

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

const parsedTime = (value: string | null | undefined): number | null => {
  if (!value) return null;
  const t = new Date(value).getTime();
  return Number.isNaN(t) ? null : t;
};

export function updateRequiredDialog(version: string, downloadBytes: number, update: () => void): DialogSpec {
  const size = formatSize(downloadBytes);
  return {
    tone: 'sky',
    icon: 'download',
    title: 'A new update is required to play',
    body: `Version ${version} is out. Update now and you’ll be back in the game in no time.`,
    rows: [{ k: 'Download', v: size }],
    primary: { label: `Update now · ${size}`, tone: 'sky', run: update },
    secondary: { label: 'Later' },
  };
}

export function maintenanceDialog(
  message: string,
  endsAt: string | null | undefined,
  status?: () => void,
): DialogSpec {
  const end = parsedTime(endsAt);
  return {
    tone: 'amber',
    icon: 'wrench',
    title: 'We’re doing some maintenance',
    body: 'You can’t play online right now. Updates and downloads still work.',
    quote: message || undefined,
    countdownTo: end ?? undefined,
    rows: end === null ? undefined : [{ k: 'Expected back', v: formatTime(endsAt) }],
    primary: { label: 'Got it', tone: 'acc' },
    secondary: status ? { label: 'Server status', run: status } : undefined,
  };
}

export function gameRunningDialog(game: Pick<GameView, 'name'> | null | undefined): DialogSpec {
  return {
    tone: 'sky',
    icon: 'gamepad',
    title: 'The game is running',
    body: `Close ${game?.name || 'the game'} first, then we can update, repair or move files.`,
    primary: { label: 'OK', tone: 'acc' },
  };
}

export function repairNeededDialog(files: number, repair: () => void): DialogSpec {
  return {
    tone: 'amber',
    icon: 'shieldAlert',
    title: `We found ${plural(files, 'damaged file')}`,
    body: 'Repair re-downloads only those files. Everything else stays as it is.',
    primary: { label: 'Repair', tone: 'sky', run: repair },
    secondary: { label: 'Not now' },
  };
}

export function uninstallDialog(game: GameView, uninstall: () => void): DialogSpec {
  return {
    tone: 'coral',
    icon: 'trash',
    title: `Uninstall ${game.name}?`,
    body: `This frees up ${formatSize(game.installed?.installedBytes ?? 0)}. You can install it again at any time.`,
    rows: [{ k: 'Folder', v: game.installDir ?? '' }],
    primary: { label: 'Uninstall', tone: 'coral', run: uninstall },
    secondary: { label: 'Cancel' },
  };
}

/** The body of the toast after an uninstall, naming what it left because another disk is mounted there. */
export function uninstalledBody(name: string, leftInPlace: readonly string[] | undefined): string {
  const removed = `${name} was removed from this Mac.`;
  if (!leftInPlace?.length) return removed;
  return `${removed} Left ${leftInPlace.join(', ')} in place: another disk is mounted there.`;
}

export function cancelJobDialog(game: GameView, cancel: () => void): DialogSpec {
  const state = game.state;
  const job = state.kind === 'working' || state.kind === 'paused' ? state : null;
  const progress = job?.progress;
  return {
    tone: 'coral',
    icon: 'x',
    title: job?.job === 'install' ? 'Cancel the install?' : 'Cancel the download?',
    body: 'Stopping now removes what’s downloaded so far. Pause instead if you want to pick up where you left off.',
    rows:
      progress && progress.totalBytes > 0
        ? [
            {
              k: 'Downloaded',
              v: `${formatSizeFine(progress.doneBytes)} of ${formatSizeFine(progress.totalBytes)}`,
            },
          ]
        : undefined,
    primary: { label: 'Cancel download', tone: 'coral', run: cancel },
    secondary: { label: 'Keep going' },
    // The job goes on while the dialog is open: its figures are the ones the page shows now, for
    // as long as there is a job of this game to show.
    follow: (shown) =>
      shown.id === game.id && (shown.state.kind === 'working' || shown.state.kind === 'paused')
        ? cancelJobDialog(shown, cancel)
        : null,
  };
}

export function diskSpaceDialog(message: string, chooseFolder: () => void): DialogSpec {
  return {
    tone: 'coral',
    icon: 'drive',
    title: 'Not enough disk space',
    body: message,
    primary: { label: 'Choose another folder', tone: 'acc', run: chooseFolder },
    secondary: { label: 'Cancel' },
  };
}
