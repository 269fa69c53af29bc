import { useRef } from 'react';
import { Icon, icons } from '../icons';
import { CopyDetails } from './CopyDetails';
import { dialogTones, toastTones, type Toast } from './dialogs';
import { useToastLives, useToastPlace } from './useToastPlace';

export interface ToastStackProps {
  toasts: Toast[];
  onDismiss: (id: string) => void;
}

/**
 * Short notices, oldest first, at the window's right edge or in the nearest part of the window
 * that the open layers leave free; while there is none they wait, unseen, and their time with them.
 */
export function ToastStack({ toasts, onDismiss }: ToastStackProps) {
  const stack = useRef<HTMLDivElement>(null);
  const place = useToastPlace(stack, toasts.length);
  useToastLives(toasts, place !== null, onDismiss);
  return (
    <div
      ref={stack}
      className="ov-toasts"
      aria-live="polite"
      style={place ? { top: place.top, right: place.right } : { visibility: 'hidden' }}
    >
      {toasts.map((toast) => {
        const { tone: toneName, icon } = toastTones[toast.tone];
        const tone = dialogTones[toneName];
        return (
          <div className="ov-toast" role="status" key={toast.id} data-tone={toast.tone}>
            <div className="ov-toast-icon" style={{ background: tone.tint, color: tone.color }}>
              <Icon d={icons[icon]} size={16} />
            </div>
            <div className="ov-toast-text">
              <b>{toast.title}</b>
              {toast.body && <span>{toast.body}</span>}
              {toast.action && (
                <button
                  style={{ background: tone.color, color: tone.on }}
                  onClick={() => {
                    onDismiss(toast.id);
                    toast.action?.run();
                  }}
                >
                  {toast.action.label}
                </button>
              )}
              {toast.details && <CopyDetails details={toast.details} />}
            </div>
            <button className="ov-toast-close" aria-label="Dismiss" onClick={() => onDismiss(toast.id)}>
              <Icon d={icons.x} size={14} />
            </button>
          </div>
        );
      })}
    </div>
  );
}
