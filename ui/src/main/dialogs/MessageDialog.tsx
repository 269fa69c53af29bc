import { useRef } from 'react';
import { formatDuration } from '../../rail';
import { useModal } from '../focus';
import { Icon, icons } from '../icons';
import { useBackdropClose } from './backdrop';
import { dialogTones, type DialogSpec } from './dialogs';

export interface MessageDialogProps {
  dialog: DialogSpec;
  now: number;
  onClose: () => void;
}

/** A modal decision over the window below the title bar; Escape closes it. */
export function MessageDialog({ dialog, now, onClose }: MessageDialogProps) {
  const box = useRef<HTMLDivElement>(null);
  useModal(box, true, onClose);
  const backdrop = useBackdropClose(onClose);
  const tone = dialogTones[dialog.tone];
  const primaryTone = dialogTones[dialog.primary.tone];
  const run = (action?: () => void) => {
    onClose();
    action?.();
  };
  const countdown =
    dialog.countdownTo !== undefined && dialog.countdownTo > now ? dialog.countdownTo - now : null;
  return (
    <div className="ov-dialog-scrim" {...backdrop}>
      <div
        ref={box}
        className="ov-dialog"
        tabIndex={-1}
        role="dialog"
        aria-modal="true"
        aria-labelledby="ov-dialog-title"
        onClick={(e) => e.stopPropagation()}
      >
        <div className="ov-tile-icon" style={{ background: tone.tint, color: tone.color }}>
          <Icon d={icons[dialog.icon]} size={22} />
        </div>
        <h2 id="ov-dialog-title" className="ov-dialog-title">
          {dialog.title}
        </h2>
        <div className="ov-dialog-scroll">
          <p className="ov-dialog-body">{dialog.body}</p>
          {dialog.quote && (
            <div className="ov-dialog-box">
              <span className="ov-dialog-kicker">From the Orvel team</span>
              <span className="ov-dialog-quote">{dialog.quote}</span>
            </div>
          )}
          {countdown !== null && (
            <div className="ov-dialog-box ov-dialog-timer">
              <span>Back in about</span>
              <b>{formatDuration(countdown)}</b>
            </div>
          )}
          {dialog.rows && dialog.rows.length > 0 && (
            <div className="ov-dialog-rows">
              {dialog.rows.map((row, i) => (
                <div className="ov-dialog-row" key={i}>
                  <span>{row.k}</span>
                  <b style={{ color: row.c ?? '#FBF6EE' }} title={row.v}>
                    {row.v}
                  </b>
                </div>
              ))}
            </div>
          )}
        </div>
        <div className="ov-dialog-btns">
          {dialog.secondary && (
            <button className="secondary" onClick={() => run(dialog.secondary?.run)}>
              {dialog.secondary.label}
            </button>
          )}
          <button
            style={{ background: primaryTone.color, color: primaryTone.on }}
            onClick={() => run(dialog.primary.run)}
          >
            {dialog.primary.label}
          </button>
        </div>
      </div>
    </div>
  );
}
