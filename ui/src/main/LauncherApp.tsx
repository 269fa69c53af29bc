// The root of the main page: runs the boot, shows the first configured game, routes between the
// screens and owns what they share — dialog, toasts, news, patch notes, reports, clock and timers.
// Every user action that reaches the back end from a screen is carried out here.
import { type ReactNode, useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { jobBadge } from '../rail';
import type {
  GameExited,
  GameView,
  HistoryEntry,
  JobFinished,
  NewsEntry,
  PlayOutcome,
  QaChoices,
  SettingsPatch,
  Ticket,
} from '../types';
import { applyAccent } from './accent';
import { api, onGameExited, onJobFinished, onNewsChanged, onPlayOutcome, unlistenLater } from './api';
import { BlockerScreen } from './boot/BlockerScreen';
import { BootSplash } from './boot/BootSplash';
import { type GameMap, useBoot } from './boot/useBoot';
import {
  cancelJobDialog,
  diskSpaceDialog,
  gameRunningDialog,
  maintenanceDialog,
  repairNeededDialog,
  type DialogSpec,
  type Toast,
  type ToastTone,
  uninstallDialog,
  uninstalledBody,
  updateRequiredDialog,
} from './dialogs/dialogs';
import { MessageDialog } from './dialogs/MessageDialog';
import { ToastStack } from './dialogs/ToastStack';
import { failureSentence, type ShownError, stateErrorSentence } from './errorSentence';
import { useFocusReturn } from './focus';
import { openLink } from './openLink';
import { offlineUntilChecked } from './screens/action';
import { Confetti } from './screens/Confetti';
import { HomeView } from './screens/HomeView';
import { PatchNotesView } from './screens/PatchNotesView';
import { QaToolsPanel } from './screens/QaToolsPanel';
import { ReportDialog, type ReportAt } from './screens/ReportDialog';
import { SettingsView } from './screens/SettingsView';
import { SetupWizard } from './screens/SetupWizard';
import { ticketStatus, ticketToastBody } from './tickets/ticketStatus';
import { TitleBar } from './TitleBar';

const CLOCK_MS = 1000;
const TICK_SPACING_MS = 60_000;
// Often enough that a build published meanwhile shows soon on a window that stays in front.
const FORCED_TICK_MS = 60_000;
const OFFLINE_RETRY_MS = 12_000;
const TICKETS_MS = 1_800_000;
const SMALL_HEIGHT = 700;

type View = 'home' | 'updates' | 'settings';

const ignore = () => undefined;
const MAIN_BUTTON = ['action'];
const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

export function LauncherApp() {
  const boot = useBoot();
  const { stage, info, games, settings, setSettings, update, installLauncher } = boot;
  const gameId = info?.games[0]?.id ?? null;
  const game: GameView | null = gameId ? (games[gameId] ?? null) : null;

  const [view, setView] = useState<View>('home');
  const [settingsTab, setSettingsTab] = useState('general');
  const [installWizard, setInstallWizard] = useState(false);
  const [folderChooser, setFolderChooser] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const [dialog, setDialog] = useState<DialogSpec | null>(null);
  const [toasts, setToasts] = useState<Toast[]>([]);
  const [launching, setLaunching] = useState(false);
  const [news, setNews] = useState<NewsEntry[]>([]);
  const [patchNotes, setPatchNotes] = useState<HistoryEntry[] | null>(null);
  const [patchNotesError, setPatchNotesError] = useState<string | null>(null);
  const [now, setNow] = useState(() => Date.now());
  const [offlineRetryAt, setOfflineRetryAt] = useState<number | null>(null);
  const [offlineTrying, setOfflineTrying] = useState(false);
  const [small, setSmall] = useState(() => window.innerHeight < SMALL_HEIGHT);
  const [confetti, setConfetti] = useState(0);
  const [report, setReport] = useState<ReportAt | null>(null);
  const [tickets, setTickets] = useState<Ticket[]>([]);
  const [refreshCount, setRefreshCount] = useState(0);
  const lastJob = useRef<Record<string, string>>({});
  const lastKind = useRef<Record<string, string>>({});
  // Per game, how many commands of the QA tools are under way that tell the user themselves what
  // they led to.
  const errorHolds = useRef(new Map<string, number>());
  const announcedUpdates = useRef(new Set<string>());

  // Handlers that outlive a render (events, timers) read the newest state through this.
  const latest = useRef({ game, games, offlineRetryAt, patchNotes, booted: false });
  latest.current = { game, games, offlineRetryAt, patchNotes, booted: stage.stage === 'ready' };

  // ---- toasts ----

  const dismissToast = useCallback((id: string) => {
    setToasts((list) => list.filter((t) => t.id !== id));
  }, []);
  const showToast = useCallback(
    (tone: ToastTone, title: string, body?: string, action?: Toast['action'], details?: string) => {
      const id = Math.random().toString(36).slice(2);
      // The stack dismisses it once it has been seen for a while.
      setToasts((list) => [...list.slice(-2), { id, tone, title, body, action, details }]);
    },
    [],
  );
  const showError = useCallback(
    (title: string, { sentence, details }: ShownError) =>
      showToast('err', title, sentence, undefined, details ?? undefined),
    [showToast],
  );
  const errorToast = useCallback(
    (title: string) => (failure: unknown) => showError(title, failureSentence(failure)),
    [showError],
  );

  // ---- playing ----

  const handlePlayOutcome = useCallback(
    (outcome: PlayOutcome) => {
      const shown = latest.current.game;
      if (!shown) return;
      const id = shown.id;
      switch (outcome.kind) {
        case 'launched':
          return;
        case 'updateRequired':
          setDialog(
            updateRequiredDialog(outcome.version, outcome.downloadBytes, () => {
              api.startUpdate(id).catch(errorToast('Couldn’t start the update'));
            }),
          );
          return;
        case 'maintenance': {
          const status = shown.links?.status;
          setDialog(maintenanceDialog(outcome.message, outcome.endsAt, status ? () => openLink(status) : undefined));
          return;
        }
        case 'repairNeeded':
          setDialog(
            repairNeededDialog(outcome.files, () => {
              api.startRepair(id).catch(errorToast('Couldn’t start the repair'));
            }),
          );
          return;
        case 'alreadyRunning':
          showToast('info', 'The game is already running');
          return;
        case 'busy':
          showToast('info', 'Finishing a download first', 'Play as soon as it’s done.');
          return;
        case 'notInstalled':
          setInstallWizard(true);
          return;
      }
    },
    [errorToast, showToast],
  );
  const handlePlayOutcomeRef = useRef(handlePlayOutcome);
  handlePlayOutcomeRef.current = handlePlayOutcome;

  const playGame = useCallback(() => {
    const shown = latest.current.game;
    if (!shown) return;
    setLaunching(true);
    api
      .play(shown.id)
      .then((outcome) => handlePlayOutcomeRef.current(outcome))
      .catch(errorToast('Couldn’t start the game'))
      .finally(() => setLaunching(false));
  }, [errorToast]);

  const openAnotherWindow = useCallback(() => {
    const shown = latest.current.game;
    if (!shown) return;
    api
      .playAnother(shown.id)
      .then((outcome) => {
        if (outcome.kind === 'launched')
          showToast(
            'ok',
            'Opening another game window',
            'It keeps its own log (Player-2.log, Player-3.log…), so both can be reported.',
          );
        else handlePlayOutcomeRef.current(outcome);
      })
      .catch(errorToast('Couldn’t open another game'));
  }, [errorToast, showToast]);

  // ---- the main button and the other actions ----

  const runAction = useCallback(
    (action: string) => {
      const shown = latest.current.game;
      if (!shown) return;
      const id = shown.id;
      const failed = errorToast('That didn’t work');
      switch (action) {
        case 'install':
          if (shown.installDir) api.startInstall(id).catch(failed);
          else setInstallWizard(true);
          return;
        case 'update':
          api.startUpdate(id).catch(failed);
          return;
        case 'play':
          playGame();
          return;
        case 'pause':
          api.pauseJob(id).catch(failed);
          return;
        case 'resume':
          api.resumeJob(id).catch(failed);
          return;
        case 'retry':
          if (shown.state.kind === 'error' && lastJob.current[id]) api.resumeJob(id).catch(failed);
          else
            api
              .dismissError(id)
              .then(() => api.refreshGame(id))
              .catch(failed);
          return;
        default:
          return;
      }
    },
    [errorToast, playGame],
  );

  const verify = useCallback(() => {
    setMenuOpen(false);
    const shown = latest.current.game;
    if (!shown) return;
    if (shown.state.kind === 'playing') return setDialog(gameRunningDialog(shown));
    setView('home');
    api.startRepair(shown.id).catch(errorToast('Couldn’t start the check'));
  }, [errorToast]);

  const showInFinder = useCallback(() => {
    setMenuOpen(false);
    const shown = latest.current.game;
    if (shown) api.openInstallFolder(shown.id).catch(errorToast('Couldn’t open the folder'));
  }, [errorToast]);

  const uninstall = useCallback(() => {
    setMenuOpen(false);
    const shown = latest.current.game;
    if (!shown) return;
    if (shown.state.kind === 'playing') return setDialog(gameRunningDialog(shown));
    setDialog(
      uninstallDialog(shown, () => {
        api
          .uninstallGame(shown.id)
          .then((view) => showToast('ok', 'Uninstalled', uninstalledBody(shown.name, view.leftInPlace)))
          .catch(errorToast('Couldn’t uninstall'));
      }),
    );
  }, [errorToast, showToast]);

  const cancelJob = useCallback(() => {
    const shown = latest.current.game;
    if (!shown) return;
    setDialog(cancelJobDialog(shown, () => api.cancelJob(shown.id).catch(errorToast('Couldn’t cancel'))));
  }, [errorToast]);

  const pauseJob = useCallback(() => {
    const shown = latest.current.game;
    if (shown) api.pauseJob(shown.id).catch(errorToast('Couldn’t pause'));
  }, [errorToast]);

  const resumeJob = useCallback(() => {
    const shown = latest.current.game;
    if (shown) api.resumeJob(shown.id).catch(errorToast('Couldn’t resume'));
  }, [errorToast]);

  const chooseFolder = useCallback(() => {
    setMenuOpen(false);
    setFolderChooser(true);
  }, []);

  const openReport = useCallback(
    (at?: ReportAt) => {
      setMenuOpen(false);
      setReport(at ?? (tickets.length > 0 ? { at: 'list' } : { at: 'form' }));
    },
    [tickets.length],
  );

  const applyPatch = useCallback(
    (patch: SettingsPatch) => {
      api
        .updateSettings(patch)
        .then(setSettings)
        .catch(errorToast('Couldn’t save that setting'));
    },
    [errorToast, setSettings],
  );

  // Kept at once for the next time the panel is drawn; a choice the back end could not save lasts
  // as long as this page.
  const rememberQa = useCallback(
    (choices: QaChoices) => {
      setSettings((s) => (s ? { ...s, ...choices } : s));
      api.updateSettings(choices).catch(ignore);
    },
    [setSettings],
  );

  const moveGame = useCallback(
    (id: string) => {
      api
        .pickFolder('Choose a new folder for the game', latest.current.games[id]?.installDir ?? null)
        .then((folder) => (folder ? api.moveInstall(id, folder) : null))
        .catch(errorToast('Couldn’t move the game'));
    },
    [errorToast],
  );

  // One retry of an offline game at a time; the banner says it is trying until it has answered.
  const offlineTry = useRef(false);
  const retryOffline = useCallback(() => {
    const shown = latest.current.game;
    // A job that waits for its connection keeps its own count: the refresh asks it to try now.
    if (shown && offlineUntilChecked(shown.state)) setOfflineRetryAt(Date.now() + OFFLINE_RETRY_MS);
    if (!shown || offlineTry.current) return;
    offlineTry.current = true;
    setOfflineTrying(true);
    api
      .refreshGame(shown.id)
      .catch(ignore)
      .finally(() => {
        offlineTry.current = false;
        setOfflineTrying(false);
      });
  }, []);

  // ---- events ----

  useEffect(() => {
    const finished = onJobFinished(({ gameId: id, kind, report: summary }: JobFinished) => {
      const name = latest.current.games[id]?.name ?? 'The game';
      if (kind === 'install' || kind === 'update') setConfetti((n) => n + 1);
      const play = { label: 'Play', run: playGame };
      if (kind === 'install') showToast('ok', 'All set!', `${name} is installed and ready to play.`, play);
      else if (kind === 'update') showToast('ok', 'Update complete', `${name} is ready to play.`, play);
      else if (kind === 'move') showToast('ok', 'Moved', `${name} is in its new folder.`);
      else if (summary.filesRebuilt === 0) showToast('ok', 'All files look good', 'Nothing needed repairing.');
      else showToast('ok', 'Repair complete', `Fixed ${plural(summary.filesRebuilt, 'file')}.`);
    });
    const outcome = onPlayOutcome((payload) => handlePlayOutcomeRef.current(payload));
    const exited = onGameExited(({ seconds }: GameExited) => {
      if (!(seconds < 60)) return;
      const preset = seconds < 20 ? 'wont-open' : 'crash';
      showToast(
        'info',
        seconds < 1 ? 'The game closed as soon as it started' : `The game closed after ${plural(seconds, 'second')}`,
        'Did something go wrong? Send us a report so we can fix it.',
        { label: 'Report a problem', run: () => setReport({ at: 'form', preset }) },
      );
    });
    return () => {
      unlistenLater(finished);
      unlistenLater(outcome);
      unlistenLater(exited);
    };
  }, [playGame, showToast]);

  // A game's own errors are announced once per change; a disk that is full offers another folder.
  // An error that a command of the QA tools leads to is told by the panel's own toast, whether
  // its view or the pushed one comes first: one failure, one toast. Only that game's errors wait,
  // and only until the command has answered: another game's errors, and those of the update a
  // switch starts, are told here like any other.
  const watchGames = useCallback(
    (map: GameMap) => {
      for (const [id, seen] of Object.entries(map)) {
        const state = seen.state;
        if (state.kind === 'working') lastJob.current[id] = state.job;
        const previous = lastKind.current[id];
        if (state.kind === 'error' && previous !== undefined && previous !== 'error' && !errorHolds.current.has(id)) {
          if (state.code === 'diskSpace')
            setDialog(
              diskSpaceDialog(stateErrorSentence(state.code, state.message).sentence, () => {
                if (seen.installed) moveGame(id);
                else setInstallWizard(true);
              }),
            );
          else showError('Something went wrong', stateErrorSentence(state.code, state.message));
        }
        lastKind.current[id] = state.kind;
      }
    },
    [moveGame, showError],
  );
  const holdGameErrors = useCallback((id: string) => {
    const holds = errorHolds.current;
    holds.set(id, (holds.get(id) ?? 0) + 1);
    return (answered: GameView | null) => {
      const left = (holds.get(id) ?? 0) - 1;
      if (left > 0) holds.set(id, left);
      else holds.delete(id);
      // What the command answered has been told: the same state pushed later is no news.
      if (answered) lastKind.current[answered.id] = answered.state.kind;
    };
  }, []);
  const { takeGameMaps } = boot;
  useEffect(() => {
    for (const map of takeGameMaps()) watchGames(map);
  }, [games, takeGameMaps, watchGames]);

  // A newer launcher is announced once per version, when the launcher is on screen.
  useEffect(() => {
    if (update.kind !== 'available' || stage.stage !== 'ready') return;
    if (announcedUpdates.current.has(update.version)) return;
    announcedUpdates.current.add(update.version);
    showToast('info', 'Launcher update ready', 'Restart to finish updating. Takes a few seconds.', {
      label: 'Restart',
      run: () => void installLauncher(),
    });
  }, [update, stage.stage, installLauncher, showToast]);

  const accent = game?.content?.accent ?? null;
  useEffect(() => applyAccent(document.documentElement, accent), [accent]);

  // ---- timers ----

  // The clock, the compact layout, Escape, and the offline retry that follows the clock.
  useEffect(() => {
    const clock = setInterval(() => {
      const t = Date.now();
      setNow(t);
      const { offlineRetryAt: due } = latest.current;
      if (due !== null && t >= due) retryOffline();
    }, CLOCK_MS);
    const resize = () => setSmall(window.innerHeight < SMALL_HEIGHT);
    // An open dialog takes Escape for itself (MessageDialog closes on it).
    const escape = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setMenuOpen(false);
    };
    window.addEventListener('resize', resize);
    window.addEventListener('keydown', escape);
    return () => {
      clearInterval(clock);
      window.removeEventListener('resize', resize);
      window.removeEventListener('keydown', escape);
    };
  }, [retryOffline]);

  // Armed in the same commit that shows the state, so the retry is due 12 s after that.
  const stateKind = game?.state.kind ?? null;
  const offline = game ? offlineUntilChecked(game.state) : false;
  useLayoutEffect(() => {
    setOfflineRetryAt(offline ? Date.now() + OFFLINE_RETRY_MS : null);
  }, [stateKind, offline]);

  // Refresh ticks: on focus and when the page becomes visible at most once a minute, and every
  // minute whatever happens.
  useEffect(() => {
    let lastTick = Date.now();
    const tick = (forced: boolean) => {
      const t = Date.now();
      if (!forced && t - lastTick < TICK_SPACING_MS) return;
      lastTick = t;
      setRefreshCount((n) => n + 1);
      const { game: shown, booted } = latest.current;
      // The boot refreshes for itself; a blocked launcher has nothing to check.
      if (booted && shown && shown.state.kind !== 'working' && shown.state.kind !== 'playing')
        api.refreshGame(shown.id).catch(ignore);
    };
    const focus = () => tick(false);
    const visible = () => {
      if (document.visibilityState === 'visible') tick(false);
    };
    const forced = setInterval(() => tick(true), FORCED_TICK_MS);
    window.addEventListener('focus', focus);
    document.addEventListener('visibilitychange', visible);
    return () => {
      clearInterval(forced);
      window.removeEventListener('focus', focus);
      document.removeEventListener('visibilitychange', visible);
    };
  }, []);

  // News and patch notes follow the game, its build, its channel and every refresh tick.
  const buildId = game?.latest?.buildId ?? null;
  const channel = game?.channel ?? null;
  useEffect(() => {
    if (!gameId) return;
    let current = true;
    api
      .getNews(gameId)
      .then((list) => current && setNews(list))
      .catch(ignore);
    api
      .getHistory(gameId)
      .then((doc) => {
        if (!current) return;
        setPatchNotes(doc.entries);
        setPatchNotesError(null);
      })
      .catch((failure) => {
        if (!current || (latest.current.patchNotes?.length ?? 0) > 0) return;
        setPatchNotes([]);
        setPatchNotesError(failureSentence(failure).sentence);
      });
    return () => {
      current = false;
    };
  }, [gameId, buildId, channel, refreshCount]);

  // News the back end read meanwhile (its own checks, a check from the menu bar) shows at once.
  useEffect(() => {
    if (!gameId) return;
    const changed = onNewsChanged(({ gameId: id, news: list }) => {
      if (id === gameId) setNews(list);
    });
    return () => unlistenLater(changed);
  }, [gameId]);

  // Reports: the stored list at once, then the service's answers every 30 minutes.
  const reportUpload = info?.reportUpload ?? false;
  useEffect(() => {
    if (!reportUpload) return;
    let alive = true;
    let polled = false;
    api
      .reportTickets()
      .then((list) => {
        if (alive && !polled) setTickets(list);
      })
      .catch(ignore);
    const poll = () =>
      api
        .refreshTickets(false)
        .then(
          ({ tickets: list, changed }) => {
            if (!alive) return;
            polled = true;
            setTickets(list);
            for (const id of changed) {
              const ticket = list.find((t) => t.id === id);
              if (!ticket) continue;
              showToast('info', `Your report ${id}: ${ticketStatus(ticket).label}`, ticketToastBody(ticket), {
                label: 'Open',
                run: () => setReport({ at: 'ticket', id }),
              });
            }
          },
          // The command's own failure only: what it could not keep is told.
          (failure) => {
            if (alive) showError('Couldn’t keep the news of your reports', failureSentence(failure));
          },
        )
        .catch(ignore);
    void poll();
    const timer = setInterval(poll, TICKETS_MS);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, [reportUpload, showError, showToast]);

  // ---- what the window shows ----

  const ready = stage.stage === 'ready' && info !== null && settings !== null && game !== null;
  const setupDue = ready && (!settings.setupDone || installWizard || folderChooser);
  const onLauncher = ready && !setupDue;
  const firstContent = game?.content ?? info?.games[0]?.content ?? null;

  // While a dialog is open only it acts: the title bar keeps just the window's own buttons and its
  // drag area.
  const reportShown = report !== null && gameId !== null && game !== null;
  const modal = dialog !== null || reportShown;
  // A menu stands above every other layer but holds nothing: what holds the page closes it, from
  // the very drawing in which it opens.
  const menuShown = menuOpen && !modal;
  useEffect(() => {
    if (modal) setMenuOpen(false);
  }, [modal]);

  let screen: ReactNode;
  if (stage.stage === 'blocked') {
    screen = <BlockerScreen reason={stage.reason} content={firstContent} />;
  } else if (!ready) {
    screen = (
      <BootSplash
        stage={stage}
        content={firstContent}
        onRetry={() => void boot.retry()}
      />
    );
  } else if (setupDue && folderChooser && settings.setupDone) {
    screen = (
      <SetupWizard
        key="folder"
        game={game}
        folderOnly
        startAt="folder"
        startWithWindows={settings.startWithWindows}
        onInstall={async () => undefined}
        onChooseFolder={async (folder) => {
          await api.chooseInstallDir(game.id, folder, false);
          setFolderChooser(false);
          showToast('ok', 'Install folder set', `${game.name} will be installed in ${folder}.`);
        }}
        onCancel={() => setFolderChooser(false)}
      />
    );
  } else if (setupDue) {
    screen = (
      <SetupWizard
        key={settings.setupDone ? 'again' : 'first'}
        game={game}
        folderOnly={false}
        startAt={settings.setupDone ? 'folder' : 'welcome'}
        startWithWindows={settings.startWithWindows}
        onInstall={async (folder, startWithWindows) => {
          await api.chooseInstallDir(game.id, folder, true);
          if (settings.setupDone) {
            if (startWithWindows !== settings.startWithWindows) applyPatch({ startWithWindows });
          } else {
            setSettings(await api.completeSetup(startWithWindows));
          }
          setInstallWizard(false);
          setView('home');
        }}
        onChooseFolder={async () => undefined}
        onCancel={settings.setupDone ? () => setInstallWizard(false) : null}
      />
    );
  } else if (view === 'updates') {
    screen = (
      <PatchNotesView game={game} notes={patchNotes} error={patchNotesError} onBack={() => setView('home')} />
    );
  } else if (view === 'settings') {
    screen = (
      <SettingsView
        tab={settingsTab}
        onTab={setSettingsTab}
        onBack={() => setView('home')}
        game={game}
        settings={settings}
        launcherVersion={info.launcherVersion}
        update={update}
        links={game.links ?? {}}
        onPatch={applyPatch}
        onShowInFinder={showInFinder}
        onChooseFolder={chooseFolder}
        onMove={() => moveGame(game.id)}
        onVerify={verify}
        onUninstall={uninstall}
        checkLauncher={boot.checkLauncher}
        installLauncher={installLauncher}
        showToast={showToast}
        onReport={() => openReport()}
      />
    );
  } else {
    const installed = game.installed !== null;
    const busy = game.state.kind === 'working' || game.state.kind === 'paused';
    screen = (
      <>
        <HomeView
          game={game}
          news={news}
          latestNote={patchNotes?.[0] ?? null}
          launching={launching}
          now={now}
          small={small}
          offlineRetryIn={offlineRetryAt === null ? null : Math.max(0, Math.ceil((offlineRetryAt - now) / 1000))}
          menu={{
            open: menuShown,
            toggle: () => setMenuOpen((open) => !open),
            verify,
            showInFinder,
            uninstall,
            chooseFolder,
            report: () => openReport(),
            settings: () => {
              setMenuOpen(false);
              setView('settings');
            },
            settingsDot: update.kind === 'available',
          }}
          onAction={runAction}
          onPause={pauseJob}
          onResume={resumeJob}
          onCancel={cancelJob}
          onPatchNotes={() => setView('updates')}
          offlineTrying={offlineTrying}
          onRetryNow={retryOffline}
          onOpenLink={openLink}
          effects
          reportDot={tickets.some((t) => t.unread)}
          onAnotherWindow={installed && !busy ? openAnotherWindow : null}
        />
        <QaToolsPanel
          game={game}
          launcherVersion={info.launcherVersion}
          showToast={showToast}
          onOpenLink={openLink}
          holdGameErrors={holdGameErrors}
          storedOpen={settings.qaPanelOpen === true}
          storedLater={settings.qaNoticeLater ?? null}
          remember={rememberQa}
        />
      </>
    );
  }

  // What a control opened gives the focus back to it when it closes. A screen keeps its opener
  // while the set-up screen stands over it.
  useFocusReturn(menuShown);
  useFocusReturn(dialog !== null);
  useFocusReturn(reportShown);
  useFocusReturn(view === 'updates');
  useFocusReturn(view === 'settings');
  // The boot's screens and the first set-up hand over to the home's main button.
  useFocusReturn(setupDue, MAIN_BUTTON);
  useFocusReturn(!ready && stage.stage !== 'blocked', MAIN_BUTTON);

  return (
    <div className={modal ? 'ov-app ov-modal' : 'ov-app'}>
      <TitleBar
        badge={onLauncher ? jobBadge(game) : null}
        onJobPill={() => setView('home')}
        settingsShown={view === 'settings'}
        updateAvailable={update.kind === 'available'}
        onSettings={
          onLauncher
            ? () => {
                setMenuOpen(false);
                setView((v) => (v === 'settings' ? 'home' : 'settings'));
              }
            : null
        }
      />
      {screen}
      {menuShown && <div className="ov-scrim-click" onClick={() => setMenuOpen(false)} />}
      {reportShown && (
        <ReportDialog
          gameId={gameId}
          openAt={report}
          reportUpload={reportUpload}
          discord={game.links?.discord ?? null}
          tickets={tickets}
          onTickets={setTickets}
          onClose={() => setReport(null)}
          active={dialog === null}
        />
      )}
      {/* Drawn over the report dialog: an outcome that asks for a decision can arrive while it is open. */}
      {dialog && (
        <MessageDialog
          dialog={(dialog.follow && game && dialog.follow(game)) || dialog}
          now={now}
          onClose={() => setDialog(null)}
        />
      )}
      <Confetti bursts={confetti} />
      <ToastStack toasts={toasts} onDismiss={dismissToast} />
    </div>
  );
}
