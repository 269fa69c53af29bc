// The running job's panel on the home screen: job and phase, percentage and bar, bytes, a steadied
// speed and time left, and pause, resume and cancel. It redraws from the pushed game view only;
// the shown speed and time left change at most once a second.
import { useCallback, useEffect, useRef, useState } from 'react';
import { formatSizeFine, formatSpeed, formatTimeLeft, jobWords, phaseWords } from '../../rail';
import type { Progress } from '../../types';
import { useFocusHandover } from '../focus';
import { Icon, icons } from '../icons';
import { DotLine } from './DotLine';

export interface JobProgressPanelProps {
  job: string;
  progress: Progress | null;
  paused: boolean;
  // The job waits for its connection: it goes on by itself, Pause and Cancel still work.
  waiting?: boolean;
  target: string;
  onPause: () => void;
  onResume: () => void;
  onCancel: () => void;
}

const own = (table: Record<string, string>, key: string) =>
  Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;

interface Shown {
  speed: number;
  eta: number | null;
}

export function JobProgressPanel({ job, progress, paused, waiting = false, target, onPause, onResume, onCancel }: JobProgressPanelProps) {
  const smoothed = useRef<number | null>(null);
  const newest = useRef(progress);
  newest.current = progress;
  const [shown, setShown] = useState<Shown>({ speed: 0, eta: null });
  // The panel goes when its job ends, also while one of its buttons has the focus (Cancel, whose
  // dialog gave the focus back to it): the focus then goes to the main button.
  const box = useRef<HTMLDivElement>(null);
  useFocusHandover(box);

  // Always with the newest progress: the time left of what is still to fetch at speed v.
  const publish = useCallback((v: number) => {
    const p = newest.current;
    if (!p) return;
    const eta = p.phase === 'downloading' && v > 1 ? Math.max(0, p.totalBytes - p.doneBytes) / v : p.etaSeconds;
    setShown({ speed: v, eta });
  }, []);

  // Once per pushed progress value, not per unit of time.
  useEffect(() => {
    if (!progress) {
      smoothed.current = null;
      return;
    }
    const x = progress.bytesPerSecond;
    if (smoothed.current === null) {
      smoothed.current = x;
      if (x > 0) publish(x);
    } else smoothed.current = 0.85 * smoothed.current + 0.15 * x;
  }, [progress, publish]);

  useEffect(() => {
    const timer = setInterval(() => {
      if (newest.current && smoothed.current !== null) publish(smoothed.current);
    }, 1000);
    return () => clearInterval(timer);
  }, [publish]);

  const phase = progress?.phase ?? 'preparing';
  const raw = progress?.percent ?? 0;
  const pct = Math.min(100, Math.max(0, Number.isFinite(raw) ? raw : 0));
  const verifying = phase === 'verifying';
  const gettingReady = phase === 'preparing' && pct === 0 && !paused && !waiting;
  const total = progress?.totalBytes ?? 0;
  const bytes = gettingReady
    ? 'Getting things ready…'
    : total > 0
      ? `${formatSizeFine(progress?.doneBytes)} of ${formatSizeFine(total)}${verifying ? ' checked' : ''}`
      : '';
  const accent = paused ? '#6E6579' : waiting ? '#FF7B6E' : verifying ? '#5DDDA8' : '#7CC6FF';
  const dot = paused ? '#9A90A6' : accent;
  const showSpeed = !paused && !waiting && !gettingReady && phase === 'downloading' && shown.speed > 0;
  const timeLeft = paused
    ? 'Resume when you’re ready'
    : waiting
      ? 'Goes on by itself'
      : gettingReady
        ? 'Just a moment'
        : formatTimeLeft(shown.eta ?? progress?.etaSeconds);
  const phaseText = paused ? 'Paused' : waiting ? 'Waiting for connection' : (own(phaseWords, phase) ?? phase);

  return (
    <div className="ov-progress" data-phase={phase} data-waiting={waiting || undefined} ref={box} data-focus-via="action more">
      <div className="ov-progress-top">
        <div className="ov-progress-head">
          <div className="ov-progress-job">
            {own(jobWords, job) ?? 'Updating'}
            {target && ` · ${target}`}
          </div>
          <div className="ov-progress-phase">
            <span className="ov-progress-light" style={{ background: dot }} />
            {phaseText}
          </div>
        </div>
        <div className="ov-progress-pct" style={{ color: paused ? '#CFC6D6' : '#FBF6EE' }}>
          {gettingReady ? '' : `${Math.floor(pct)}%`}
        </div>
      </div>
      <div className="ov-bar">
        <div className="ov-bar-fill" style={{ width: gettingReady ? '0%' : `${pct}%`, background: accent }} />
        {gettingReady && (
          <div className="ov-bar-indet" style={{ background: 'linear-gradient(90deg, transparent, #7CC6FF, transparent)' }} />
        )}
      </div>
      <div className="ov-progress-bottom">
        <DotLine
          className="ov-progress-stats"
          pieces={[
            bytes,
            showSpeed && <span className="speed">{formatSpeed(shown.speed)}</span>,
            <span className="eta">{timeLeft}</span>,
          ]}
        />
        <div className="ov-progress-btns">
          {/* One button that turns from Pause to Resume and back, keeping the focus it has. */}
          {(paused || !verifying || waiting) && (
            <button
              className={paused ? 'ov-pbtn resume' : 'ov-pbtn'}
              title={paused ? 'Resume' : 'Pause'}
              aria-label={paused ? 'Resume' : 'Pause'}
              onClick={paused ? onResume : onPause}
            >
              <Icon d={paused ? icons.play : icons.pause} size={14} fill />
            </button>
          )}
          <button className="ov-pbtn cancel" title="Cancel" aria-label="Cancel" onClick={onCancel}>
            <Icon d={icons.x} size={15} stroke={2.4} />
          </button>
        </div>
      </div>
    </div>
  );
}
