// The home screen's main button: one action, drawn by its kind (see `actionKinds`).
import { Icon, icons } from '../icons';
import { type ActionKind, actionKinds, palette } from './action';

export interface ActionButtonProps {
  kind: ActionKind;
  meta?: string;
  sub?: string;
  progress?: number;
  width?: number;
  onClick: (kind: ActionKind) => void;
}

export function ActionButton({ kind, meta = '', sub, progress = 0, width = 346, onClick }: ActionButtonProps) {
  const look = actionKinds[kind];
  const subText = look.subFromMeta ? meta : (sub ?? look.sub ?? '');
  const inline = kind === 'update' && meta ? `· ${meta}` : '';
  const fill = Math.min(100, Math.max(0, Number.isFinite(progress) ? progress : 0));
  const style = {
    width,
    background: look.background,
    color: look.color,
    boxShadow: look.shadow ?? 'none',
    borderColor: look.border ?? palette.border,
  };
  const content = (
    <>
      {look.fill && <span className="ov-action-fill" style={{ width: `${fill}%`, background: look.fill }} />}
      {look.shimmer && <span className="ov-action-shimmer" />}
      <span className="ov-action-icon">
        <Icon
          d={icons[look.icon]}
          size={26}
          stroke={2.2}
          fill={look.filled}
          className={look.icon === 'spin' ? 'ov-spin' : undefined}
        />
      </span>
      <span className="ov-action-text">
        <span className="ov-action-label">
          <b>{look.label}</b>
          {inline && <small className="ov-num">{inline}</small>}
        </span>
        {subText && <span className="ov-action-sub">{subText}</span>}
      </span>
    </>
  );
  const title = subText || undefined;
  // One button in every kind, also those that may not act: a focus on it stays when the kind
  // changes (Play to Playing and back, Pause to Resume).
  return (
    <button
      className={look.disabled ? 'ov-action disabled' : 'ov-action'}
      aria-disabled={look.disabled ? 'true' : undefined}
      title={title}
      style={style}
      data-kind={kind}
      data-focus-key="action"
      onClick={() => {
        if (!look.disabled) onClick(kind);
      }}
    >
      {content}
    </button>
  );
}
