// The patch notes screen: the channel's builds on the left, the chosen build's notes on the right.
import { useState } from 'react';
import { formatDate } from '../../rail';
import type { GameView, HistoryEntry } from '../../types';
import { Icon, icons } from '../icons';
import { versionLine } from './markdown';
import { MarkdownView } from './MarkdownView';
import './updates.css';

export interface PatchNotesViewProps {
  game: GameView;
  notes: HistoryEntry[] | null;
  error: string | null;
  onBack: () => void;
}

function Badges({ entry, game, tick }: { entry: HistoryEntry; game: GameView; tick: boolean }) {
  const installed = game.installed !== null && entry.buildId === game.installed.buildId;
  if (!entry.required && !installed) return null;
  return (
    <span className="ov-updates-badges">
      {entry.required && <span className="ov-badge required">Required</span>}
      {installed && (
        <span className="ov-badge installed">
          {tick && <Icon d={icons.check} size={12} stroke={3} />}
          Installed
        </span>
      )}
    </span>
  );
}

export function PatchNotesView({ game, notes, error, onBack }: PatchNotesViewProps) {
  // The screen opens on the newest note every time.
  const [selected, setSelected] = useState(0);
  const list = notes ?? [];
  const entry = list.length > 0 ? list[Math.min(selected, list.length - 1)] : null;

  return (
    <main className="ov-main ov-updates">
      <div className="ov-page-head">
        <div className="ov-seg flat">
          <button onClick={onBack}>Overview</button>
          <button className="on" aria-pressed="true">
            Patch notes
          </button>
        </div>
        <span className="ov-updates-version ov-num">{versionLine(game)}</span>
      </div>
      <div className="ov-updates-grid">
        <div className="ov-updates-list">
          {list.map((note, i) => (
            <button
              key={`${i}-${note.buildId}`}
              className={note === entry ? 'ov-updates-item sel' : 'ov-updates-item'}
              aria-current={note === entry ? 'true' : undefined}
              onClick={() => setSelected(i)}
            >
              <span className="ov-updates-item-head">
                <span className="ov-display ov-num">{note.version}</span>
                <small className="ov-num">{formatDate(note.date)}</small>
              </span>
              <span className="ov-updates-item-title">{note.title}</span>
              <Badges entry={note} game={game} tick />
            </button>
          ))}
          {notes !== null && notes.length === 0 && <p className="ov-updates-empty">No patch notes yet.</p>}
          {error && <p className="ov-updates-error">{error}</p>}
        </div>
        {entry ? (
          <article className="ov-article">
            <div className="ov-article-inner">
              <div className="ov-article-meta ov-num">
                <span>
                  Version {entry.version} · {formatDate(entry.date)}
                </span>
                <Badges entry={entry} game={game} tick={false} />
              </div>
              <h1 className="ov-display">{entry.title}</h1>
              {entry.markdown ? (
                <MarkdownView source={entry.markdown} />
              ) : (
                <p className="ov-article-empty">No details for this version.</p>
              )}
            </div>
          </article>
        ) : (
          <div />
        )}
      </div>
    </main>
  );
}
