// A line of pieces joined by middle dots, such as "2 MB of 8 MB · 0.4 MB/s · About 1 min left".
// Each piece stays whole, and where the line wraps no line ends or starts with a dot.
import type { ReactNode } from 'react';

export interface DotLineProps {
  className?: string;
  // Empty pieces (false, null, '') are left out, with their dots.
  pieces: ReactNode[];
}

export function DotLine({ className, pieces }: DotLineProps) {
  const shown = pieces.filter((piece) => piece !== false && piece !== null && piece !== undefined && piece !== '');
  return (
    <span className={className ? `ov-dotline ${className}` : 'ov-dotline'}>
      <span>
        {shown.map((piece, i) => (
          <span key={i}>
            {i > 0 && <span className="sep"> · </span>}
            {piece}
          </span>
        ))}
      </span>
    </span>
  );
}
