// The home screen: the game's art and branding, its state, a banner, the news, the newest patch
// note, the running job and the row of actions. It keeps no state and calls no command: every
// click goes back to the root.
import { useRef } from 'react';
import { formatDate } from '../../rail';
import type { GameView, HistoryEntry, NewsEntry } from '../../types';
import { artBackground, contentTexts } from '../content';
import { Icon, type IconName, icons } from '../icons';
import { useMenuKeys } from '../menuKeys';
import { actionFor, jobRetryIn, offlineUntilChecked, shortenHome, type ActionKind } from './action';
import { ActionButton } from './ActionButton';
import { AmbientMotes } from './AmbientMotes';
import { JobProgressPanel } from './JobProgressPanel';
import { markdownSummary, versionLine } from './markdown';
import { NewsCarousel } from './NewsCarousel';
import './home.css';

export interface MoreMenu {
  open: boolean;
  toggle: () => void;
  verify: () => void;
  showInFinder: () => void;
  uninstall: () => void;
  chooseFolder: () => void;
  report: () => void;
  settings: () => void;
  settingsDot: boolean;
}

export interface HomeViewProps {
  game: GameView;
  news: NewsEntry[];
  latestNote: HistoryEntry | null;
  launching: boolean;
  now: number;
  small: boolean;
  offlineRetryIn: number | null;
  // A retry of the offline banner is under way.
  offlineTrying: boolean;
  menu: MoreMenu;
  onAction: (action: string) => void;
  onPause: () => void;
  onResume: () => void;
  onCancel: () => void;
  onPatchNotes: () => void;
  onRetryNow: () => void;
  onOpenLink: (url: string | null | undefined) => void;
  effects: boolean;
  reportDot: boolean;
  onAnotherWindow: (() => void) | null;
}

export const socialLinks: { key: string; label: string; icon: IconName }[] = [
  { key: 'discord', label: 'Discord', icon: 'discord' },
  { key: 'website', label: 'Website', icon: 'globe' },
  { key: 'facebook', label: 'Facebook', icon: 'facebook' },
  { key: 'instagram', label: 'Instagram', icon: 'instagram' },
  { key: 'tiktok', label: 'TikTok', icon: 'tiktok' },
];

function stateChip(state: GameView['state']): { label: string; color: string } {
  const kind = state.kind;
  if (kind === 'maintenance') return { label: 'Maintenance', color: '#F5A95B' };
  // A job waiting for its connection is offline too.
  if (offlineUntilChecked(state) || (kind === 'working' && state.waiting)) return { label: 'Offline', color: '#FF7B6E' };
  if (kind === 'checking') return { label: 'Checking…', color: '#9A90A6' };
  return { label: 'Servers online', color: '#5DDDA8' };
}

/** What the job panel names: the build being installed, or the step an update takes. */
function jobTarget(game: GameView, job: string): string {
  if (job === 'install') return game.latest?.version ?? '';
  if (job === 'update' && game.installed && game.latest) return `${game.installed.version} → ${game.latest.version}`;
  return '';
}

function Banner({ game, retryIn, trying, onRetryNow, onOpenLink }: {
  game: GameView;
  retryIn: number | null;
  trying: boolean;
  onRetryNow: () => void;
  onOpenLink: (url: string | null | undefined) => void;
}) {
  if (retryIn !== null)
    return (
      <div className="ov-banner" role="status">
        <Icon d={icons.wifiOff} size={18} color="#FF7B6E" />
        <span className="ov-banner-text">Can’t reach the download server.</span>
        {/* Due: the try is under way, and a job's try can take a while before it answers. */}
        <span className="ov-banner-meta ov-num">
          {trying ? 'Trying to connect…' : retryIn > 0 ? `Retrying in ${retryIn} s` : 'Retrying…'}
        </span>
        {/* Stays focusable while it tries, so the keyboard does not lose its place. */}
        <button className="ov-banner-btn" aria-disabled={trying} onClick={trying ? undefined : onRetryNow}>
          {trying ? 'Trying…' : 'Retry now'}
        </button>
      </div>
    );
  const notice = game.notice;
  if (!notice) return null;
  const warning = notice.level === 'warning';
  return (
    <div className={warning ? 'ov-banner warning' : 'ov-banner info'} role="status">
      <Icon d={warning ? icons.alert : icons.info} size={18} color={warning ? '#F5A95B' : '#7CC6FF'} />
      <span className="ov-banner-text">{notice.message}</span>
      {notice.url && (
        <button className="ov-banner-btn sky" onClick={() => onOpenLink(notice.url)}>
          Learn more
        </button>
      )}
    </div>
  );
}

function MenuItem({ icon, label, onClick, danger, disabled, title, hint }: {
  icon: IconName;
  label: string;
  onClick: () => void;
  danger?: boolean;
  disabled?: boolean;
  title?: string;
  hint?: string;
}) {
  return (
    <button
      className={danger ? 'ov-menu-item danger' : 'ov-menu-item'}
      role="menuitem"
      disabled={disabled}
      title={title}
      onClick={onClick}
    >
      <Icon d={icons[icon]} size={18} />
      <span>{label}</span>
      {hint && <span className="ov-menu-hint">{hint}</span>}
    </button>
  );
}

// Menu items are gone once one is chosen: what one opens gives the focus back to the More button.
const MENU = { className: 'ov-menu ov-home-menu', role: 'menu', 'data-focus-via': 'more' };

function MoreOptions({ game, menu, busy }: { game: GameView; menu: MoreMenu; busy: boolean }) {
  const box = useRef<HTMLDivElement>(null);
  const keys = { ...MENU, ref: box, onKeyDown: useMenuKeys(box, menu.toggle) };
  const settings = (
    <MenuItem
      icon="gear"
      label="Settings"
      onClick={menu.settings}
      hint={menu.settingsDot ? 'Update ready' : undefined}
      title={menu.settingsDot ? 'A launcher update is ready: see Settings › About' : undefined}
    />
  );
  const report = <MenuItem icon="bug" label="Report a problem…" onClick={menu.report} />;
  if (game.installed)
    return (
      <div {...keys}>
        {settings}
        <div className="ov-menu-sep" />
        <MenuItem icon="shieldCheck" label="Verify & repair files" onClick={menu.verify} />
        <MenuItem icon="folderOpen" label="Show in Finder" onClick={menu.showInFinder} />
        {report}
        <div className="ov-menu-sep" />
        <MenuItem icon="trash" label="Uninstall game" danger onClick={menu.uninstall} />
      </div>
    );
  return (
    <div {...keys}>
      {settings}
      <div className="ov-menu-sep" />
      <div className="ov-menu-note" title={game.installDir ?? undefined}>
        <span>Install folder</span>
        <span>{game.installDir ? shortenHome(game.installDir) : 'Not chosen yet'}</span>
      </div>
      <MenuItem
        icon="folderOpen"
        label={game.installDir ? 'Change install folder…' : 'Choose install folder…'}
        onClick={menu.chooseFolder}
        disabled={busy}
        title={busy ? 'Cancel the download first to pick another folder.' : undefined}
      />
      {report}
    </div>
  );
}

export function HomeView(props: HomeViewProps) {
  const { game, news, latestNote, launching, now, small, menu, onOpenLink } = props;
  const state = game.state;
  const busy = state.kind === 'working' || state.kind === 'paused';
  const texts = contentTexts(game);
  const content = game.content;
  const chip = stateChip(state);
  // The banner counts down the waiting job's own retries, else the root's offline ones.
  const retryIn = jobRetryIn(game, now) ?? props.offlineRetryIn;
  // The hero makes room for the banner exactly when the banner shows.
  const banner = retryIn !== null || !!game.notice;
  const action = actionFor(game, launching, now);
  const another = props.onAnotherWindow;
  const anotherTitle = !another
    ? 'Open another game window (QA): once the game is installed'
    : game.extraGames > 0
      ? `Open another game window (QA) · ${game.extraGames} extra open`
      : 'Open another game window (QA)';

  return (
    <main
      className={`ov-main ov-home${small ? ' small' : ''}${banner ? ' with-banner' : ''}`}
      data-state={state.kind}
    >
      <div className="ov-art" style={artBackground(content?.keyArt, content?.keyArtFocus)} />
      <div className="ov-home-scrim" />
      <AmbientMotes active={props.effects && state.kind !== 'playing'} />

      <div className="ov-home-top">
        <div className="ov-seg">
          <button className="on" aria-pressed="true">
            Overview
          </button>
          <button data-focus-key="patch-notes" onClick={props.onPatchNotes}>
            Patch notes
          </button>
        </div>
        <div className="ov-socials">
          {socialLinks
            .filter((link) => game.links?.[link.key])
            .map((link) => (
              <button
                key={link.key}
                className="ov-iconbtn"
                title={link.label}
                aria-label={link.label}
                onClick={() => onOpenLink(game.links[link.key])}
              >
                <Icon d={icons[link.icon]} size={18} />
              </button>
            ))}
        </div>
      </div>

      <Banner
        game={game}
        retryIn={retryIn}
        trying={props.offlineTrying}
        onRetryNow={props.onRetryNow}
        onOpenLink={onOpenLink}
      />

      <div className="ov-hero">
        {texts.studio && <div className="ov-eyebrow">{texts.studio}</div>}
        <h1>{content?.logo ? <img className="ov-hero-logo" src={content.logo} alt={game.name} draggable={false} /> : game.name}</h1>
        {game.tagline && !content?.hideTagline && <p>{game.tagline}</p>}
        <span className="ov-status">
          <span className="ov-status-light" style={{ background: chip.color }} />
          {chip.label}
        </span>
      </div>

      {news.length > 0 && <NewsCarousel items={news} onOpenLink={onOpenLink} />}

      <div className="ov-rightcol">
        {latestNote && !(small && busy) && (
          <div className="ov-whatsnew ov-glass">
            <div className="ov-whatsnew-meta ov-num">
              What’s new · {latestNote.version} · {formatDate(latestNote.date)}
            </div>
            <div className="ov-whatsnew-title">{latestNote.title}</div>
            {latestNote.markdown && <p>{markdownSummary(latestNote.markdown)}</p>}
            <button className="ov-readmore" data-focus-key="read-notes" onClick={props.onPatchNotes}>
              Read patch notes
              <Icon d={icons.chevronRight} size={14} stroke={2.6} />
            </button>
          </div>
        )}
        {busy && (
          <JobProgressPanel
            key={state.job}
            job={state.job}
            progress={state.progress}
            paused={state.kind === 'paused'}
            waiting={state.kind === 'working' && !!state.waiting}
            target={jobTarget(game, state.job)}
            onPause={props.onPause}
            onResume={props.onResume}
            onCancel={props.onCancel}
          />
        )}
        <div className="ov-actions">
          <ActionButton
            kind={action.kind}
            meta={action.meta}
            sub={action.sub}
            progress={action.progress}
            width={small ? 252 : 272}
            onClick={(kind: ActionKind) => props.onAction(kind)}
          />
          <button
            className="ov-more ov-another"
            aria-label="Open another game window"
            title={anotherTitle}
            disabled={!another}
            onClick={() => another?.()}
          >
            <Icon d={icons.copyPlus} size={22} />
            {game.extraGames > 0 && <span className="ov-another-count ov-num">+{game.extraGames}</span>}
          </button>
          <button
            className="ov-more"
            data-focus-key="more"
            aria-label="More options"
            aria-haspopup="menu"
            aria-expanded={menu.open}
            title="More options"
            onClick={menu.toggle}
          >
            <Icon d={icons.more} size={24} stroke={2.6} />
            {props.reportDot && <span className="ov-dot" />}
          </button>
          {menu.open && <MoreOptions game={game} menu={menu} busy={busy} />}
        </div>
        <div className="ov-version ov-num">{versionLine(game)}</div>
      </div>
    </main>
  );
}
