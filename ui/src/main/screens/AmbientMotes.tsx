// Warm motes of light drifting up over the home screen's art, at most about 30 frames a second
// and never while the page is hidden.
import { useEffect, useRef } from 'react';
import { clearCanvas, reducedMotion, sizeCanvas, uniform } from './effects';
import './effects.css';

const MOTES = 24;
const FRAME_MS = 33;

interface Mote {
  x: number;
  y: number;
  r: number;
  vy: number;
  sway: number;
  swaySpeed: number;
  twinkle: number;
  tint: string;
}

function mote(y: number): Mote {
  return {
    x: Math.random(),
    y,
    r: uniform(1, 2.8),
    vy: uniform(0.008, 0.024),
    sway: uniform(0, Math.PI * 2),
    swaySpeed: uniform(0.25, 0.7),
    twinkle: uniform(0, Math.PI * 2),
    tint: Math.random() < 0.7 ? '255,214,120' : '255,168,140',
  };
}

export function AmbientMotes({ active }: { active: boolean }) {
  const ref = useRef<HTMLCanvasElement>(null);

  useEffect(() => {
    const canvas = ref.current;
    const ctx = canvas?.getContext('2d');
    if (!active || !canvas || !ctx || reducedMotion()) return;
    let width = 0;
    let height = 0;
    const resize = new ResizeObserver(([entry]) => {
      width = entry.contentRect.width;
      height = entry.contentRect.height;
      sizeCanvas(canvas, ctx, width, height);
    });
    resize.observe(canvas);

    const motes = Array.from({ length: MOTES }, () => mote(Math.random()));
    let last = performance.now();
    let frame = requestAnimationFrame(step);

    function step(t: number) {
      frame = requestAnimationFrame(step);
      if (t - last < FRAME_MS || document.hidden) return;
      const dt = Math.min(0.1, (t - last) / 1000);
      last = t;
      clearCanvas(canvas!, ctx!);
      ctx!.globalCompositeOperation = 'lighter';
      for (let i = 0; i < motes.length; i++) {
        const m = motes[i];
        m.y -= m.vy * dt;
        m.sway += m.swaySpeed * dt;
        m.twinkle += 2.2 * dt;
        if (m.y < -0.05) motes[i] = mote(1.04);
        const drawn = motes[i];
        const x = (drawn.x + Math.sin(drawn.sway) * 0.012) * width;
        const y = drawn.y * height;
        const a = 0.22 + 0.38 * (0.5 + 0.5 * Math.sin(drawn.twinkle));
        const radius = 4 * drawn.r;
        const glow = ctx!.createRadialGradient(x, y, 0, x, y, radius);
        glow.addColorStop(0, `rgba(${drawn.tint},${a})`);
        glow.addColorStop(1, `rgba(${drawn.tint},0)`);
        ctx!.fillStyle = glow;
        ctx!.beginPath();
        ctx!.arc(x, y, radius, 0, Math.PI * 2);
        ctx!.fill();
      }
      ctx!.globalCompositeOperation = 'source-over';
    }

    return () => {
      cancelAnimationFrame(frame);
      resize.disconnect();
      clearCanvas(canvas, ctx);
    };
  }, [active]);

  return <canvas ref={ref} className="ov-ambient" aria-hidden="true" data-active={active} />;
}
