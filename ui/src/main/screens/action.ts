// The home screen's one main action: which action a game's state offers, and how each looks.
import { formatDuration, formatSize } from '../../rail';
import type { GameView } from '../../types';
import type { IconName } from '../icons';

export type ActionKind =
  | 'install'
  | 'update'
  | 'play'
  | 'launching'
  | 'playing'
  | 'pause'
  | 'waiting'
  | 'resume'
  | 'retry'
  | 'verifying'
  | 'maintenance'
  | 'checking';

export interface ActionDescriptor {
  kind: ActionKind;
  meta: string;
  sub?: string;
  progress: number;
}

export const palette = {
  ink: '#252031',
  sky: '#7CC6FF',
  onSky: '#0B2233',
  acc: 'var(--ov-accent)',
  onAcc: 'var(--ov-on-accent)',
  coral: '#FF7B6E',
  onCoral: '#2E0906',
  text: '#FBF6EE',
  text3: '#9A90A6',
  amber: '#F5A95B',
  border: 'rgba(255,255,255,0.10)',
};

export interface ActionLook {
  label: string;
  icon: IconName;
  filled?: boolean;
  background: string;
  color: string;
  shadow?: string;
  fill?: string;
  border?: string;
  disabled?: boolean;
  shimmer?: boolean;
  sub?: string;
  // The sub line shows the descriptor's meta.
  subFromMeta?: boolean;
}

const skyShadow = '0 8px 28px rgba(124,198,255,.30)';

export const actionKinds: Record<ActionKind, ActionLook> = {
  install: { label: 'Install', icon: 'download', background: palette.sky, color: palette.onSky, shadow: skyShadow, subFromMeta: true },
  update: { label: 'Update', icon: 'download', background: palette.sky, color: palette.onSky, shadow: skyShadow },
  play: {
    label: 'Play',
    icon: 'play',
    filled: true,
    background: palette.acc,
    color: palette.onAcc,
    shadow: '0 8px 28px rgba(var(--ov-accent-rgb), 0.38)',
  },
  launching: {
    label: 'Launching…',
    icon: 'spin',
    background: 'var(--ov-accent-press)',
    color: palette.onAcc,
    shadow: '0 8px 28px rgba(var(--ov-accent-rgb), 0.22)',
    disabled: true,
    shimmer: true,
  },
  playing: { label: 'Playing', icon: 'gamepad', background: palette.ink, color: palette.text3, disabled: true, sub: 'Game is running' },
  pause: {
    label: 'Pause',
    icon: 'pause',
    filled: true,
    background: 'rgba(20,16,28,0.82)',
    color: palette.text,
    fill: 'rgba(124,198,255,.20)',
    border: 'rgba(124,198,255,.45)',
  },
  // A job that lost its connection: it goes on by itself, so there is nothing to click; the
  // progress panel keeps its Pause and Cancel.
  waiting: {
    label: 'Waiting for connection…',
    icon: 'wifiOff',
    background: 'rgba(20,16,28,0.82)',
    color: palette.text,
    fill: 'rgba(255,123,110,.18)',
    border: 'rgba(255,123,110,.45)',
    disabled: true,
    sub: 'Picks up where it stopped',
  },
  resume: {
    label: 'Resume',
    icon: 'play',
    filled: true,
    background: palette.sky,
    color: palette.onSky,
    shadow: skyShadow,
    fill: 'rgba(255,255,255,.28)',
    sub: 'Paused',
  },
  retry: { label: 'Retry', icon: 'retry', background: palette.coral, color: palette.onCoral, shadow: '0 8px 28px rgba(255,123,110,.28)' },
  verifying: { label: 'Verifying…', icon: 'spin', background: palette.ink, color: palette.text, fill: 'rgba(93,221,168,.18)', disabled: true },
  maintenance: { label: 'Maintenance', icon: 'wrench', background: palette.ink, color: palette.amber, disabled: true, subFromMeta: true },
  checking: { label: 'Checking…', icon: 'spin', background: palette.ink, color: palette.text3, disabled: true },
};

/**
 * Whether the servers were away at the last look and no running job counts down its own retry:
 * the game is offline, or its job was paused while it waited for its connection. Only a check
 * that reaches a server says otherwise, so the page keeps checking meanwhile.
 */
export function offlineUntilChecked(state: GameView['state']): boolean {
  return state.kind === 'offline' || (state.kind === 'paused' && state.offline === true);
}

/** Whole seconds until a job that waits for its connection tries again (at least 0), or null. */
export function jobRetryIn(game: Pick<GameView, 'state'>, now: number): number | null {
  const state = game.state;
  if (state.kind !== 'working' || !state.waiting) return null;
  return Math.max(0, Math.ceil((state.waiting.retryAt - now) / 1000));
}

/** The action a game's state offers; `launching` wins while a play command is under way. */
export function actionFor(
  game: Pick<GameView, 'state'>,
  launching: boolean,
  now: number,
): ActionDescriptor {
  const plain = (kind: ActionKind, meta = ''): ActionDescriptor => ({ kind, meta, progress: 0 });
  if (launching) return plain('launching');
  const state = game.state;
  switch (state.kind) {
    case 'checking':
      return plain('checking');
    case 'notInstalled':
      return plain('install', formatSize(state.installBytes));
    case 'updateAvailable':
      return plain('update', formatSize(state.downloadBytes));
    case 'ready':
      return plain('play');
    case 'working': {
      const verifying = state.job === 'repair' && state.progress?.phase === 'verifying';
      const kind = state.waiting ? 'waiting' : verifying ? 'verifying' : 'pause';
      return { kind, meta: '', progress: state.progress?.percent ?? 0 };
    }
    case 'paused':
      return { kind: 'resume', meta: '', progress: state.progress?.percent ?? 0 };
    case 'playing':
      return plain('playing');
    case 'maintenance': {
      const ends = state.endsAt ? Date.parse(state.endsAt) : NaN;
      return plain('maintenance', Number.isNaN(ends) ? 'Back soon' : `Back in about ${formatDuration(ends - now)}`);
    }
    case 'offline':
      return state.installedVersion
        ? { ...plain('play'), sub: 'Offline · updates not checked' }
        : plain('retry');
    case 'error':
      return { ...plain('retry'), sub: 'Something went wrong' };
    default:
      return plain('checking');
  }
}

/** A path under a user's home folder, written from "~". */
export const shortenHome = (path: string): string => path.replace(/^\/Users\/[^/]+/, '~');
