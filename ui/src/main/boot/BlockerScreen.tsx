import type { GameContent } from '../../types';
import { api } from '../api';
import { Icon, icons, type IconName } from '../icons';
import { SplashBackdrop, SplashLogo } from './BootSplash';

const blockers: Record<'translocated' | 'intel', { icon: IconName; title: string; body: string }> = {
  translocated: {
    icon: 'folderMove',
    title: 'Move the launcher to Applications',
    body: 'macOS is running Orvel Launcher from a temporary copy, so it can’t install or update anything. Drag Orvel Launcher into your Applications folder, then open it from there.',
  },
  intel: {
    icon: 'alert',
    title: 'This Mac can’t run Orvel yet',
    body: 'The game needs a Mac with Apple silicon (M1 or newer). Intel Macs aren’t supported.',
  },
};

export interface BlockerScreenProps {
  reason: 'translocated' | 'intel';
  content: GameContent | null | undefined;
}

/** Shown instead of the launcher when it cannot run here; the only ways out end the app. */
export function BlockerScreen({ reason, content }: BlockerScreenProps) {
  const blocker = blockers[reason];
  return (
    <div className="ov-splash" data-stage="blocked">
      <SplashBackdrop content={content} />
      <div className="ov-splash-center">
        <SplashLogo />
        <div className="ov-offline-card" role="alert">
          <div className="ov-tile-icon" style={{ background: 'rgba(245,169,91,0.14)', color: '#F5A95B' }}>
            <Icon d={icons[blocker.icon]} size={22} />
          </div>
          <h2>{blocker.title}</h2>
          <p>{blocker.body}</p>
          <div className="ov-offline-btns">
            {reason === 'translocated' && (
              <button className="ov-btn accent lg" onClick={() => api.openApplications().catch(() => undefined)}>
                <Icon d={icons.folderOpen} size={16} />
                Open Applications
              </button>
            )}
            <button className="ov-btn lg" onClick={() => api.quitApp().catch(() => undefined)}>
              Quit
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}
