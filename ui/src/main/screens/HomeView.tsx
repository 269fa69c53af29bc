// The home screen. Until it is built this stands in its place with the inputs the root hands it.
import type { GameView, HistoryEntry, NewsEntry } from '../../types';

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

export function HomeView({ game }: HomeViewProps) {
  return <main className="ov-main ov-home" data-placeholder="home" data-state={game.state.kind} />;
}
