import type { GameContent } from '../../types';
import appIcon from '../assets/app-icon.png';
import { artBackground } from '../content';
import { CopyDetails } from '../dialogs/CopyDetails';
import { Icon, icons } from '../icons';
import type { BootStage } from './useBoot';

/** The art and the product word behind the splash and the blocker screen. */
export function SplashBackdrop({ content }: { content: GameContent | null | undefined }) {
  return (
    <>
      <div className="ov-art" style={artBackground(content?.keyArt, content?.keyArtFocus)} />
      <div className="ov-splash-vignette" />
    </>
  );
}

export function SplashLogo() {
  return (
    <div className="ov-splash-logo">
      <img src={appIcon} alt="" draggable={false} />
      <span>Orvel</span>
    </div>
  );
}

export interface BootSplashProps {
  stage: BootStage;
  content: GameContent | null | undefined;
  onRetry: () => void;
}

const SETTINGS_UNREAD =
  'The launcher couldn’t read its settings file, so it changed nothing. Check that the disk is connected and try again.';

export function BootSplash({ stage, content, onRetry }: BootSplashProps) {
  const card = stage.stage === 'offline' || stage.stage === 'failed';
  return (
    <div className="ov-splash" data-stage={stage.stage}>
      <SplashBackdrop content={content} />
      <div className="ov-splash-center">
        <SplashLogo />
        {stage.stage === 'settingsUnread' ? (
          <div className="ov-offline-card" role="alert">
            <div className="ov-tile-icon" style={{ background: 'rgba(245,169,91,0.14)', color: '#F5A95B' }}>
              <Icon d={icons.alert} size={22} />
            </div>
            <h2>Can’t read your settings</h2>
            {/* The back end's text names the file and the system's words: for support, not the player. */}
            <p>{SETTINGS_UNREAD}</p>
            <CopyDetails details={stage.details} />
            <div className="ov-offline-btns">
              <button className="ov-btn accent lg" onClick={onRetry}>
                <Icon d={icons.retry} size={16} />
                Try again
              </button>
            </div>
          </div>
        ) : card ? (
          <div className="ov-offline-card">
            <div className="ov-tile-icon" style={{ background: 'rgba(255,123,110,0.14)', color: '#FF7B6E' }}>
              <Icon d={icons.wifiOff} size={22} />
            </div>
            <h2>Can’t reach our servers</h2>
            <p>
              {stage.stage === 'failed' ? stage.message : 'Check your internet connection and try again.'}
            </p>
            {stage.stage === 'failed' && stage.details && <CopyDetails details={stage.details} />}
            <div className="ov-offline-btns">
              <button className="ov-btn accent lg" onClick={onRetry}>
                <Icon d={icons.retry} size={16} />
                Retry
              </button>
            </div>
          </div>
        ) : (
          <SplashBusy stage={stage} />
        )}
      </div>
    </div>
  );
}

function SplashBusy({ stage }: { stage: BootStage }) {
  if (stage.stage === 'selfUpdate') {
    const p = Math.min(100, Math.max(0, Number.isFinite(stage.percent) ? stage.percent : 0));
    return (
      <div className="ov-splash-busy">
        <div className="ov-bar">
          <div className="ov-bar-fill" style={{ width: `${p}%`, background: 'var(--ov-accent)' }} />
        </div>
        <span className="ov-splash-text">Updating the launcher… {Math.floor(p)}%</span>
      </div>
    );
  }
  return (
    <div className="ov-splash-busy">
      <div className="ov-bar">
        <div className="ov-splash-sweep" />
      </div>
      <span className="ov-splash-text">
        {stage.stage === 'restarting' ? 'Restarting…' : 'Checking for updates…'}
      </span>
    </div>
  );
}
