// The patch notes screen. Until it is built this stands in its place with the inputs the root
// hands it.
import type { GameView, HistoryEntry } from '../../types';

export interface PatchNotesViewProps {
  game: GameView;
  notes: HistoryEntry[] | null;
  error: string | null;
  onBack: () => void;
}

export function PatchNotesView(_: PatchNotesViewProps) {
  return <main className="ov-main ov-updates" data-placeholder="updates" />;
}
