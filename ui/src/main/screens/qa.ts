// What the QA tools panel works out from the game's view and the build list: labels, the state
// line, why a switch is blocked, the newer build, and the build-info block for bug reports.
import { formatSize, formatTime } from '../../rail';

const MB = 1_048_576;
import type { BuildRef, GameView, QaBuild, SwitchEstimate } from '../../types';
import { stateErrorSentence } from '../errorSentence';

/** The channels offered besides "live", in the order of the switch's buttons. */
export const QA_CHANNELS: readonly string[] = ['qa'];

export const isQaChannel = (channel: string) => QA_CHANNELS.includes(channel);

export function channelLabel(name: string): string {
  if (name === 'live') return 'Live';
  if (name === 'qa') return 'QA';
  return name.charAt(0).toUpperCase() + name.slice(1);
}

export const buildName = (build: Pick<QaBuild, 'title' | 'version'>) => build.title || build.version;

function validDate(value: string | null | undefined): Date | null {
  if (!value) return null;
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? null : date;
}

/** A build's date as local date and time: numeric day, short month, the time of day as every
 * other launcher time reads ("3:22 PM"). */
export function formatBuildTime(value: string | null | undefined): string {
  const date = validDate(value);
  return date ? `${date.toLocaleDateString(undefined, { day: 'numeric', month: 'short' })}, ${formatTime(date)}` : '';
}

/** A time of day as every other launcher time reads. */
export const formatCheckTime = (time: number) => formatTime(new Date(time));

type StateOf = Pick<GameView, 'state'>;

export function blockedReason({ state }: StateOf): string | null {
  if (state.kind === 'playing') return 'Close the game first.';
  if (state.kind === 'working' || state.kind === 'paused')
    return 'Wait for the current download (or cancel it) first.';
  return null;
}

/** The installed build's name: null without an installed build, possibly empty when unknown. */
export function installedName(game: Pick<GameView, 'installed' | 'latest'>, builds: QaBuild[] | null): string | null {
  if (!game.installed) return null;
  const installedId = game.installed.buildId;
  const listed = builds?.find((b) => b.buildId === installedId);
  if (listed) return buildName(listed);
  return game.latest && game.latest.buildId === game.installed.buildId ? game.latest.title : '';
}

export function stateLine(game: Pick<GameView, 'state' | 'latest'>): string {
  const { state } = game;
  switch (state.kind) {
    case 'working': {
      const to = game.latest ? ` to ${game.latest.version}` : '';
      return `Switching${to}… ${Math.round(state.progress?.percent ?? 0)}%`;
    }
    case 'paused':
      return 'Download paused (resume it on the right)';
    case 'updateAvailable':
      return `Needs ${state.downloadBytes === 0 ? 'a download' : formatSize(state.downloadBytes)} to reach ${state.latestVersion}`;
    case 'ready':
      return 'Ready to play';
    case 'playing':
      return 'Playing now';
    case 'notInstalled':
      return 'Not installed yet';
    case 'offline':
      return 'Can’t reach the server';
    default:
      return '';
  }
}

/** The newer QA build on offer: only for a game on one of the offered QA channels. */
export const newerBuild = (game: Pick<GameView, 'channel' | 'qaNewer'>): BuildRef | null =>
  isQaChannel(game.channel) ? game.qaNewer : null;

export const refName = (build: BuildRef) => build.title || build.version;

export function showsTabDot(game: Pick<GameView, 'channel' | 'qaNewer' | 'state'>): boolean {
  return (game.state.kind === 'updateAvailable' && game.channel !== 'live') || newerBuild(game) !== null;
}

/** The block "Copy build info" puts on the clipboard. */
export function buildInfoText(
  game: Pick<GameView, 'installed' | 'latest' | 'channel' | 'pinnedBuild'>,
  builds: QaBuild[] | null,
  launcherVersion: string,
  now: Date,
): string {
  const name = installedName(game, builds);
  return [
    'Orvel build info',
    `Build: ${name || '-'} (${game.installed?.version ?? 'not installed'})`,
    `Build id: ${game.installed?.buildId ?? '-'}`,
    `Channel: ${channelLabel(game.channel)}${game.pinnedBuild ? ' (picked build)' : ''}`,
    'System: macOS',
    `Launcher: ${launcherVersion}`,
    `Time: ${now.toLocaleString()}`,
  ].join('\n');
}

export type Estimate = 'loading' | 'error' | SwitchEstimate;

/** The download line of an expanded row: a build the list marks installed needs no estimate. */
export function estimateLine(build: Pick<QaBuild, 'installed'>, estimate: Estimate | undefined): string {
  if (build.installed) return 'Installed on this Mac.';
  if (estimate === undefined || estimate === 'loading') return 'Working out the download…';
  if (estimate === 'error') return 'Couldn’t work out the download size.';
  if (estimate.installed) return 'Installed on this Mac.';
  const onDisk = `(${formatSize(estimate.installBytes)} on disk)`;
  if (!(estimate.downloadBytes > 0)) return `Switching downloads nothing ${onDisk}.`;
  if (estimate.downloadBytes < MB) return `Switching downloads less than 1 MB ${onDisk}.`;
  return `Switching downloads about ${formatSize(estimate.downloadBytes)} ${onDisk}.`;
}

/** Why a check (or a switch) left the game where it cannot be played: none when it can. */
export function unreachedReason({ state }: StateOf): string | null {
  if (state.kind === 'offline') return 'Can’t reach the download server.';
  if (state.kind === 'error') return stateErrorSentence(state.code, state.message).sentence;
  return null;
}
