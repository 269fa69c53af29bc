// The home screen's QA tools: a tab on the right edge, a notice when a newer QA build is out, and
// the side panel that switches the game's channel, lists a QA channel's builds with their notes
// and download sizes, pins one, checks for new builds and copies build information for bug
// reports. What is shown follows the game's view; the panel's own choices (open, "Later") are
// kept by the back end with the settings, so they outlast a restart.
import { type ReactNode, useCallback, useEffect, useRef, useState } from 'react';
import type { GameView, QaBuild, QaChoices } from '../../types';
import { api } from '../api';
import { copyText } from '../clipboard';
import { CopyDetails } from '../dialogs/CopyDetails';
import type { Toast, ToastTone } from '../dialogs/dialogs';
import { failureSentence, type ShownError } from '../errorSentence';
import { actsIf, useFocusHandover, useFocusReturn } from '../focus';
import { Icon, icons } from '../icons';
import { DotLine } from './DotLine';
import { MarkdownView } from './MarkdownView';
import {
  blockedReason,
  buildInfoText,
  buildName,
  channelLabel,
  type Estimate,
  estimateLine,
  formatBuildTime,
  formatCheckTime,
  installedName,
  isQaChannel,
  newerBuild,
  QA_CHANNELS,
  refName,
  showsTabDot,
  stateLine,
  unreachedReason,
} from './qa';
import './qa.css';

export interface QaToolsPanelProps {
  game: GameView;
  launcherVersion: string;
  showToast: (tone: ToastTone, title: string, body?: string, action?: Toast['action'], details?: string) => void;
  onOpenLink: (url: string | null | undefined) => void;
  // The panel tells the user itself what its switches and checks led to: the root leaves that
  // game's errors to it from here until the returned function is given the answered view (null
  // when the command failed).
  holdGameErrors: (gameId: string) => (answered: GameView | null) => void;
  // The choices as last kept, and how to keep a change of them.
  storedOpen: boolean;
  storedLater: string | null;
  remember: (choices: QaChoices) => void;
}

const PANEL_ID = 'ov-qa-panel';
const ignore = () => undefined;


/** A part of the panel that may go while it holds the focus; the focus then goes to `via`. */
function HandsOver({ via, className, children }: { via: string; className?: string; children: ReactNode }) {
  const box = useRef<HTMLDivElement>(null);
  useFocusHandover(box);
  return (
    <div ref={box} className={className} data-focus-via={via}>
      {children}
    </div>
  );
}

export function QaToolsPanel({
  game,
  launcherVersion,
  showToast,
  onOpenLink,
  holdGameErrors,
  storedOpen,
  storedLater,
  remember,
}: QaToolsPanelProps) {
  const [open, setOpen] = useState(storedOpen);
  const [laterId, setLaterId] = useState(storedLater);
  const [builds, setBuilds] = useState<QaBuild[] | null>(null);
  // Why the list could not be loaded, while no list has been.
  const [listFailure, setListFailure] = useState<ShownError | null>(null);
  const [expanded, setExpanded] = useState<string | null>(null);
  const [estimates, setEstimates] = useState<Record<string, Estimate>>({});
  const [busy, setBusy] = useState(false);
  const [checking, setChecking] = useState(false);
  const [lastCheck, setLastCheck] = useState<number | null>(null);
  const [reload, setReload] = useState(0);

  // Async work reads the newest game and estimates through these.
  const gameNow = useRef(game);
  gameNow.current = game;
  const estimatesNow = useRef(estimates);
  estimatesNow.current = estimates;
  // Estimates belong to one installed build on one channel; answers asked for before a change of
  // either are dropped.
  const estimateEra = useRef(0);

  const onQa = isQaChannel(game.channel);
  const newer = newerBuild(game);
  const blocked = blockedReason(game);
  const installedId = game.installed?.buildId ?? null;

  // Only a change is kept: showing the home screen again writes nothing.
  useEffect(() => {
    if (open !== storedOpen) remember({ qaPanelOpen: open });
  }, [open, storedOpen, remember]);
  useFocusReturn(open);

  useEffect(() => {
    const root = document.documentElement;
    if (open) root.setAttribute('data-qa-panel', 'open');
    else root.removeAttribute('data-qa-panel');
    return () => root.removeAttribute('data-qa-panel');
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const escape = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setOpen(false);
    };
    window.addEventListener('keydown', escape);
    return () => window.removeEventListener('keydown', escape);
  }, [open]);

  useEffect(() => {
    estimateEra.current += 1;
    setEstimates({});
  }, [installedId, game.channel]);

  // The build list: asked for again whenever anything it depends on changes; an answer to an
  // older question is dropped, and the old list stays until the new one arrives. A failure says
  // nothing of what the channel offers: the last list stays, and without one the failure shows.
  const latestId = game.latest?.buildId ?? null;
  const newerId = game.qaNewer?.buildId ?? null;
  useEffect(() => {
    if (!open || !onQa) return;
    let current = true;
    api.qaBuilds(game.id).then(
      (list) => {
        if (!current) return;
        setBuilds(Array.isArray(list) ? list : []);
        setListFailure(null);
      },
      (failure) => current && setListFailure(failureSentence(failure)),
    );
    return () => {
      current = false;
    };
  }, [open, onQa, game.id, game.pinnedBuild, latestId, installedId, newerId, reload]);

  const askEstimate = useCallback((buildId: string) => {
    const held = estimatesNow.current[buildId];
    if (held !== undefined && held !== 'error') return;
    const era = estimateEra.current;
    const put = (value: Estimate) => {
      if (estimateEra.current === era) setEstimates((map) => ({ ...map, [buildId]: value }));
    };
    estimatesNow.current = { ...estimatesNow.current, [buildId]: 'loading' };
    put('loading');
    api.qaSwitchEstimate(gameNow.current.id, buildId).then(
      (answer) => put(answer && typeof answer === 'object' ? answer : 'error'),
      () => put('error'),
    );
  }, []);

  // An open row always has its estimate asked for, however it came to be open and whatever
  // emptied the estimates since (another installed build, another channel).
  useEffect(() => {
    if (expanded !== null && estimates[expanded] === undefined) askEstimate(expanded);
  }, [expanded, estimates, askEstimate]);

  const toggleRow = (buildId: string) => {
    if (expanded === buildId) return setExpanded(null);
    setExpanded(buildId);
    askEstimate(buildId);
  };

  // Runs one of the panel's switches or checks, whose outcome the panel tells itself, so the root
  // holds back that game's error toast meanwhile. The hold ends with the answer: an update that a
  // switch then starts is told once either way, a refusal by the switch's failure toast (the back
  // end leaves the game's state as it was), a failure once under way by the root, as the game's
  // error.
  const failed = (title: string, failure: unknown) => {
    const { sentence, details } = failureSentence(failure);
    showToast('err', title, sentence, undefined, details ?? undefined);
  };

  const answered = async (command: (gameId: string) => Promise<GameView>): Promise<GameView> => {
    const id = gameNow.current.id;
    const release = holdGameErrors(id);
    let view: GameView | null = null;
    try {
      view = await command(id);
      return view;
    } finally {
      release(view);
    }
  };

  // After a pin or a channel switch: update at once when the game is installed and behind,
  // otherwise say where it stands. A switch the back end made stands even when the game cannot be
  // played there yet (a server out of reach): the toast says so. One it refused fails instead.
  const afterSwitch = async (view: GameView, label: string) => {
    const unreached = unreachedReason(view);
    if (unreached !== null) {
      showToast(
        'info',
        `Switched to ${label}`,
        view.state.kind === 'offline'
          ? 'The game can’t be played on it until the download server can be reached. The launcher keeps trying.'
          : `The game can’t be played on it yet: ${unreached}`,
      );
    } else if (view.installed && view.state.kind === 'updateAvailable') {
      await api.startUpdate(view.id);
      showToast('ok', `Switching to ${label}`, 'Only what differs is downloaded. Play when it’s done.');
    } else if (view.installed) {
      showToast('ok', `${label} is ready`, 'It’s already installed.');
    } else {
      showToast('info', `Picked ${label}`, 'Install the game from the home screen to play it.');
    }
  };

  const pickBuild = async (buildId: string, label: string) => {
    setBusy(true);
    try {
      const view = await answered((id) => api.setPinnedBuild(id, buildId));
      await afterSwitch(view, label);
    } catch (failure) {
      failed('Couldn’t switch', failure);
    } finally {
      setBusy(false);
    }
  };

  const switchChannel = async (name: string) => {
    setBusy(true);
    setExpanded(null);
    try {
      const view = await answered((id) => api.setChannel(id, name === 'live' ? null : name));
      await afterSwitch(view, name === 'live' ? 'the live build' : `the ${channelLabel(name)} build`);
    } catch (failure) {
      failed('Couldn’t switch', failure);
    } finally {
      setBusy(false);
    }
  };

  // A check the back end could not make (the server out of reach, an error) is a failed check,
  // even though the command answered.
  const checkNow = async () => {
    setChecking(true);
    try {
      const view = await answered((id) => api.refreshGame(id));
      const unreached = unreachedReason(view);
      if (unreached !== null) return showToast('err', 'Couldn’t check', unreached);
      setLastCheck(Date.now());
      setReload((n) => n + 1);
      if (view.qaNewer)
        showToast('info', 'New QA build', `${refName(view.qaNewer)} is up. Switch to it here when you’re ready.`);
      else if (view.channel !== 'live') showToast('ok', 'No new QA build', 'You have the newest QA build list.');
      else showToast('ok', 'Checked', 'Nothing new on Live.');
    } catch (failure) {
      failed('Couldn’t check', failure);
    } finally {
      setChecking(false);
    }
  };

  const copyBuildInfo = () => {
    const text = buildInfoText(game, builds, launcherVersion, new Date());
    copyText(text).then(
      () => showToast('ok', 'Build info copied', 'Paste it into your bug report.'),
      () => showToast('err', 'Couldn’t copy', text),
    );
  };

  const later = () => {
    if (!newer) return;
    setLaterId(newer.buildId);
    remember({ qaNoticeLater: newer.buildId });
  };

  const seeNotes = (buildId: string) => {
    setOpen(true);
    setExpanded(buildId);
    askEstimate(buildId);
  };

  const name = installedName(game, builds);
  const stateText = stateLine(game);
  const noticeShown = newer !== null && !open && laterId !== newer.buildId;
  // The home makes room for the notice where the window is too short for both.
  useEffect(() => {
    const root = document.documentElement;
    if (noticeShown) root.setAttribute('data-qa-notice', 'shown');
    else root.removeAttribute('data-qa-notice');
    return () => root.removeAttribute('data-qa-notice');
  }, [noticeShown]);
  // A switch in progress is the back end's: it holds the buttons after a reload too.
  const switchBlocked = busy || blocked !== null || game.switching !== null;
  const tabTitle = open ? 'Hide QA tools (Esc)' : newer ? `New QA build: ${refName(newer)}` : 'QA tools';
  const noticeBuild = game.latest?.title || game.installed?.version || 'its build';

  return (
    <>
      <button
        className={`ov-qa-tab${open ? ' on' : ''}${newer ? ' has-new' : ''}`}
        data-focus-key="qa-tab"
        title={tabTitle}
        aria-controls={PANEL_ID}
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        {showsTabDot(game) && <span className="ov-qa-tab-dot" />}
        <span className="ov-qa-tab-label">QA</span>
      </button>

      {noticeShown && (
        <HandsOver via="qa-tab" className="ov-qa-notice-anchor">
        <div className="ov-qa-notice" role="status" aria-live="polite">
          <div className="ov-qa-notice-kicker">
            <Icon d={icons.download} size={14} stroke={2.4} />
            New QA build
          </div>
          <div className="ov-qa-notice-title">{refName(newer)}</div>
          <DotLine className="ov-qa-notice-meta" pieces={[newer.version, formatBuildTime(newer.releasedAt)]} />
          <div className="ov-qa-notice-body">
            This Mac stays on {noticeBuild} until you switch. Only what changed is downloaded.
          </div>
          <div className="ov-qa-notice-actions">
            <button
              className="ov-btn accent"
              {...actsIf(!switchBlocked, () => void pickBuild(newer.buildId, refName(newer)))}
            >
              Switch now
            </button>
            <button className="ov-btn" data-focus-key="qa-see-notes" onClick={() => seeNotes(newer.buildId)}>
              See notes
            </button>
            <button className="ov-btn" onClick={later}>
              Later
            </button>
          </div>
          {blocked && <div className="ov-qa-why">{blocked}</div>}
        </div>
        </HandsOver>
      )}

      {open && (
        <aside id={PANEL_ID} className="ov-qa-panel" aria-label="QA tools">
          <div className="ov-qa-head">
            <div className="ov-qa-text">
              <b>QA tools</b>
              {lastCheck !== null && <span>checked {formatCheckTime(lastCheck)}</span>}
            </div>
            <button
              className="ov-btn ov-qa-check"
              title="Look for new builds now (the launcher also checks every few minutes)"
              {...actsIf(!checking, () => void checkNow())}
            >
              <Icon d={checking ? icons.spin : icons.retry} size={14} className={checking ? 'ov-spin' : undefined} />
              {checking ? 'Checking…' : 'Check now'}
            </button>
            <button className="ov-iconbtn" aria-label="Close QA tools" onClick={() => setOpen(false)}>
              <Icon d={icons.x} size={16} />
            </button>
          </div>

          <section className="ov-qa-card">
            <div className="ov-qa-label">On this Mac</div>
            <div className="ov-qa-now">
              <span className={`ov-qa-chan ${game.channel === 'live' ? 'live' : 'qa'}`}>
                {channelLabel(game.channel).toUpperCase()}
              </span>
              <div className="ov-qa-text">
                <b>{name || game.installed?.version || 'Nothing installed'}</b>
                {name && <span>{game.installed?.version}</span>}
              </div>
            </div>
            {stateText && <div className="ov-qa-state">{stateText}</div>}
            {newer && (
              <div className="ov-qa-newer">
                <div className="ov-qa-text">
                  <b>New QA build: {refName(newer)}</b>
                  <DotLine pieces={[newer.version, formatBuildTime(newer.releasedAt)]} />
                </div>
                <button
                  className="ov-btn accent"
                  {...actsIf(!switchBlocked, () => void pickBuild(newer.buildId, refName(newer)))}
                >
                  Switch
                </button>
              </div>
            )}
            <div className="ov-qa-tools">
              <button className="ov-btn" title="For bug reports" onClick={copyBuildInfo}>
                <Icon d={icons.copy} size={14} />
                Copy build info
              </button>
              {game.links?.qaBoard && (
                <button
                  className="ov-btn"
                  title="The QA checklist for each build (office network)"
                  onClick={() => onOpenLink(game.links.qaBoard)}
                >
                  <Icon d={icons.external} size={14} />
                  QA board
                </button>
              )}
              <button
                className="ov-btn"
                title="Logs to attach to a bug report"
                onClick={() => void api.openLogsFolder().catch(ignore)}
              >
                <Icon d={icons.folder} size={14} />
                Logs
              </button>
            </div>
          </section>

          <section className="ov-qa-card">
            <div className="ov-qa-label">Build</div>
            <div className="ov-seg small">
              {['live', ...QA_CHANNELS].map((channel) => (
                <button
                  key={channel}
                  className={channel === game.channel ? 'on' : undefined}
                  {...actsIf(!switchBlocked, () => {
                    if (channel !== game.channel) void switchChannel(channel);
                  })}
                >
                  {channelLabel(channel)}
                </button>
              ))}
            </div>
            {game.switching !== null && (
              <div className="ov-qa-switching" role="status">
                <span>Checking the {channelLabel(game.switching)} channel…</span>
                <button className="ov-btn" onClick={() => void api.cancelChannelSwitch(game.id).catch(ignore)}>
                  Cancel
                </button>
              </div>
            )}
            {game.channel === 'live' && game.switching === null && (
              <div className="ov-qa-empty">The build players get. Pick QA to test the newest builds.</div>
            )}
            {blocked && <div className="ov-qa-why">{blocked}</div>}
          </section>

          {onQa && (
            <section className="ov-qa-card grow">
              <div className="ov-qa-label">QA builds · click one for its notes</div>
              {builds === null && listFailure !== null ? (
                <div className="ov-qa-empty">
                  Couldn’t load the QA builds.
                  <div className="ov-qa-why">{listFailure.sentence}</div>
                  {listFailure.details && <CopyDetails details={listFailure.details} />}
                </div>
              ) : builds === null ? (
                <div className="ov-qa-empty">Loading the QA builds…</div>
              ) : builds.length === 0 ? (
                <div className="ov-qa-empty">No QA builds to pick yet.</div>
              ) : (
                <div className="ov-qa-list">
                  {builds.map((build) => (
                    <BuildRow
                      key={build.buildId}
                      build={build}
                      chosen={build.buildId === game.pinnedBuild}
                      installed={build.buildId === installedId}
                      open={build.buildId === expanded}
                      estimate={estimates[build.buildId]}
                      blocked={blocked}
                      disabled={switchBlocked}
                      onToggle={() => toggleRow(build.buildId)}
                      onPick={() => void pickBuild(build.buildId, buildName(build))}
                    />
                  ))}
                </div>
              )}
            </section>
          )}
        </aside>
      )}
    </>
  );
}

interface BuildRowProps {
  build: QaBuild;
  chosen: boolean;
  // What is on disk now, from the game's view: a list kept from an earlier check may say otherwise.
  installed: boolean;
  open: boolean;
  estimate: Estimate | undefined;
  blocked: string | null;
  disabled: boolean;
  onToggle: () => void;
  onPick: () => void;
}

function BuildRow({ build, chosen, installed, open, estimate, blocked, disabled, onToggle, onPick }: BuildRowProps) {
  return (
    <div className={`ov-qa-row${chosen ? ' chosen' : ''}${open ? ' open' : ''}`} data-build={build.buildId}>
      <button
        className="ov-qa-row-head"
        data-focus-key={`qa-row-${build.buildId}`}
        aria-expanded={open}
        onClick={onToggle}
      >
        <span className="ov-qa-dot" />
        <span className="ov-qa-text">
          <b>{buildName(build)}</b>
          <DotLine pieces={[build.version, formatBuildTime(build.date)]} />
        </span>
        <span className="ov-qa-tags">
          {build.newest && <span className={chosen ? undefined : 'new'}>Newest</span>}
          {installed && <span className="ok">Installed</span>}
        </span>
        <Icon d={icons.chevronDown} size={16} className="ov-qa-chevron" />
      </button>
      {open && (
        <div className="ov-qa-row-body">
          <div className="ov-qa-size">{estimateLine({ installed }, estimate)}</div>
          {chosen && installed ? (
            <div className="ov-qa-here">
              <Icon d={icons.check} size={15} stroke={2.4} />
              This Mac is on it
            </div>
          ) : (
            <HandsOver via={`qa-row-${build.buildId}`} className="ov-qa-actions">
              <button className="ov-btn accent" {...actsIf(!disabled, onPick)}>
                {chosen ? 'Download it now' : 'Switch to this build'}
              </button>
              {blocked && <span className="ov-qa-why">{blocked}</span>}
            </HandsOver>
          )}
          {build.markdown.trim() ? (
            <MarkdownView source={build.markdown} className="ov-qa-notes" />
          ) : (
            <div className="ov-qa-empty">No notes for this build yet.</div>
          )}
        </div>
      )}
    </div>
  );
}
