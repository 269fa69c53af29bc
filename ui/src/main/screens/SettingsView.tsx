// The settings screen: General, Downloads, Game and About. It keeps no settings of its own: every
// control draws from the settings the back end last answered, and a change is one patch of one
// key that the root sends.
import { type ReactNode, useEffect, useRef, useState } from 'react';
import { formatSize, formatTime } from '../../rail';
import type { GameView, LauncherUpdate, Settings, SettingsPatch } from '../../types';
import { api } from '../api';
import type { InstallResult, LauncherUpdateState } from '../boot/useBoot';
import { copyText } from '../clipboard';
import type { ToastTone } from '../dialogs/dialogs';
import { actsIf } from '../focus';
import { Icon, icons } from '../icons';
import { openLink } from '../openLink';
import {
  fewerConnections,
  languageLabel,
  languages,
  limitText,
  lowerLimit,
  moreConnections,
  raiseLimit,
  shownLanguage,
  toggleLimit,
} from './settings';
import './settings.css';

export interface SettingsViewProps {
  tab: string;
  onTab: (tab: string) => void;
  onBack: () => void;
  game: GameView;
  settings: Settings;
  launcherVersion: string;
  update: LauncherUpdateState;
  links: Record<string, string>;
  onPatch: (patch: SettingsPatch) => void;
  onShowInFinder: () => void;
  onChooseFolder: () => void;
  // Moves the installed game to a folder the user picks.
  onMove: () => void;
  onVerify: () => void;
  onUninstall: () => void;
  checkLauncher: () => Promise<LauncherUpdate | null>;
  installLauncher: () => Promise<InstallResult>;
  showToast: (tone: ToastTone, title: string, body?: string) => void;
  onReport: () => void;
}

const TABS = [
  { id: 'general', label: 'General' },
  { id: 'downloads', label: 'Downloads' },
  { id: 'game', label: 'Game' },
  { id: 'about', label: 'About' },
] as const;

const GREY = '#9A90A6';
const SKY = '#7CC6FF';
const CORAL = '#FF7B6E';

export function SettingsView(props: SettingsViewProps) {
  const { tab, onTab, onBack, update } = props;
  const updateReady = update.kind === 'available';
  return (
    <main className="ov-main ov-settings">
      <nav className="ov-settings-nav">
        <button className="ov-back" onClick={onBack}>
          <Icon d={icons.chevronLeft} size={16} />
          Back
        </button>
        <h1>Settings</h1>
        <div role="tablist" aria-orientation="vertical" className="ov-tabs">
          {TABS.map(({ id, label }) => (
            <button
              key={id}
              role="tab"
              aria-selected={tab === id}
              className={tab === id ? 'ov-tab on' : 'ov-tab'}
              onClick={() => onTab(id)}
            >
              {label}
              {id === 'about' && updateReady && <span className="ov-tab-dot" />}
            </button>
          ))}
        </div>
      </nav>
      <div className="ov-settings-body" role="tabpanel">
        <div className="ov-settings-content">
          {tab === 'downloads' ? (
            <DownloadsTab {...props} />
          ) : tab === 'game' ? (
            <GameTab {...props} />
          ) : tab === 'about' ? (
            <AboutTab {...props} />
          ) : (
            <GeneralTab {...props} />
          )}
        </div>
      </div>
    </main>
  );
}

interface SettingRowProps {
  title: string;
  hint?: string;
  last?: boolean;
  children?: ReactNode;
  // Lines under the title: a value (code) and its note (span).
  detail?: ReactNode;
}

function SettingRow({ title, hint, last, children, detail }: SettingRowProps) {
  return (
    <div className={last ? 'ov-row last' : 'ov-row'}>
      <div className="ov-row-text">
        <b>{title}</b>
        {hint && <span>{hint}</span>}
        {detail}
      </div>
      {children}
    </div>
  );
}

function Switch({ on, label, onToggle }: { on: boolean; label: string; onToggle: () => void }) {
  return (
    <button
      role="switch"
      aria-checked={on}
      aria-label={label}
      className={on ? 'ov-switch on' : 'ov-switch'}
      onClick={onToggle}
    />
  );
}

function Choices<T>({ options, value, onPick }: { options: [T, string][]; value: T; onPick: (v: T) => void }) {
  return (
    <div className="ov-seg small">
      {options.map(([option, label]) => (
        <button key={label} className={option === value ? 'on' : undefined} onClick={() => onPick(option)}>
          {label}
        </button>
      ))}
    </div>
  );
}

function GeneralTab({ settings, onPatch }: SettingsViewProps) {
  const [listOpen, setListOpen] = useState(false);
  const drawn = shownLanguage(settings.language);
  const dropdown = useRef<HTMLDivElement>(null);
  const opener = useRef<HTMLButtonElement>(null);
  // Escape closes the open list, and only the list; a focus that was in it goes back to its button.
  useEffect(() => {
    if (!listOpen) return;
    const escape = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      if (dropdown.current?.contains(document.activeElement)) opener.current?.focus();
      setListOpen(false);
    };
    // Heard after a dialog over the screen has taken its Escape.
    window.addEventListener('keydown', escape);
    return () => window.removeEventListener('keydown', escape);
  }, [listOpen]);
  return (
    <>
      <h2>General</h2>
      <SettingRow title="Language" hint="More languages are on the way.">
        <div className="ov-dropdown" ref={dropdown}>
          <button ref={opener} aria-haspopup="listbox" aria-expanded={listOpen} onClick={() => setListOpen((o) => !o)}>
            <span>{languageLabel(settings.language)}</span>
            <Icon d={icons.chevronDown} size={16} stroke={2.2} color={GREY} />
          </button>
          {listOpen && (
            <div role="listbox" className="ov-listbox">
              {languages.map((l) => (
                <button
                  key={l.id}
                  role="option"
                  aria-selected={l.id === settings.language}
                  className={[l.id === drawn && 'sel', l.soon && 'soon'].filter(Boolean).join(' ') || undefined}
                  onClick={() => {
                    if (l.soon) return;
                    onPatch({ language: l.id });
                    setListOpen(false);
                  }}
                >
                  <span>{l.label}</span>
                  <small>{l.soon ? 'Soon' : ''}</small>
                </button>
              ))}
            </div>
          )}
        </div>
      </SettingRow>
      <SettingRow title="Open at login" hint="Opens quietly in the menu bar so updates are ready when you are.">
        <Switch
          on={settings.startWithWindows}
          label="Open at login"
          onToggle={() => onPatch({ startWithWindows: !settings.startWithWindows })}
        />
      </SettingRow>
      <SettingRow title="When the game starts">
        <Choices<Settings['onGameStart']>
          options={[
            ['tray', 'Hide to menu bar'],
            ['close', 'Close launcher'],
            ['keep', 'Keep open'],
          ]}
          value={settings.onGameStart}
          onPick={(onGameStart) => onPatch({ onGameStart })}
        />
      </SettingRow>
      <SettingRow title="Close button" hint="What the red button in the corner does." last>
        <Choices
          options={[
            [true, 'Keep in menu bar'],
            [false, 'Quit'],
          ]}
          value={settings.closeToTray}
          onPick={(closeToTray) => onPatch({ closeToTray })}
        />
      </SettingRow>
    </>
  );
}

function Stepper(props: { value: string; lower: [string, () => void]; raise: [string, () => void]; wide?: boolean }) {
  const [lowerLabel, lower] = props.lower;
  const [raiseLabel, raise] = props.raise;
  return (
    <div className="ov-stepper">
      <button aria-label={lowerLabel} onClick={lower}>
        −
      </button>
      <span className={props.wide ? undefined : 'narrow'}>{props.value}</span>
      <button aria-label={raiseLabel} onClick={raise}>
        +
      </button>
    </div>
  );
}

function DownloadsTab({ settings, onPatch }: SettingsViewProps) {
  const [advanced, setAdvanced] = useState(false);
  const kbps = settings.downloadLimitKbps;
  const limitOn = kbps > 0;
  const connections = settings.connections;
  return (
    <>
      <h2>Downloads</h2>
      <SettingRow title="Limit download speed" hint="Leave room for video calls or other people on your Wi-Fi.">
        <div className="ov-row-controls">
          {limitOn && (
            <Stepper
              wide
              value={limitText(kbps)}
              lower={['Lower', () => onPatch(lowerLimit(kbps))]}
              raise={['Raise', () => onPatch(raiseLimit(kbps))]}
            />
          )}
          <Switch on={limitOn} label="Limit download speed" onToggle={() => onPatch(toggleLimit(kbps))} />
        </div>
      </SettingRow>
      <div className="ov-row-link">
        <button className="ov-link" onClick={() => setAdvanced((a) => !a)}>
          {advanced ? 'Hide advanced' : 'Show advanced'}
        </button>
      </div>
      {advanced && (
        <SettingRow
          title="Simultaneous connections"
          hint="Higher can be faster on good connections. Default is 8."
          last
        >
          <Stepper
            value={String(connections)}
            lower={['Fewer', () => onPatch(fewerConnections(connections))]}
            raise={['More', () => onPatch(moreConnections(connections))]}
          />
        </SettingRow>
      )}
    </>
  );
}

function GameTab({ game, onShowInFinder, onChooseFolder, onMove, onVerify, onUninstall, showToast }: SettingsViewProps) {
  const { installed } = game;
  const busy = game.state.kind === 'working' || game.state.kind === 'paused';
  const playing = game.state.kind === 'playing';
  const moveBlocked = busy
    ? 'Finish or cancel the download first to move the game.'
    : playing
      ? 'Close the game first to move it.'
      : undefined;
  const copyVersion = () => {
    if (!installed) return;
    const text = `${game.name} ${installed.version} (build ${installed.buildId}, ${game.channel})`;
    copyText(text).then(
      () => showToast('ok', 'Copied to clipboard'),
      () => showToast('err', 'Couldn’t copy', text),
    );
  };
  return (
    <>
      <h2>{game.name}</h2>
      <SettingRow
        title="Install location"
        detail={
          <>
            <code>{game.installDir || 'Not chosen yet'}</code>
            <span className="ov-row-small">
              {installed ? `Uses ${formatSize(installed.installedBytes)}` : 'Not installed yet'}
            </span>
          </>
        }
      >
        {installed ? (
          <div className="ov-row-controls">
            <button className="ov-btn" onClick={onShowInFinder}>
              Show in Finder
            </button>
            <button
              className="ov-btn"
              {...actsIf(moveBlocked === undefined, onMove)}
              title={moveBlocked}
              data-focus-key="settings-move"
            >
              Move…
            </button>
          </div>
        ) : (
          <button
            className="ov-btn"
            disabled={busy}
            title={busy ? 'Cancel the download first to pick another folder.' : undefined}
            data-focus-key="settings-folder"
            onClick={onChooseFolder}
          >
            Change…
          </button>
        )}
      </SettingRow>
      <SettingRow title="Verify & repair files" hint="Checks every file and re-downloads only what’s damaged.">
        <button className="ov-btn" disabled={!installed} onClick={onVerify}>
          Verify
        </button>
      </SettingRow>
      <SettingRow
        title="Version"
        detail={
          <>
            <code>{installed ? `${installed.version} · build ${installed.buildId}` : 'Not installed'}</code>
            {game.channel !== 'live' && <span>Test channel: {game.channel}</span>}
          </>
        }
      >
        <button
          className="ov-btn"
          disabled={!installed}
          title="Copy version and build"
          aria-label="Copy version and build"
          onClick={copyVersion}
        >
          <Icon d={icons.copy} size={15} />
          Copy
        </button>
      </SettingRow>
      <SettingRow title="Uninstall game" hint="Removes the game’s files from this Mac. You can install it again at any time." last>
        <button className="ov-btn danger" disabled={!installed} onClick={onUninstall}>
          Uninstall…
        </button>
      </SettingRow>
    </>
  );
}

function updateStatus(update: LauncherUpdateState): { text: string; color: string } {
  switch (update.kind) {
    case 'installing':
      return { text: `Downloading launcher update… ${Math.floor(update.percent)}%`, color: GREY };
    case 'available':
      return { text: `Version ${update.version} is ready. Restart to finish.`, color: SKY };
    case 'error':
      return { text: 'Couldn’t check for updates. Try again in a moment.', color: CORAL };
    case 'checking':
      return { text: 'Checking…', color: GREY };
    case 'upToDate':
      return { text: `You’re up to date · checked at ${formatTime(update.checkedAt)}`, color: GREY };
    case 'idle':
      return { text: 'Not checked yet', color: GREY };
  }
}

function LinkRow({ label, icon, onClick }: { label: string; icon: readonly string[]; onClick: () => void }) {
  return (
    <button className="ov-linkrow" onClick={onClick}>
      <span>{label}</span>
      <Icon d={icon} size={16} color={GREY} />
    </button>
  );
}

const ignore = () => undefined;

function AboutTab({ launcherVersion, update, links, checkLauncher, installLauncher, onReport }: SettingsViewProps) {
  const status = updateStatus(update);
  return (
    <>
      <h2>About</h2>
      <SettingRow
        title={`Orvel Launcher ${launcherVersion}`}
        detail={<span style={{ color: status.color }}>{status.text}</span>}
      >
        {update.kind === 'available' ? (
          <button className="ov-btn sky" onClick={() => void installLauncher()}>
            Restart to update
          </button>
        ) : (
          // Stays while it checks, so that the focus of a player who pressed it stays too.
          <button
            className="ov-btn"
            {...actsIf(update.kind !== 'checking' && update.kind !== 'installing', () => void checkLauncher())}
          >
            Check for updates
          </button>
        )}
      </SettingRow>
      <div className="ov-linkrows">
        <LinkRow label="Report a problem" icon={icons.chevronRight} onClick={onReport} />
        <LinkRow
          label="Open logs folder"
          icon={icons.chevronRight}
          onClick={() => void api.openLogsFolder().catch(ignore)}
        />
        {links.support && (
          <LinkRow label="Get help from support" icon={icons.external} onClick={() => openLink(links.support)} />
        )}
        {links.licenses && (
          <LinkRow label="Open-source licences" icon={icons.chevronRight} onClick={() => openLink(links.licenses)} />
        )}
      </div>
    </>
  );
}
