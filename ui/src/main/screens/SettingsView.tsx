// The settings screen. Until it is built this stands in its place with the inputs the root hands
// it.
import type { GameView, LauncherUpdate, Settings, SettingsPatch } from '../../types';
import type { InstallResult, LauncherUpdateState } from '../boot/useBoot';
import type { ToastTone } from '../dialogs/dialogs';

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
  onVerify: () => void;
  onUninstall: () => void;
  checkLauncher: () => Promise<LauncherUpdate | null>;
  installLauncher: () => Promise<InstallResult>;
  showToast: (tone: ToastTone, title: string, body?: string) => void;
  onReport: () => void;
}

export function SettingsView({ tab }: SettingsViewProps) {
  return <main className="ov-main ov-settings" data-placeholder="settings" data-tab={tab} />;
}
