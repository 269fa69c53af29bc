// The back end's answers for a launcher with one installed game, as the tests start from.
import type { BootstrapInfo, FolderCheck, GameState, GameView, Settings } from '../../src/types';
import type { StubAnswer, StubScenario } from './stub-bridge';

export const settings: Settings = {
  setupDone: true,
  games: {},
  downloadLimitKbps: 0,
  connections: 8,
  onGameStart: 'tray',
  closeToTray: true,
  startWithWindows: false,
  language: 'en',
  seenSeq: null,
  qaPanelOpen: false,
  qaNoticeLater: null,
};

/** The folder the back end suggests for an install, and its check: room enough, nothing amiss. */
export const usualFolder = '/Users/me/Library/Orvel';
export const goodFolder: FolderCheck = {
  path: usualFolder,
  freeBytes: 100 * 1_073_741_824,
  requiredBytes: 4 * 1_073_741_824,
  enoughSpace: true,
  writable: true,
  systemFolder: false,
  existingInstall: false,
  notEmpty: false,
  spaceInPath: false,
  problem: null,
};

export function gameView(state: GameState = { kind: 'ready', installedVersion: '1.4.0' }, extra: Partial<GameView> = {}): GameView {
  return {
    id: 'city',
    name: 'Orvel City',
    tagline: 'A cozy city that’s always awake',
    channel: 'live',
    pinnedBuild: null,
    qaNewer: null,
    installDir: '/Users/Shared/Orvel',
    installed: { buildId: 'b14', version: '1.4.0', installedBytes: 3_221_225_472 },
    latest: {
      buildId: 'b14',
      version: '1.4.0',
      title: 'Spring',
      releasedAt: '2026-02-20T09:00:00Z',
      required: false,
      installBytes: 3_221_225_472,
      downloadBytes: 0,
    },
    state,
    notice: null,
    links: { support: 'https://support.example.org' },
    content: null,
    extraGames: 0,
    switching: null,
    seq: 0,
    ...extra,
  };
}

export function bootstrap(extra: Partial<BootstrapInfo> = {}, view: GameView = gameView()): BootstrapInfo {
  return {
    launcherVersion: '0.1.20',
    firstRun: false,
    games: [view],
    settings,
    links: {},
    platform: 'macos',
    blocker: null,
    flavor: 'live',
    reportUpload: false,
    settingsError: null,
    ...extra,
  };
}

const value = (v: unknown): StubAnswer => ({ value: v });

/** A launcher that boots straight to the home screen; `answers` replace single commands. */
export function scenario(answers: StubScenario['answers'] = {}, view: GameView = gameView()): StubScenario {
  return {
    answers: {
      bootstrap: value(bootstrap({}, view)),
      refresh_game: value(view),
      launcher_check_update: value(null),
      get_news: value([]),
      get_history: value({ schema: 1, gameId: 'city', channel: 'live', entries: [] }),
      ...answers,
    },
  };
}
