// The main page's commands, one method per back-end command, and its event helpers. Components
// call these, never the bridge. Every method answers the command's promise; the caller decides
// what a failure shows.
import { invoke, listen } from '../rail';
import type {
  BootstrapInfo,
  FolderCheck,
  GameExited,
  GameView,
  HistoryDoc,
  JobFinished,
  LauncherUpdate,
  NewsChanged,
  NewsEntry,
  PlayOutcome,
  QaBuild,
  ReportInput,
  ReportOutcome,
  Settings,
  SettingsPatch,
  SwitchEstimate,
  Ticket,
  TicketsRefresh,
  UpdateProgress,
} from '../types';

export const api = {
  bootstrap: () => invoke<BootstrapInfo>('bootstrap', {}),
  refreshGame: (gameId: string) => invoke<GameView>('refresh_game', { gameId }),
  suggestInstallDir: (gameId: string) => invoke<string>('suggest_install_dir', { gameId }),
  // `field` names the page's folder field: a newer check of it supersedes one still waiting.
  checkInstallDir: (gameId: string, path: string, field: string) =>
    invoke<FolderCheck>('check_install_dir', { gameId, path, field }),
  // The picker opens at `start` (the folder the page has), or as near it as exists.
  pickFolder: (title: string | null, start: string | null) =>
    invoke<string | null>('pick_folder', { title, start }),
  chooseInstallDir: (gameId: string, path: string, start: boolean) =>
    invoke<GameView>('choose_install_dir', { gameId, path, start }),
  // Reads the settings file again after it could not be read; rejects with why it still cannot.
  readSettingsAgain: () => invoke<Settings>('read_settings_again', {}),
  completeSetup: (startWithWindows: boolean) =>
    invoke<Settings>('complete_setup', { startWithWindows }),
  startInstall: (gameId: string) => invoke<null>('start_install', { gameId }),
  startUpdate: (gameId: string) => invoke<null>('start_update', { gameId }),
  startRepair: (gameId: string) => invoke<null>('start_repair', { gameId }),
  pauseJob: (gameId: string) => invoke<null>('pause_job', { gameId }),
  resumeJob: (gameId: string) => invoke<null>('resume_job', { gameId }),
  cancelJob: (gameId: string) => invoke<null>('cancel_job', { gameId }),
  dismissError: (gameId: string) => invoke<null>('dismiss_error', { gameId }),
  play: (gameId: string) => invoke<PlayOutcome>('play', { gameId }),
  playAnother: (gameId: string) => invoke<PlayOutcome>('play_another', { gameId }),
  reportProblem: (gameId: string, input: ReportInput) =>
    invoke<ReportOutcome>('report_problem', { gameId, input }),
  reportTickets: () => invoke<Ticket[]>('report_tickets', {}),
  refreshTickets: (force: boolean) => invoke<TicketsRefresh>('refresh_tickets', { force }),
  answerTicket: (ticketId: string, text: string, attachLogs: boolean) =>
    invoke<Ticket>('answer_ticket', { ticketId, text, attachLogs }),
  markTicketsSeen: (ids: string[]) => invoke<Ticket[]>('mark_tickets_seen', { ids }),
  revealFile: (path: string) => invoke<null>('reveal_file', { path }),
  // `leftInPlace`: the folders the uninstall left because another disk is mounted there.
  uninstallGame: (gameId: string) =>
    invoke<GameView & { leftInPlace?: string[] }>('uninstall_game', { gameId }),
  moveInstall: (gameId: string, path: string) => invoke<null>('move_install', { gameId, path }),
  setChannel: (gameId: string, channel: string | null) =>
    invoke<GameView>('set_channel', { gameId, channel }),
  cancelChannelSwitch: (gameId: string) => invoke<null>('cancel_channel_switch', { gameId }),
  qaBuilds: (gameId: string) => invoke<QaBuild[]>('qa_builds', { gameId }),
  setPinnedBuild: (gameId: string, buildId: string | null) =>
    invoke<GameView>('set_pinned_build', { gameId, buildId }),
  qaSwitchEstimate: (gameId: string, buildId: string) =>
    invoke<SwitchEstimate>('qa_switch_estimate', { gameId, buildId }),
  getHistory: (gameId: string) => invoke<HistoryDoc>('get_history', { gameId }),
  getNews: (gameId: string) => invoke<NewsEntry[]>('get_news', { gameId }),
  openUrl: (url: string) => invoke<null>('open_url', { url }),
  openInstallFolder: (gameId: string) => invoke<null>('open_install_folder', { gameId }),
  openLogsFolder: () => invoke<null>('open_logs_folder', {}),
  updateSettings: (patch: SettingsPatch) => invoke<Settings>('update_settings', { patch }),
  quitApp: () => invoke<null>('quit_app', {}),
  launcherCheckUpdate: () => invoke<LauncherUpdate | null>('launcher_check_update', {}),
  launcherInstallUpdate: () => invoke<unknown>('launcher_install_update', {}),
  openApplications: () => invoke<null>('open_applications', {}),
  // The frameless main window: its title bar moves the window; its own buttons close (to the
  // menu bar or for good, as the settings say) and minimise it.
  windowStartDrag: () => invoke<null>('window_start_drag', {}),
  winClose: () => invoke<null>('win_close', {}),
  winMinimize: () => invoke<null>('win_minimize', {}),
};

const payloadOf =
  <T,>(handler: (payload: T) => void) =>
  (event: { payload: T }) =>
    handler(event.payload);

export const onGameExited = (handler: (payload: GameExited) => void) =>
  listen<GameExited>('game-exited', payloadOf(handler));
export const onGameChanged = (handler: (payload: GameView) => void) =>
  listen<GameView>('game-changed', payloadOf(handler));
export const onNewsChanged = (handler: (payload: NewsChanged) => void) =>
  listen<NewsChanged>('news-changed', payloadOf(handler));
export const onJobFinished = (handler: (payload: JobFinished) => void) =>
  listen<JobFinished>('job-finished', payloadOf(handler));
export const onPlayOutcome = (handler: (payload: PlayOutcome) => void) =>
  listen<PlayOutcome>('play-outcome', payloadOf(handler));
export const onLauncherUpdateProgress = (handler: (payload: UpdateProgress) => void) =>
  listen<UpdateProgress>('launcher-update-progress', payloadOf(handler));

/** Ends a subscription made with one of the helpers above, once it has been made. */
export function unlistenLater(subscription: Promise<() => void>): void {
  subscription.then((unlisten) => unlisten()).catch(() => undefined);
}
