import type { PointerEvent } from 'react';
import type { JobBadge } from '../rail';
import { api } from './api';
import appIcon from './assets/app-icon.png';
import { Icon, icons } from './icons';
import { systemDrawsWindowButtons } from './platform';

export interface TitleBarProps {
  badge: JobBadge | null;
  onJobPill: () => void;
  settingsShown: boolean;
  updateAvailable: boolean;
  onSettings: (() => void) | null;
}

// Only the bare drag area moves the window: a press on a button inside it stays a press. Every
// press there starts the move, so a double-click does nothing more: the window is not maximisable.
const onDragArea = (e: PointerEvent<HTMLElement>) =>
  e.button === 0 && e.target instanceof Element && e.target.hasAttribute('data-drag-region');

const ignore = () => undefined;

/** The window buttons of a frameless main window, in the corner the bar keeps free for them. */
function WindowButtons() {
  return (
    <div className="ov-winbtns">
      <button className="ov-winbtn ov-winbtn-close" aria-label="Close" title="Close" onClick={() => api.winClose().catch(ignore)}>
        <svg viewBox="0 0 12 12" aria-hidden="true">
          <path d="M3.75 3.75l4.5 4.5M8.25 3.75l-4.5 4.5" />
        </svg>
      </button>
      <button
        className="ov-winbtn ov-winbtn-minimize"
        aria-label="Minimize"
        title="Minimize"
        onClick={() => api.winMinimize().catch(ignore)}
      >
        <svg viewBox="0 0 12 12" aria-hidden="true">
          <path d="M3.25 6h5.5" />
        </svg>
      </button>
      <button className="ov-winbtn ov-winbtn-zoom" aria-label="Zoom" disabled />
    </div>
  );
}

/** The frameless window's title bar: brand, drag area, the running job's pill and Settings. */
export function TitleBar({ badge, onJobPill, settingsShown, updateAvailable, onSettings }: TitleBarProps) {
  const percent = badge ? Math.floor(badge.percent) : 0;
  const ownButtons = !systemDrawsWindowButtons();
  return (
    <header
      className={ownButtons ? 'ov-titlebar ov-own-winbtns' : 'ov-titlebar'}
      data-drag-region
      onPointerDown={(e) => {
        if (onDragArea(e)) api.windowStartDrag().catch(ignore);
      }}
    >
      {ownButtons && <WindowButtons />}
      <div className="ov-titlebar-left" data-drag-region>
        <div className="ov-brand" data-drag-region>
          <img className="ov-mark" src={appIcon} alt="" draggable={false} data-drag-region />
          <span className="ov-wordmark" data-drag-region>
            Orvel
          </span>
        </div>
        {badge && (
          <button className="ov-jobpill" title={`${badge.word} · ${percent}%`} onClick={onJobPill}>
            <span>{badge.word}</span>
            <span className="ov-minibar">
              <span style={{ width: `${Math.min(100, Math.max(0, badge.percent))}%`, background: badge.color }} />
            </span>
            <span>{percent}%</span>
          </button>
        )}
      </div>
      <div className="ov-titlebar-right">
        {onSettings && (
          <button
            className={settingsShown ? 'ov-tbtn on' : 'ov-tbtn'}
            aria-label="Settings"
            aria-pressed={settingsShown}
            title={updateAvailable ? 'Settings · Launcher update ready' : 'Settings'}
            onClick={onSettings}
          >
            <Icon d={icons.gear} size={18} />
            {updateAvailable && <span className="ov-dot" />}
          </button>
        )}
      </div>
    </header>
  );
}
