// The QA tools panel. Until it is built this stands in its place with the inputs the root hands it.
import type { GameView } from '../../types';
import type { ToastTone } from '../dialogs/dialogs';

export interface QaToolsPanelProps {
  game: GameView;
  launcherVersion: string;
  showToast: (tone: ToastTone, title: string, body?: string) => void;
  onOpenLink: (url: string | null | undefined) => void;
}

export function QaToolsPanel(_: QaToolsPanelProps) {
  return <div data-placeholder="qa" hidden />;
}
