// Words for running jobs and their phases, and the small badge that the title bar's job pill and
// the pet show for a game with a job.
import type { GameView } from '../types';

export const jobWords: Record<string, string> = {
  install: 'Installing',
  update: 'Updating',
  repair: 'Repairing files',
  move: 'Moving',
};

export const phaseWords: Record<string, string> = {
  preparing: 'Preparing',
  downloading: 'Downloading',
  applying: 'Applying update',
  verifying: 'Verifying files',
  finalizing: 'Finalizing',
  done: 'Finalizing',
};

const badgeWords: Record<string, string> = {
  install: 'Installing',
  update: 'Updating',
  repair: 'Repairing',
  move: 'Moving',
};

export interface JobBadge {
  word: string;
  percent: number;
  color: string;
}

/** The badge of a working or paused game; none for every other state. */
export function jobBadge(game: Pick<GameView, 'state'> | null | undefined): JobBadge | null {
  const state = game?.state;
  if (!state || (state.kind !== 'working' && state.kind !== 'paused')) return null;
  const paused = state.kind === 'paused';
  const waiting = state.kind === 'working' && !!state.waiting;
  const word = paused
    ? 'Paused'
    : waiting
      ? 'Waiting'
      : (Object.prototype.hasOwnProperty.call(badgeWords, state.job) && badgeWords[state.job]) ||
        'Working';
  const percent = state.progress?.percent ?? 0;
  const color = paused
    ? '#9A90A6'
    : waiting
      ? '#FF7B6E'
      : state.progress?.phase === 'verifying'
        ? '#5DDDA8'
        : '#7CC6FF';
  return { word, percent, color };
}
