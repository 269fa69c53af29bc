// A burst of confetti from the two lower corners of the window for every increase of `bursts`;
// a new burst replaces a running one.
import { useEffect, useRef } from 'react';
import { clearCanvas, reducedMotion, sizeCanvas, uniform } from './effects';
import './effects.css';

export interface ConfettiProps {
  bursts: number;
}

const PIECES = 150;
const LIFE_S = 3.4;
export const confettiColours = ['#FFC940', '#7CC6FF', '#5DDDA8', '#FF7B6E', '#F5A95B', '#C9A7FF', '#FBF6EE'];

interface Piece {
  x: number;
  y: number;
  vx: number;
  vy: number;
  rot: number;
  vr: number;
  pw: number;
  ph: number;
  color: string;
  wobble: number;
}

function piece(i: number, width: number, height: number): Piece {
  const right = i % 2 === 0;
  const angle = (right ? -2.05 : -1.09) + uniform(-0.32, 0.32);
  const speed = uniform(520, 980);
  return {
    x: right ? width - 40 : 40,
    y: height - 24,
    vx: Math.cos(angle) * speed,
    vy: Math.sin(angle) * speed,
    rot: uniform(0, Math.PI * 2),
    vr: uniform(-10, 10),
    pw: uniform(6, 10),
    ph: uniform(3, 6),
    color: confettiColours[i % confettiColours.length],
    wobble: uniform(0, Math.PI * 2),
  };
}

export function Confetti({ bursts }: ConfettiProps) {
  const ref = useRef<HTMLCanvasElement>(null);

  useEffect(() => {
    const canvas = ref.current;
    const ctx = canvas?.getContext('2d');
    if (bursts === 0 || !canvas || !ctx || reducedMotion()) return;
    const width = canvas.clientWidth;
    const height = canvas.clientHeight;
    sizeCanvas(canvas, ctx, width, height);
    const pieces = Array.from({ length: PIECES }, (_, i) => piece(i, width, height));
    const start = performance.now();
    let previous = start;
    let frame = requestAnimationFrame(step);

    function step(now: number) {
      const dt = Math.min(0.05, Math.max(0, now - previous) / 1000);
      previous = now;
      const t = (now - start) / 1000;
      clearCanvas(canvas!, ctx!);
      ctx!.globalAlpha = Math.min(1, Math.max(0, 3.2 - t));
      for (const p of pieces) {
        p.vy += 900 * dt;
        p.vx *= Math.exp(-1.6 * dt);
        p.vy *= Math.exp(-0.6 * dt);
        p.x += p.vx * dt + Math.sin(8 * t + p.wobble) * 0.6;
        p.y += p.vy * dt;
        p.rot += p.vr * dt;
        ctx!.save();
        ctx!.translate(p.x, p.y);
        ctx!.rotate(p.rot);
        ctx!.scale(1, Math.cos(6 * t + p.wobble));
        ctx!.fillStyle = p.color;
        ctx!.fillRect(-p.pw / 2, -p.ph / 2, p.pw, p.ph);
        ctx!.restore();
      }
      ctx!.globalAlpha = 1;
      if (t < LIFE_S) frame = requestAnimationFrame(step);
      else clearCanvas(canvas!, ctx!);
    }

    return () => {
      cancelAnimationFrame(frame);
      clearCanvas(canvas, ctx);
    };
  }, [bursts]);

  return <canvas ref={ref} className="ov-confetti" aria-hidden="true" data-bursts={bursts} />;
}
