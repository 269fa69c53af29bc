// The main page's boot: learns everything from the back end, keeps the launcher itself current and
// owns the boot stage, the launcher-update state, the bootstrap information, the settings and the
// game views, which it hands to the page root.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { BootstrapInfo, GameView, Settings } from '../../types';
import { api, onGameChanged, onLauncherUpdateProgress, unlistenLater } from '../api';
import { failureSentence } from '../errorSentence';
import { errorText } from '../errorText';
import { setPlatform } from '../platform';

export type BootStage =
  | { stage: 'checking' }
  | { stage: 'selfUpdate'; percent: number }
  | { stage: 'restarting' }
  | { stage: 'offline' }
  | { stage: 'failed'; message: string; details: string | null }
  | { stage: 'blocked'; reason: 'translocated' | 'intel' }
  | { stage: 'settingsUnread'; details: string }
  | { stage: 'ready' };

export type LauncherUpdateState =
  | { kind: 'idle' }
  | { kind: 'checking' }
  | { kind: 'upToDate'; checkedAt: number }
  | { kind: 'available'; version: string; notes: string }
  | { kind: 'installing'; percent: number }
  | { kind: 'error' };

/** How an installation ended: the launcher restarts, it failed, or there was nothing to install. */
export type InstallResult = 'restarting' | 'failed' | 'upToDate';

const ART_WAIT_MS = 3000;
const UPDATE_CHECK_MS = 1_800_000;

function failedStage(failure: unknown): BootStage {
  const { sentence, details } = failureSentence(failure);
  return { stage: 'failed', message: sentence, details };
}

export type GameMap = Record<string, GameView>;

/**
 * The map with `view` in it, unless the map holds a view of that game begun later: answers and
 * pushed views can arrive in any order, and the newest one says how the game is now.
 */
export function withView(map: GameMap, view: GameView): GameMap {
  const held = map[view.id];
  if (held && held.seq > view.seq) return map;
  return { ...map, [view.id]: view };
}

const withViews = (map: GameMap, views: GameView[]): GameMap => views.reduce(withView, map);

/** Loads the game's pictures so that the launcher appears with them; never waits over 3 s. */
function waitForArt(view: GameView): Promise<void> {
  const c = view.content;
  const urls = [c?.keyArt, c?.logo, c?.setupArt].filter((u): u is string => !!u);
  if (urls.length === 0) return Promise.resolve();
  const loads = urls.map((url) => {
    const image = new Image();
    image.src = url;
    return image.decode().catch(() => undefined);
  });
  return Promise.race([
    Promise.all(loads).then(() => undefined),
    new Promise<void>((resolve) => setTimeout(resolve, ART_WAIT_MS)),
  ]);
}

export function useBoot() {
  const [stage, setStage] = useState<BootStage>({ stage: 'checking' });
  const [info, setInfo] = useState<BootstrapInfo | null>(null);
  const [games, setGames] = useState<GameMap>({});
  // Every state of the map in order, kept until the root has looked at it: several events can
  // reach the page before it renders again, and each change of a game counts.
  const gamesNow = useRef<GameMap>({});
  const unseenMaps = useRef<GameMap[]>([]);
  const changeGames = useCallback((change: (map: GameMap) => GameMap) => {
    const map = change(gamesNow.current);
    if (map === gamesNow.current) return;
    gamesNow.current = map;
    unseenMaps.current.push(map);
    setGames(map);
  }, []);
  const takeGameMaps = useCallback(() => unseenMaps.current.splice(0), []);
  const [settings, setSettings] = useState<Settings | null>(null);
  const [update, setUpdate] = useState<LauncherUpdateState>({ kind: 'idle' });
  const installing = useRef(false);
  const mounted = useRef(true);

  const checkLauncher = useCallback(async () => {
    setUpdate({ kind: 'checking' });
    try {
      const found = await api.launcherCheckUpdate();
      if (found) setUpdate({ kind: 'available', version: found.version, notes: found.notes });
      else setUpdate({ kind: 'upToDate', checkedAt: Date.now() });
      return found ?? null;
    } catch {
      setUpdate({ kind: 'error' });
      return null;
    }
  }, []);

  const installLauncher = useCallback(async (): Promise<InstallResult> => {
    installing.current = true;
    setUpdate({ kind: 'installing', percent: 0 });
    setStage({ stage: 'selfUpdate', percent: 0 });
    try {
      const answer = await api.launcherInstallUpdate();
      if (answer === null) {
        // The feed no longer offers an update: nothing was installed and nothing restarts.
        installing.current = false;
        setUpdate({ kind: 'upToDate', checkedAt: Date.now() });
        setStage({ stage: 'ready' });
        return 'upToDate';
      }
      setStage({ stage: 'restarting' });
      return 'restarting';
    } catch (failure) {
      installing.current = false;
      console.warn('launcher update failed:', errorText(failure));
      setUpdate({ kind: 'error' });
      setStage({ stage: 'ready' });
      return 'failed';
    }
  }, []);

  const runBoot = useCallback(async () => {
    setStage({ stage: 'checking' });
    let boot: BootstrapInfo;
    try {
      boot = await api.bootstrap();
    } catch (failure) {
      setStage(failedStage(failure));
      return;
    }
    setPlatform(boot.platform);
    if (boot.blocker) {
      setInfo(boot);
      setSettings(boot.settings);
      changeGames((map) => withViews(map, boot.games));
      setStage({ stage: 'blocked', reason: boot.blocker });
      return;
    }
    // The defaults stand in for settings that could not be read: nothing may start from them (a
    // wizard, a refresh that stores its floor), so the boot stops until the file can be read.
    if (boot.settingsError) {
      setStage({ stage: 'settingsUnread', details: boot.settingsError });
      return;
    }
    try {
      const found = await api.launcherCheckUpdate();
      if (found) {
        const result = await installLauncher();
        if (result === 'restarting') return;
        setStage({ stage: 'checking' });
      } else {
        setUpdate({ kind: 'upToDate', checkedAt: Date.now() });
      }
    } catch (failure) {
      console.warn('launcher update check skipped:', errorText(failure));
      setUpdate({ kind: 'error' });
    }
    try {
      setInfo(boot);
      setSettings(boot.settings);
      changeGames((map) => withViews(map, boot.games));
      const [first, ...others] = boot.games;
      for (const other of others) api.refreshGame(other.id).catch(() => undefined);
      if (!first) throw 'No game is configured.';
      const view = await api.refreshGame(first.id);
      changeGames((map) => withView(map, view));
      await waitForArt(view);
      if (!mounted.current) return;
      // An installed game plays offline: the launcher opens on it, its banner retrying, and only
      // a launcher with nothing to play stops at the offline screen.
      if (view.state.kind === 'offline' && !(boot.settings.setupDone && view.installed !== null))
        setStage({ stage: 'offline' });
      else setStage({ stage: 'ready' });
    } catch (failure) {
      setStage(failedStage(failure));
    }
  }, [installLauncher, changeGames]);

  useEffect(() => {
    mounted.current = true;
    const changed = onGameChanged((view) => changeGames((map) => withView(map, view)));
    const progress = onLauncherUpdateProgress(({ downloaded, total }) => {
      const percent = total ? (downloaded / total) * 100 : 0;
      setStage((s) => (s.stage === 'selfUpdate' ? { stage: 'selfUpdate', percent } : s));
      setUpdate((u) => (u.kind === 'installing' ? { kind: 'installing', percent } : u));
    });
    void runBoot();
    const timer = setInterval(() => {
      if (installing.current) return;
      api
        .launcherCheckUpdate()
        .then((found) => {
          if (found) setUpdate({ kind: 'available', version: found.version, notes: found.notes });
        })
        .catch(() => undefined);
    }, UPDATE_CHECK_MS);
    return () => {
      mounted.current = false;
      clearInterval(timer);
      unlistenLater(changed);
      unlistenLater(progress);
    };
  }, [runBoot, changeGames]);

  const retry = useCallback(async () => {
    if (stage.stage === 'settingsUnread') {
      try {
        await api.readSettingsAgain();
      } catch (failure) {
        setStage({ stage: 'settingsUnread', details: errorText(failure) });
        return;
      }
    }
    await runBoot();
  }, [stage.stage, runBoot]);

  return {
    stage,
    info,
    games,
    takeGameMaps,
    settings,
    setSettings,
    update,
    retry,
    checkLauncher,
    installLauncher,
  };
}

export type Boot = ReturnType<typeof useBoot>;
