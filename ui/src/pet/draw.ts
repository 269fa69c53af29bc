// Drawing the pet's picture on its canvas: the creature with its ground shadow and face, the
// particles and the speech bubble, from paths, gradients and text only. The whole picture is drawn
// again on every processed frame.
import { bubbleContent } from './behaviour';
import { BODY_H, BODY_W, BUBBLE_FONT, bodyScale, bodyTop, clamp, type World } from './world';

const INK = '#22172E';

/** Clears the canvas (in device pixels) and draws the picture at time `now` (seconds). */
export function drawWorld(g: CanvasRenderingContext2D, w: World, now: number): void {
  const { ratio, width, height } = w.view;
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.clearRect(0, 0, width, height);
  drawCreature(g, w, now);
  drawParticles(g, w, now);
  drawBubble(g, w, now);
}

// ---------------------------------------------------------------------------------------------
// The creature

type Pt = [number, number];

function roundedTriangle(g: CanvasRenderingContext2D, pts: Pt[], radii: number[]): void {
  let [p0, p1, p2] = pts;
  let [r0, r1, r2] = radii;
  if ((p1[0] - p0[0]) * (p2[1] - p0[1]) - (p2[0] - p0[0]) * (p1[1] - p0[1]) < 0) {
    [p1, p2] = [p2, p1];
    [r1, r2] = [r2, r1];
  }
  const corners = [p0, p1, p2];
  const rs = [r0, r1, r2];
  const mid = (a: Pt, b: Pt): Pt => [(a[0] + b[0]) / 2, (a[1] + b[1]) / 2];
  const start = mid(p2, p0);
  g.moveTo(start[0], start[1]);
  for (let i = 0; i < 3; i++) {
    const p = corners[i];
    const towards = mid(p, corners[(i + 1) % 3]);
    g.arcTo(p[0], p[1], towards[0], towards[1], rs[i]);
  }
  g.closePath();
}

function bodyPath(g: CanvasRenderingContext2D, w: number, h: number, footAngle: number): void {
  const a = w / 2;
  const l = -0.47 * h;
  const s = -0.07 * h;
  const f = l + h;
  const p = s - l;
  g.beginPath();
  g.moveTo(-a, l);
  g.bezierCurveTo(-a, l - 0.56 * f, -0.6 * a, -h, 0, -h);
  g.bezierCurveTo(0.6 * a, -h, a, l - 0.56 * f, a, l);
  g.bezierCurveTo(a, l + 0.6 * p, 0.62 * a, s, 0, s);
  g.bezierCurveTo(-0.62 * a, s, -a, l + 0.6 * p, -a, l);
  g.closePath();
  for (const c of [-1, 1]) {
    const cx = 0.3 * c * w;
    const cy = -0.1 * h;
    const turn = -c * footAngle;
    const cos = Math.cos(turn);
    const sin = Math.sin(turn);
    const rot = ([x, y]: Pt): Pt => [
      cx + (x - cx) * cos - (y - cy) * sin,
      cy + (x - cx) * sin + (y - cy) * cos,
    ];
    roundedTriangle(
      g,
      [
        rot([0.3 * c * w, -0.17 * h]),
        rot([0.42 * c * w, -0.012 * h]),
        rot([0.17 * c * w, -0.012 * h]),
      ],
      [0.03 * w, 0.05 * w, 0.045 * w],
    );
  }
}

function drawCreature(g: CanvasRenderingContext2D, world: World, now: number): void {
  const c = world.c;
  const t = bodyScale(world);
  const w = BODY_W * t;
  const h = BODY_H * t;
  const ground = world.view.ground;

  const breathing = c.air
    ? 0
    : c.mood === 'sleep'
      ? Math.sin(1.7 * now) * 0.05
      : Math.sin(2.4 * now) * 0.022;
  const s = c.squash + breathing;
  const footAngle =
    (c.air || c.carried ? -0.32 : 0) +
    Math.max(0, s) * 0.55 +
    (c.carried ? Math.sin(16 * now) * 0.28 : 0);

  // Ground shadow: it stays on the ground and shrinks and fades as the creature rises.
  const k = Math.min(1, c.y / 120);
  g.save();
  g.globalAlpha = 0.32 * (1 - 0.7 * k);
  g.fillStyle = '#170E20';
  g.beginPath();
  g.ellipse(
    c.x,
    ground + 0.5,
    BODY_W * t * 0.47 * (1 - 0.45 * k),
    3 * t * (1 - 0.4 * k),
    0,
    0,
    Math.PI * 2,
  );
  g.fill();
  g.restore();

  g.save();
  g.translate(c.x, ground - c.y);
  g.rotate(c.lean + c.spin + c.hover * Math.sin(9 * now) * 0.05);
  g.scale(1 + 0.85 * s, 1 - s);

  const fill = g.createLinearGradient(0, -1.05 * h, 0, 0);
  fill.addColorStop(0, '#FFD5DF');
  fill.addColorStop(0.55, '#FF9FB3');
  fill.addColorStop(1, '#FF7590');
  bodyPath(g, w, h, footAngle);
  g.save();
  g.shadowColor = 'rgba(110,20,45,0.36)';
  g.shadowBlur = 7 * t;
  g.shadowOffsetY = 1.5 * t;
  g.fillStyle = fill;
  g.fill();
  g.restore();
  g.lineWidth = 2.6 * t;
  g.strokeStyle = 'rgba(178,44,82,0.5)';
  g.stroke();
  g.fillStyle = fill;
  g.fill();

  const shade = g.createRadialGradient(0.22 * w, -0.2 * h, 1, 0.22 * w, -0.2 * h, 0.6 * w);
  shade.addColorStop(0, 'rgba(232,58,98,0.2)');
  shade.addColorStop(1, 'rgba(232,58,98,0)');
  g.fillStyle = shade;
  g.fill();

  g.fillStyle = 'rgba(255,255,255,0.72)';
  g.beginPath();
  g.ellipse(-0.24 * w, -0.84 * h, 0.12 * w, 0.07 * h, -0.35, 0, Math.PI * 2);
  g.fill();
  g.fillStyle = 'rgba(255,255,255,0.95)';
  g.beginPath();
  g.arc(-0.1 * w, -0.92 * h, 1.6 * t, 0, Math.PI * 2);
  g.fill();

  drawFace(g, world, w, h, t);
  g.restore();
}

function drawFace(
  g: CanvasRenderingContext2D,
  world: World,
  w: number,
  h: number,
  t: number,
): void {
  const c = world.c;
  const e = c.lookX * 3 * t + c.facing * 1.2 * t;
  const v = c.lookY * 1.8 * t;
  const eyeLine = -0.57 * h + v;
  const size = 4.6 * t;
  g.lineCap = 'round';
  g.lineJoin = 'round';

  g.fillStyle = `rgba(255,70,110,${0.26 + 0.26 * c.hover + (c.mood === 'happy' ? 0.12 : 0)})`;
  for (const k of [-1, 1]) {
    g.beginPath();
    g.ellipse(k * 0.31 * w + 0.4 * e, -0.4 * h, 4.6 * t, 2.4 * t, 0, 0, Math.PI * 2);
    g.fill();
  }

  g.strokeStyle = INK;
  g.fillStyle = INK;
  for (const k of [-1, 1]) {
    const d = k * 0.19 * w + e;
    const u = eyeLine;
    g.lineWidth = 2.1 * t;
    g.beginPath();
    switch (c.mood) {
      case 'happy':
        g.moveTo(d - 0.85 * size, u + 0.35 * size);
        g.quadraticCurveTo(d, u - 0.9 * size, d + 0.85 * size, u + 0.35 * size);
        g.stroke();
        break;
      case 'sleep':
        g.moveTo(d - 0.85 * size, u - 0.1 * size);
        g.quadraticCurveTo(d, u + 0.7 * size, d + 0.85 * size, u - 0.1 * size);
        g.stroke();
        break;
      case 'hold':
        g.moveTo(d - 0.7 * k * size, u - 0.7 * size);
        g.lineTo(d + 0.55 * k * size, u);
        g.lineTo(d - 0.7 * k * size, u + 0.7 * size);
        g.stroke();
        break;
      case 'dizzy':
        g.lineWidth = 1.4 * t;
        for (let th = 0; th < 4 * Math.PI; th += 0.4) {
          const radius = (th / (4 * Math.PI)) * size;
          const px = d + Math.cos(k * th) * radius;
          const py = u + Math.sin(k * th) * radius;
          if (th === 0) g.moveTo(px, py);
          else g.lineTo(px, py);
        }
        g.stroke();
        break;
      default: {
        const y = c.mood === 'surprised' ? 1.15 * size : size;
        if (c.blinking > 0) {
          g.moveTo(d - 0.85 * y, u);
          g.quadraticCurveTo(d, u + 0.35 * y, d + 0.85 * y, u);
          g.stroke();
          break;
        }
        g.ellipse(d, u, y, y * (c.mood === 'sad' ? 0.82 : 1), 0, 0, Math.PI * 2);
        g.fill();
        g.fillStyle = '#FFFFFF';
        g.beginPath();
        g.arc(d + 0.36 * y, u - 0.36 * y, 0.42 * y, 0, Math.PI * 2);
        g.fill();
        g.beginPath();
        g.arc(d - 0.38 * y, u + 0.4 * y, 0.14 * y, 0, Math.PI * 2);
        g.fill();
        g.fillStyle = INK;
        if (c.mood === 'sad') {
          g.lineWidth = 1.5 * t;
          g.beginPath();
          g.moveTo(d - 0.9 * k * y, u - 1.25 * y);
          g.lineTo(d + 0.5 * k * y, u - 1.6 * y);
          g.stroke();
        }
      }
    }
  }

  const mx = 0.6 * e;
  const my = -0.39 * h + 0.5 * v;
  g.lineWidth = 1.3 * t;
  const triangle = (q: number, gh: number, color: string) => {
    g.beginPath();
    g.moveTo(mx - q, my - 0.35 * gh);
    g.lineTo(mx + q, my - 0.35 * gh);
    g.lineTo(mx, my + 0.65 * gh);
    g.closePath();
    g.fillStyle = color;
    g.fill();
    g.stroke();
  };
  switch (c.mood) {
    case 'happy':
      triangle(3.6 * t, 5.4 * t, '#E2466A');
      break;
    case 'surprised':
      g.beginPath();
      g.ellipse(mx, my + 0.6 * t, 2.1 * t, 2.6 * t, 0, 0, Math.PI * 2);
      g.fillStyle = '#E2466A';
      g.fill();
      g.stroke();
      break;
    case 'sleep':
      triangle(1.6 * t, 2.2 * t, '#FFF1F4');
      break;
    case 'sad':
      g.lineWidth = 1.7 * t;
      g.beginPath();
      g.moveTo(mx - 3 * t, my + 1.8 * t);
      g.quadraticCurveTo(mx, my - 1.2 * t, mx + 3 * t, my + 1.8 * t);
      g.stroke();
      break;
    case 'hold':
    case 'dizzy':
      g.lineWidth = 1.7 * t;
      g.beginPath();
      g.moveTo(mx - 4 * t, my + t);
      g.quadraticCurveTo(mx - 2 * t, my - t, mx, my + t);
      g.quadraticCurveTo(mx + 2 * t, my + 3 * t, mx + 4 * t, my + t);
      g.stroke();
      break;
    default:
      triangle(2.5 * t, 3.6 * t, '#FFF1F4');
  }
}

// ---------------------------------------------------------------------------------------------
// Particles

function starPath(g: CanvasRenderingContext2D, n: number, radius: number, inner: number): void {
  g.beginPath();
  for (let i = 0; i < 2 * n; i++) {
    const angle = (i * Math.PI) / n - Math.PI / 2;
    const rr = i % 2 === 0 ? radius : inner * radius;
    const px = Math.cos(angle) * rr;
    const py = Math.sin(angle) * rr;
    if (i === 0) g.moveTo(px, py);
    else g.lineTo(px, py);
  }
  g.closePath();
}

function drawParticles(g: CanvasRenderingContext2D, w: World, now: number): void {
  const t = bodyScale(w);
  for (const p of w.particles) {
    const age = p.life / p.max;
    g.save();
    g.globalAlpha = age <= 0.65 ? 1 : Math.max(0, 1 - (age - 0.65) / 0.35);
    g.fillStyle = p.color;
    switch (p.kind) {
      case 'dust':
        g.fillStyle = `rgba(${p.color},${0.75 * (1 - age)})`;
        g.beginPath();
        g.arc(p.x, p.y, p.size * (0.7 + 0.8 * age), 0, Math.PI * 2);
        g.fill();
        break;
      case 'heart': {
        const s = p.size;
        g.translate(p.x + 4 * Math.sin(6 * p.life + 6 * p.seed), p.y);
        g.beginPath();
        g.moveTo(0, 0.35 * s);
        g.bezierCurveTo(-1.1 * s, -0.35 * s, -0.5 * s, -1.05 * s, 0, -0.45 * s);
        g.bezierCurveTo(0.5 * s, -1.05 * s, 1.1 * s, -0.35 * s, 0, 0.35 * s);
        g.fill();
        break;
      }
      case 'spark':
        g.translate(p.x, p.y);
        g.rotate(2 * p.life);
        starPath(g, 4, p.size * (0.6 + 0.4 * Math.sin(12 * p.life)), 0.32);
        g.fill();
        break;
      case 'star': {
        const a = 5 * now + 2 * Math.PI * p.seed;
        g.translate(w.c.x + 20 * t * Math.cos(a), bodyTop(w) - 6 + 5 * Math.sin(a));
        starPath(g, 5, p.size, 0.45);
        g.fill();
        break;
      }
      case 'z':
        g.font = `700 ${Math.round(p.size + 7 * age)}px 'Baloo 2', system-ui, sans-serif`;
        g.fillText('z', p.x, p.y);
        break;
      case 'confetti':
        g.translate(p.x, p.y);
        g.rotate(p.rot);
        g.fillRect(-p.size / 2, -0.3 * p.size, p.size, 0.6 * p.size);
        break;
      case 'sweat':
        g.fillStyle = '#8FD0FF';
        g.translate(p.x, p.y);
        g.beginPath();
        g.moveTo(0, -p.size);
        g.quadraticCurveTo(0.8 * p.size, 0, 0, 0.6 * p.size);
        g.quadraticCurveTo(-0.8 * p.size, 0, 0, -p.size);
        g.fill();
        break;
    }
    g.restore();
  }
}

// ---------------------------------------------------------------------------------------------
// The speech bubble

function roundedRect(
  g: CanvasRenderingContext2D,
  x: number,
  y: number,
  w: number,
  h: number,
  r: number,
) {
  g.beginPath();
  g.moveTo(x + r, y);
  g.arcTo(x + w, y, x + w, y + h, r);
  g.arcTo(x + w, y + h, x, y + h, r);
  g.arcTo(x, y + h, x, y, r);
  g.arcTo(x, y, x + w, y, r);
  g.closePath();
}

/** Where the bubble goes: its centre, top and the tail's tip x, kept inside the page. */
export function bubbleFrame(w: World, textWidth: number, dot: boolean) {
  const tw = textWidth + (dot ? 12 : 0);
  const bw = tw + 18;
  const cx = clamp(w.c.x, bw / 2 + 4, w.view.width - bw / 2 - 4);
  const top = Math.max(2, bodyTop(w) - 10 - 24);
  const tail = clamp(w.c.x, cx - bw / 2 + 12, cx + bw / 2 - 12);
  return { tw, bw, cx, top, tail };
}

function drawBubble(g: CanvasRenderingContext2D, w: World, now: number): void {
  const content = bubbleContent(w, now);
  if (!content) return;
  g.save();
  g.font = BUBBLE_FONT;
  const { tw, bw, cx, top, tail } = bubbleFrame(
    w,
    g.measureText(content.text).width,
    content.dot !== null,
  );
  if (content.timed) {
    g.globalAlpha = clamp((content.until - now) / 0.25, 0, 1);
    const m = Math.min(1, (now - content.born) / 0.16);
    const scale = 0.7 + 0.3 * (1 - (1 - m) ** 3) + 0.06 * Math.sin(Math.PI * m);
    g.translate(cx, top + 24);
    g.scale(scale, scale);
    g.translate(-cx, -(top + 24));
  }
  g.save();
  g.shadowColor = 'rgba(0,0,0,0.3)';
  g.shadowBlur = 8;
  g.shadowOffsetY = 2;
  g.fillStyle = 'rgba(27,23,36,0.94)';
  roundedRect(g, cx - bw / 2, top, bw, 24, 10);
  g.fill();
  g.restore();
  g.fillStyle = 'rgba(27,23,36,0.94)';
  g.beginPath();
  g.moveTo(tail - 5, top + 23.5);
  g.lineTo(tail, top + 30);
  g.lineTo(tail + 5, top + 23.5);
  g.closePath();
  g.fill();
  g.strokeStyle = 'rgba(255,255,255,0.14)';
  g.lineWidth = 1;
  roundedRect(g, cx - bw / 2, top, bw, 24, 10);
  g.stroke();

  let x0 = cx - tw / 2;
  if (content.dot) {
    g.fillStyle = content.dot;
    g.beginPath();
    g.arc(x0 + 4, top + 12, 3.2, 0, Math.PI * 2);
    g.fill();
    x0 += 12;
  }
  g.fillStyle = '#FBF6EE';
  g.textBaseline = 'middle';
  g.fillText(content.text, x0, top + 13);
  g.restore();
}
