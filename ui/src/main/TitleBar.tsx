import type { PointerEvent } from 'react';
import type { JobBadge } from '../rail';
import { api } from './api';
import appIcon from './assets/app-icon.png';
import { Icon, icons } from './icons';

export interface TitleBarProps {
  badge: JobBadge | null;
  onJobPill: () => void;
  settingsShown: boolean;
  updateAvailable: boolean;
  onSettings: (() => void) | null;
}

// Only the bare drag area moves the window: a press on a button inside it stays a press.
const onDragArea = (e: PointerEvent<HTMLElement>) =>
  e.button === 0 && e.target instanceof Element && e.target.hasAttribute('data-drag-region');

/** The frameless window's title bar: brand, drag area, the running job's pill and Settings. */
export function TitleBar({ badge, onJobPill, settingsShown, updateAvailable, onSettings }: TitleBarProps) {
  const percent = badge ? Math.floor(badge.percent) : 0;
  return (
    <header
      className="ov-titlebar"
      data-drag-region
      onPointerDown={(e) => {
        if (onDragArea(e) && e.detail < 2) api.windowStartDrag().catch(() => undefined);
      }}
      onDoubleClick={(e) => {
        if (e.target instanceof Element && e.target.hasAttribute('data-drag-region'))
          api.windowToggleMaximize().catch(() => undefined);
      }}
    >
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
