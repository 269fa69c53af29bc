// The back end's JSON shapes as the pages read them. The pages never change these objects; they
// replace them with the next answer or event.

export type JobKind = 'install' | 'update' | 'repair' | 'move';
export type Phase = 'preparing' | 'verifying' | 'downloading' | 'applying' | 'finalizing' | 'done';

export interface Progress {
  job: JobKind;
  phase: Phase;
  percent: number;
  doneBytes: number;
  totalBytes: number;
  downloadDone: number;
  downloadTotal: number;
  localDone: number;
  localTotal: number;
  checkDone: number;
  checkTotal: number;
  filesDone: number;
  filesTotal: number;
  bytesPerSecond: number;
  etaSeconds: number | null;
}

export type ErrorCode =
  | 'io'
  | 'network'
  | 'http'
  | 'integrity'
  | 'signature'
  | 'invalid'
  | 'diskSpace'
  | 'fileInUse'
  | 'cancelled'
  | 'notPublished';

export interface JobWaiting {
  retryAt: number;
}

export type GameState =
  | { kind: 'checking' }
  | { kind: 'notInstalled'; latestVersion: string; installBytes: number; downloadBytes: number }
  | {
      kind: 'updateAvailable';
      installedVersion: string;
      latestVersion: string;
      downloadBytes: number;
      required: boolean;
    }
  | { kind: 'ready'; installedVersion: string }
  // `waiting` while the job waits for its connection: when it tries again (ms since the epoch).
  | { kind: 'working'; job: JobKind | string; progress: Progress | null; waiting?: JobWaiting | null }
  // `offline` while no server has answered since the connection was lost or the last check failed.
  | { kind: 'paused'; job: JobKind | string; progress: Progress | null; offline?: boolean }
  | { kind: 'playing'; startedAt: string }
  | { kind: 'maintenance'; message: string; endsAt: string | null; installedVersion: string | null }
  | { kind: 'offline'; installedVersion: string | null }
  | { kind: 'error'; message: string; code: ErrorCode | string; retryable: boolean };

export interface BuildRef {
  buildId: string;
  version: string;
  title: string;
  releasedAt: string;
}

export interface GameContent {
  studio: string | null;
  hideStudio: boolean;
  hideTagline: boolean;
  keyArt: string | null;
  keyArtFocus: string | null;
  logo: string | null;
  railIcon: string | null;
  setupArt: string | null;
  welcomeTitle: string | null;
  welcomeBody: string | null;
  accent: string | null;
}

export interface GameView {
  id: string;
  name: string;
  tagline: string;
  channel: string;
  pinnedBuild: string | null;
  qaNewer: BuildRef | null;
  installDir: string | null;
  installed: { buildId: string; version: string; installedBytes: number } | null;
  latest:
    | (BuildRef & { required: boolean; installBytes: number; downloadBytes: number })
    | null;
  state: GameState;
  notice: { level: string; message: string; url: string | null } | null;
  links: Record<string, string>;
  content: GameContent | null;
  extraGames: number;
  // The channel a switch in progress checks before it decides; null without one.
  switching: string | null;
  // Higher in a view the back end began later: of two views of a game, the higher one is newer.
  seq: number;
}

export interface GameSettings {
  [key: string]: unknown;
}

export interface Settings {
  setupDone: boolean;
  games: Record<string, GameSettings>;
  downloadLimitKbps: number;
  connections: number;
  onGameStart: 'tray' | 'close' | 'keep';
  closeToTray: boolean;
  startWithWindows: boolean;
  language: string;
  seenSeq: unknown;
  qaPanelOpen: boolean;
  qaNoticeLater: string | null;
}

export type SettingsPatch = Partial<
  Pick<
    Settings,
    | 'startWithWindows'
    | 'downloadLimitKbps'
    | 'language'
    | 'connections'
    | 'onGameStart'
    | 'closeToTray'
    | 'qaPanelOpen'
  >
> & { qaNoticeLater?: string };

/** The QA tools panel's own choices, kept by the back end with the settings. */
export type QaChoices = Pick<SettingsPatch, 'qaPanelOpen' | 'qaNoticeLater'>;

export interface BootstrapInfo {
  launcherVersion: string;
  firstRun: boolean;
  games: GameView[];
  settings: Settings;
  links: Record<string, string>;
  platform: string;
  blocker: 'translocated' | 'intel' | null;
  flavor: string;
  reportUpload: boolean;
  // Why the settings file could not be read; meanwhile `settings` are only the defaults.
  settingsError: string | null;
}

export type PlayOutcome =
  | { kind: 'launched' }
  | { kind: 'alreadyRunning' }
  | { kind: 'busy' }
  | { kind: 'notInstalled' }
  | { kind: 'updateRequired'; version: string; downloadBytes: number }
  | { kind: 'maintenance'; message: string; endsAt: string | null }
  | { kind: 'repairNeeded'; files: number };

export interface FolderCheck {
  path: string;
  freeBytes: number;
  requiredBytes: number;
  enoughSpace: boolean;
  writable: boolean;
  systemFolder: boolean;
  existingInstall: boolean;
  notEmpty: boolean;
  spaceInPath: boolean;
  problem: string | null;
}

export interface JobReport {
  buildId: string;
  version: string;
  downloadedBytes: number;
  plannedDownloadBytes: number;
  reusedBytes: number;
  filesRebuilt: number;
  filesDeleted: number;
  filesIntact: number;
  seconds: number;
}

export interface JobFinished {
  gameId: string;
  kind: JobKind | string;
  report: JobReport;
}

/** A game's news as the back end read it, when it is not what the pages had. */
export interface NewsChanged {
  gameId: string;
  news: NewsEntry[];
}

export interface GameExited {
  gameId: string;
  exitCode: number | null;
  seconds: number;
}

export interface LauncherUpdate {
  version: string;
  notes: string;
}

export interface UpdateProgress {
  downloaded: number;
  total: number | null;
}

export interface HistoryEntry {
  buildId: string;
  version: string;
  title: string;
  date: string;
  required: boolean;
  markdown: string;
  manifest?: unknown;
}

export interface HistoryDoc {
  schema: number;
  gameId: string;
  channel: string;
  entries: HistoryEntry[];
}

export interface NewsEntry {
  id: string;
  tag: string;
  title: string;
  summary: string;
  date: string;
  imageUrl: string | null;
  url: string;
  pinned: boolean;
}

export interface QaBuild {
  buildId: string;
  version: string;
  title: string;
  date: string;
  markdown: string;
  newest: boolean;
  installed: boolean;
}

export interface SwitchEstimate {
  downloadBytes: number;
  installBytes: number;
  installed: boolean;
}

export interface TicketMessage {
  from: string;
  name?: string | null;
  text: string;
  at: string;
}

export interface Ticket {
  id: string;
  categoryLabel?: string | null;
  createdAt: string;
  status: string;
  fixedIn?: string | null;
  description?: string | null;
  unread: boolean;
  messages: TicketMessage[];
}

export interface TicketsRefresh {
  tickets: Ticket[];
  changed: string[];
}

export interface ReportInput {
  category: string;
  description: string;
  contact: string;
}

export interface ReportOutcome {
  id: string;
  path: string;
  bytes: number;
  sent: boolean;
  sendError: string | null;
  // Sent, but this launcher could not keep it to follow the team's answers: why.
  keepError: string | null;
  files: string[];
}
