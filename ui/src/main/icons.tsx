// The main page's icons: outline drawings in a 24-unit box, one list of path strings each, drawn
// with round caps and joins by `Icon`.
import type { CSSProperties } from 'react';

const circle = (cx: number, cy: number, r: number) =>
  `M${cx - r} ${cy}a${r} ${r} 0 1 0 ${2 * r} 0a${r} ${r} 0 1 0 ${-2 * r} 0z`;

// A cog of eight teeth around the centre of the box.
function cog(): string {
  const teeth = 8;
  const outer = 9.6;
  const inner = 7.2;
  const points: string[] = [];
  for (let i = 0; i < teeth; i++) {
    const a = (i / teeth) * Math.PI * 2;
    const step = Math.PI / teeth;
    const at = (r: number, angle: number) =>
      `${(12 + r * Math.cos(angle)).toFixed(2)} ${(12 + r * Math.sin(angle)).toFixed(2)}`;
    points.push(at(inner, a - step * 0.62), at(outer, a - step * 0.34), at(outer, a + step * 0.34));
    points.push(at(inner, a + step * 0.62));
  }
  return `M${points.join('L')}z`;
}

const shield = 'M12 3l7.5 2.8V12c0 4.6-3.2 7.8-7.5 9-4.3-1.2-7.5-4.4-7.5-9V5.8L12 3z';
const sheet = 'M9 8h10a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1H9a1 1 0 0 1-1-1V9a1 1 0 0 1 1-1z';
const backSheet = 'M16 5a1 1 0 0 0-1-1H5a1 1 0 0 0-1 1v10a1 1 0 0 0 1 1';

export const icons = {
  download: ['M12 3v12', 'M7 10l5 5 5-5', 'M4 15v3a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-3'],
  play: ['M7.5 4.9v14.2a1 1 0 0 0 1.52.85l11.2-7.1a1 1 0 0 0 0-1.7L9.02 4.05A1 1 0 0 0 7.5 4.9z'],
  // Two rounded bars that read the same drawn outlined or filled.
  pause: [
    'M7 4.5h2a1 1 0 0 1 1 1v13a1 1 0 0 1-1 1H7a1 1 0 0 1-1-1v-13a1 1 0 0 1 1-1z',
    'M15 4.5h2a1 1 0 0 1 1 1v13a1 1 0 0 1-1 1h-2a1 1 0 0 1-1-1v-13a1 1 0 0 1 1-1z',
  ],
  retry: ['M3.5 12a8.5 8.5 0 1 0 2.5-6L3.5 8.5', 'M3.5 3.5v5h5'],
  gamepad: [
    'M7.2 6h9.6a4 4 0 0 1 3.95 3.4l.85 5.4a2.8 2.8 0 0 1-5 2.1L15 15H9l-1.6 1.9a2.8 2.8 0 0 1-5-2.1l.85-5.4A4 4 0 0 1 7.2 6z',
    'M6.5 10.5h4',
    'M8.5 8.5v4',
    'M15 10h.01',
    'M17.5 12h.01',
  ],
  wrench: [
    'M14.5 6.5a1 1 0 0 0 0 1.4l1.6 1.6a1 1 0 0 0 1.4 0l3.3-3.3a5.5 5.5 0 0 1-7.3 7.3l-7 7a2 2 0 0 1-2.8-2.8l7-7a5.5 5.5 0 0 1 7.3-7.3z',
  ],
  spin: ['M12 3a9 9 0 1 1-9 9'],
  shieldCheck: [shield, 'M8.8 12.2l2.2 2.2 4.2-4.4'],
  shieldAlert: [shield, 'M12 8v5', 'M12 16.2h.01'],
  folderOpen: [
    'M4 19a1.5 1.5 0 0 1-1-1.4V6a2 2 0 0 1 2-2h4l2 2h6a2 2 0 0 1 2 2v2',
    'M4 19h13.4a2 2 0 0 0 1.9-1.4l1.9-5.6A1.5 1.5 0 0 0 19.8 10H8.1a2 2 0 0 0-1.9 1.4L4 19z',
  ],
  folderMove: [
    'M3 9.5V6a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v10a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-.5',
    'M2 14h10',
    'M9 11l3 3-3 3',
  ],
  folder: ['M3 6a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v10a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z'],
  trash: [
    'M4 7h16',
    'M9 7V4.5a.5.5 0 0 1 .5-.5h5a.5.5 0 0 1 .5.5V7',
    'M6 7l1 12a2 2 0 0 0 2 2h6a2 2 0 0 0 2-2l1-12',
    'M10 11v6',
    'M14 11v6',
  ],
  gear: [cog(), circle(12, 12, 3)],
  wifiOff: [
    'M3 3l18 18',
    'M8.7 16.2a4.8 4.8 0 0 1 6.6 0',
    'M5.3 12.7a9.6 9.6 0 0 1 4.4-2.5',
    'M18.7 12.7a9.6 9.6 0 0 0-1.6-1.3',
    'M2 9.2a14.5 14.5 0 0 1 3.9-2.6',
    'M22 9.2a14.5 14.5 0 0 0-11.2-3.6',
    'M12 19.8h.01',
  ],
  x: ['M6 6l12 12', 'M18 6L6 18'],
  check: ['M5 12.5l4.5 4.5L19 7.5'],
  triangle: [
    'M10.3 4.2L2.6 17.6A2 2 0 0 0 4.3 20.6h15.4a2 2 0 0 0 1.7-3L13.7 4.2a2 2 0 0 0-3.4 0z',
    'M12 9.5v4',
    'M12 17h.01',
  ],
  drive: [
    'M3 14l2.4-7.6A2 2 0 0 1 7.3 5h9.4a2 2 0 0 1 1.9 1.4L21 14',
    'M3 14h18v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z',
    'M14 17h.01',
    'M17 17h.01',
  ],
  chevronLeft: ['M15 6l-6 6 6 6'],
  chevronRight: ['M9 6l6 6-6 6'],
  chevronDown: ['M6 9l6 6 6-6'],
  arrowRight: ['M5 12h14', 'M13 6l6 6-6 6'],
  more: ['M5 12h.01', 'M12 12h.01', 'M19 12h.01'],
  copyPlus: [backSheet, sheet, 'M14 11v6', 'M11 14h6'],
  bug: [
    'M9 7.5a3 3 0 0 1 6 0',
    'M12 20.5a5.5 5.5 0 0 1-5.5-5.5v-3a3 3 0 0 1 3-3h5a3 3 0 0 1 3 3v3a5.5 5.5 0 0 1-5.5 5.5z',
    'M12 20.5V12',
    'M6.5 13H3',
    'M21 13h-3.5',
    'M4 8l2.6 1.8',
    'M20 8l-2.6 1.8',
    'M4 19.5l3.2-2.3',
    'M20 19.5l-3.2-2.3',
    'M9.8 5L8.5 3.5',
    'M14.2 5l1.3-1.5',
  ],
  copy: [backSheet, sheet],
  external: [
    'M14 4h6v6',
    'M20 4l-9 9',
    'M18 14v4a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2h4',
  ],
  discord: [
    'M8.2 6.6a13 13 0 0 1 7.6 0',
    'M9.2 17.6l-1.3 2.1a15 15 0 0 1-5.4-2.7c.2-3.6 1.1-6.8 2.7-9.7A13 13 0 0 1 8.6 5.6l.7 1.5',
    'M14.8 17.6l1.3 2.1a15 15 0 0 0 5.4-2.7c-.2-3.6-1.1-6.8-2.7-9.7a13 13 0 0 0-3.4-1.7l-.7 1.5',
    'M7.3 16.4a12 12 0 0 0 9.4 0',
    'M9.3 13h.01',
    'M14.7 13h.01',
  ],
  globe: [
    circle(12, 12, 9),
    'M3 12h18',
    'M12 3c2.4 2.6 3.7 5.6 3.7 9s-1.3 6.4-3.7 9c-2.4-2.6-3.7-5.6-3.7-9S9.6 5.6 12 3z',
  ],
  facebook: ['M15.5 3.5h-2.3A3.7 3.7 0 0 0 9.5 7.2V21', 'M6.5 10.5h8'],
  instagram: [
    'M7.5 3h9A4.5 4.5 0 0 1 21 7.5v9a4.5 4.5 0 0 1-4.5 4.5h-9A4.5 4.5 0 0 1 3 16.5v-9A4.5 4.5 0 0 1 7.5 3z',
    circle(12, 12, 4),
    'M17.3 6.7h.01',
  ],
  tiktok: ['M13 3v12.5A3.5 3.5 0 1 1 9.5 12', 'M13 3c.5 2.9 2.5 4.6 5.5 4.9'],
  info: [circle(12, 12, 9), 'M12 11v5.5', 'M12 7.8h.01'],
  alert: [circle(12, 12, 9), 'M12 7.5v5.5', 'M12 16.3h.01'],
} satisfies Record<string, string[]>;

export type IconName = keyof typeof icons;

export interface IconProps {
  d: readonly string[];
  size?: number;
  stroke?: number;
  fill?: boolean;
  className?: string;
  style?: CSSProperties;
  color?: string;
}

export function Icon({ d, size = 18, stroke = 2, fill = false, className, style, color }: IconProps) {
  const paint = fill
    ? { fill: 'currentColor', stroke: 'none' }
    : { fill: 'none', stroke: color ?? 'currentColor', strokeWidth: stroke };
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      className={className}
      style={fill && color ? { ...style, color } : style}
      {...paint}
    >
      {d.map((path, i) => (
        <path key={i} d={path} />
      ))}
    </svg>
  );
}
