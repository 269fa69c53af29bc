// The set-up wizard and install-folder chooser. Until it is built this stands in its place with
// the inputs the root hands it.
import type { GameView } from '../../types';

export interface SetupWizardProps {
  game: GameView;
  // The folder-only form chooses a folder without installing.
  folderOnly: boolean;
  startAt: 'welcome' | 'folder';
  startWithWindows: boolean;
  // Installs into `folder`; a failure rejects and the wizard shows it.
  onInstall: (folder: string, startWithWindows: boolean) => Promise<void>;
  onChooseFolder: (folder: string) => Promise<void>;
  onCancel: (() => void) | null;
}

export function SetupWizard({ folderOnly, startAt }: SetupWizardProps) {
  return (
    <div
      className="ov-setup"
      data-placeholder="setup"
      data-form={folderOnly ? 'folder' : 'full'}
      data-start={startAt}
    />
  );
}
