// What the creature does: the idle planner and its actions, physics and springs, particles, the
// reactions to the pointer, window moves and the game, and the frame loop's timing. Every function
// works only on the world it is given and on `Env` (a random source, the local hour and the
// sounds), with the time passed in seconds of the page's monotonic clock, so tests run them on a
// made-up clock.
import { jobBadge } from '../rail';
import type { GameView } from '../types';
import {
  BODY_H,
  GRAVITY,
  PARTICLE_LIMIT,
  SIDE_MARGIN,
  bodyScale,
  bodyTop,
  ceiling,
  clamp,
  clampX,
  hitbox,
  onCreature,
  type Action,
  type Box,
  type Mood,
  type Particle,
  type PetLayout,
  type World,
} from './world';

export type SoundCue =
  | { name: 'boing'; pitch: number }
  | { name: 'eep' }
  | { name: 'whee'; speed: number }
  | { name: 'plop'; impact: number }
  | { name: 'bonk' }
  | { name: 'woozy' }
  | { name: 'pip' }
  | { name: 'chime' };

export interface Env {
  /** Uniform in [0, 1). */
  random(): number;
  /** The local hour, 0 to 23. */
  hour(): number;
  sound(cue: SoundCue): void;
}

/** Uniform from `a` (included) to `b`. */
export function r(env: Env, a: number, b: number): number {
  return a + (b - a) * env.random();
}

// ---------------------------------------------------------------------------------------------
// Moods, bubbles, actions

export function setMood(w: World, mood: Mood, seconds: number, now: number): void {
  w.c.mood = mood;
  w.c.moodUntil = now + seconds;
}

export function showBubble(w: World, text: string, seconds: number, now: number): void {
  w.bubble = { text, born: now, until: now + seconds };
}

export function baseMood(w: World): Mood {
  if (w.asleep) return 'sleep';
  if (w.game?.state.kind === 'error') return 'sad';
  return 'normal';
}

/** Launches the creature `dx` sideways to a peak of `height` pixels. */
export function jump(w: World, dx: number, height: number, flip = false): void {
  const c = w.c;
  const launch = Math.sqrt(2 * GRAVITY * height);
  const flight = (2 * launch) / GRAVITY;
  const landX = clampX(w, c.x + dx);
  c.vx = (landX - c.x) / flight;
  c.vy = launch;
  c.air = true;
  c.bounce = false;
  if (Math.abs(dx) > 1) c.facing = Math.sign(dx);
  c.squash = -0.26;
  c.squashV = 0;
  c.spinV = flip ? ((dx >= 0 ? 1 : -1) * 2 * Math.PI) / flight : 0;
}

/** Empties the queue and drops the current action, unless it is a hop still in the air. */
export function clearQueue(w: World): void {
  w.queue = [];
  if (!(w.action?.kind === 'hop' && w.c.air)) w.action = null;
  w.c.squashTarget = 0;
}

/** Ends a sleep; a no-op while awake. */
export function wake(w: World, env: Env, now: number, quiet: boolean): void {
  if (!w.asleep) return;
  w.asleep = false;
  w.queue = [];
  w.action = null;
  w.c.squashTarget = 0;
  setMood(w, 'surprised', 0.7, now);
  w.lastActivity = now;
  if (!w.c.air && !w.c.carried) jump(w, 0, 18);
  if (!quiet) env.sound({ name: 'pip' });
}

/** Seconds without activity before the creature falls asleep: shorter at night. */
export function sleepDelay(hour: number): number {
  return hour >= 22 || hour < 6 ? 45 : 150;
}

function walk(w: World, env: Env): Action[] {
  const { width } = w.view;
  let target = width / 2;
  if (width >= 160) {
    for (let i = 0; i < 8; i++) {
      target = r(env, SIDE_MARGIN, width - SIDE_MARGIN);
      if (Math.abs(target - w.c.x) >= 60) break;
    }
  }
  const n = clamp(Math.round(Math.abs(target - w.c.x) / 72), 1, 6);
  const hops: Action[] = [];
  for (let i = 0; i < n; i++) {
    hops.push({ kind: 'hop', dx: (target - w.c.x) / n, height: r(env, 20, 36) });
  }
  return [...hops, { kind: 'wait', t: r(env, 0.6, 1.4) }];
}

const stateBubbles: Record<string, [string, number]> = {
  updateAvailable: ['Update!', 2.5],
  maintenance: ['Brb!', 2.5],
  offline: ['?', 2],
  notInstalled: ['Install me?', 2.5],
};

/** The idle planner: fills an empty queue. */
export function plan(w: World, env: Env, now: number): void {
  if (w.c.carried || w.c.air || w.action || w.queue.length > 0) return;
  const kind = w.game?.state.kind;
  if (kind === 'playing') {
    if (!w.asleep) w.queue = [{ kind: 'wait', t: 0.4, mood: 'sleep' }, { kind: 'sleep' }];
    return;
  }
  if (w.asleep) return;
  if (now - w.lastActivity > sleepDelay(env.hour())) {
    w.queue = [
      { kind: 'stretch', t: 0.9 },
      { kind: 'wait', t: 0.7, mood: 'sleep' },
      { kind: 'sleep' },
    ];
    return;
  }
  if (kind === 'working') {
    w.queue = [
      { kind: 'hop', dx: r(env, -14, 14), height: r(env, 10, 20) },
      { kind: 'wait', t: r(env, 1.2, 2.6) },
    ];
    return;
  }
  if (now > w.nextStateBubble) {
    w.nextStateBubble = now + r(env, 40, 70);
    const bubble = kind ? stateBubbles[kind] : undefined;
    if (bubble) showBubble(w, bubble[0], bubble[1], now);
  }
  if (w.reducedMotion) {
    w.queue = [{ kind: 'wait', t: r(env, 3, 6) }];
    return;
  }
  const u = env.random();
  if (u < 0.4) w.queue = walk(w, env);
  else if (u < 0.62) w.queue = [{ kind: 'wait', t: r(env, 1.5, 4) }];
  else if (u < 0.74) w.queue = [{ kind: 'sway', t: r(env, 2.4, 4) }];
  else if (u < 0.83)
    w.queue = [
      { kind: 'stretch', t: 0.9 },
      { kind: 'wait', t: 0.8 },
    ];
  else if (u < 0.92)
    w.queue = [
      { kind: 'hop', dx: 0, height: 14 },
      { kind: 'hop', dx: 0, height: 24 },
      { kind: 'wait', t: 1 },
    ];
  else
    w.queue = [
      { kind: 'hop', dx: r(env, -40, 40), height: 66, flip: true },
      { kind: 'wait', t: 1.2, mood: 'happy' },
    ];
}

/** Runs the current action (taking the next from the queue when there is none). */
export function runAction(w: World, env: Env, dt: number, now: number): void {
  if (!w.action) {
    const next = w.queue.shift();
    if (!next) return;
    w.action = { ...next, elapsed: 0, phase: 0 };
    if (next.kind === 'wait' && next.mood) setMood(w, next.mood, next.t + 0.2, now);
    if (next.kind === 'sway') setMood(w, 'happy', next.t, now);
    if (next.kind === 'sleep') {
      w.asleep = true;
      setMood(w, 'sleep', Infinity, now);
      w.nextZ = now + 0.4;
    }
  }
  const a = w.action;
  a.elapsed += dt;
  const c = w.c;
  switch (a.kind) {
    case 'hop':
      if (a.phase === 0) {
        c.squashTarget = 0.3;
        if (a.elapsed > 0.11) {
          a.phase = 1;
          c.squashTarget = 0;
          jump(w, a.dx, a.height, a.flip);
        }
      } else if (a.phase === 1) {
        if (!c.air) {
          a.phase = 2;
          a.elapsed = 0;
        }
      } else if (a.elapsed > 0.12) {
        w.action = null;
      }
      break;
    case 'wait':
    case 'sway':
      if (a.elapsed > a.t) w.action = null;
      break;
    case 'stretch':
      c.squashTarget = a.elapsed < 0.6 * a.t ? -0.24 : 0.08;
      if (a.elapsed > a.t) {
        c.squashTarget = 0;
        w.action = null;
      }
      break;
    case 'sleep':
      c.squashTarget = 0.06;
      if (now > w.nextZ) {
        addParticle(w, spawnZ(w, env));
        w.nextZ = now + 1.3;
      }
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// Physics

function land(w: World, env: Env, now: number): void {
  const c = w.c;
  const impact = -c.vy;
  c.y = 0;
  if (c.bounce && impact > 560) {
    c.vy = 0.38 * impact;
    c.vx *= 0.6;
    c.squash = 0.4;
    c.squashV = 0;
    dust(w, env, impact);
    env.sound({ name: 'boing', pitch: 0.8 + Math.min(0.3, impact / 3000) });
    return;
  }
  if (c.bounce) env.sound({ name: 'plop', impact });
  c.air = false;
  c.bounce = false;
  c.vx = 0;
  c.vy = 0;
  c.spin = 0;
  c.spinV = 0;
  c.squash = Math.min(0.42, 0.14 + impact / 2600);
  c.squashV = 0;
  dust(w, env, impact);
  if (w.greeting) {
    w.greeting = false;
    setMood(w, 'happy', 1.6, now);
    showBubble(w, 'Hi!', 2.2, now);
  }
}

/** Flight, landing, springs, eyes, blinks and mood expiry for one processed frame. */
export function stepPhysics(w: World, env: Env, dt: number, now: number): void {
  const c = w.c;
  const { width } = w.view;
  if (c.air && !c.carried) {
    c.vy -= GRAVITY * dt;
    c.y += c.vy * dt;
    c.x += c.vx * dt;
    c.spin += c.spinV * dt;
    if (c.x < SIDE_MARGIN || c.x > width - SIDE_MARGIN) {
      c.x = clampX(w, c.x);
      if (Math.abs(c.vx) > 260) env.sound({ name: 'bonk' });
      c.vx = -0.45 * c.vx;
    }
    c.y = Math.min(c.y, ceiling(w));
    if (c.y <= 0 && c.vy < 0) land(w, env, now);
  }

  const squashRest = c.air ? (c.vy > 0 ? -0.16 : -0.05) : c.squashTarget;
  c.squashV += (-(c.squash - squashRest) * 300 - c.squashV * 13) * dt;
  c.squash = clamp(c.squash + c.squashV * dt, -0.4, 0.5);

  let leanRest = 0;
  if (c.air) leanRest = clamp(c.vx * 0.0012, -0.25, 0.25);
  else if (w.action?.kind === 'sway') leanRest = Math.sin(w.action.elapsed * 2.8) * 0.1;
  c.leanV += (-(c.lean - leanRest) * 120 - c.leanV * 9) * dt;
  c.lean = clamp(c.lean + c.leanV * dt, -0.6, 0.6);

  w.shake *= Math.exp(-2 * dt);
  c.hover += ((c.hovered ? 1 : 0) - c.hover) * Math.min(1, 8 * dt);

  const eyeLevel = w.view.ground - c.y - BODY_H * bodyScale(w) * 0.55;
  const cur = w.cursor;
  if (cur && Math.hypot(cur.x - c.x, cur.y - eyeLevel) <= 650) {
    c.lookTX = clamp((cur.x - c.x) / 140, -1, 1);
    c.lookTY = clamp((cur.y - eyeLevel) / 140, -1, 1);
  } else if (now > c.glanceAt) {
    c.glanceAt = now + r(env, 1.5, 4);
    c.lookTX = r(env, -1, 1) * 0.8;
    c.lookTY = r(env, -0.4, 0.6);
  }
  const ease = Math.min(1, 10 * dt);
  c.lookX += (c.lookTX - c.lookX) * ease;
  c.lookY += (c.lookTY - c.lookY) * ease;

  if (now > c.blinkAt) {
    c.blinking = 0.13;
    c.blinkAt = env.random() < 0.15 ? now + 0.28 : now + r(env, 2.5, 6.5);
  }
  c.blinking = Math.max(0, c.blinking - dt);

  if (c.hover > 0.8 && (c.mood === 'normal' || c.mood === 'happy')) {
    c.mood = 'happy';
    c.moodUntil = Math.max(c.moodUntil, now + 0.3);
  }
  if (c.mood !== 'normal' && now > c.moodUntil) c.mood = baseMood(w);
}

// ---------------------------------------------------------------------------------------------
// Particles

function particle(w: World, fields: Partial<Particle> & Pick<Particle, 'kind'>): Particle {
  return {
    x: w.c.x,
    y: w.view.ground - w.c.y - 42,
    vx: 0,
    vy: 0,
    life: 0,
    max: 1,
    size: 6,
    rot: 0,
    vr: 0,
    color: '#fff',
    seed: 0,
    ...fields,
  };
}

/** Adds a particle, dropping the oldest beyond the limit. */
export function addParticle(w: World, p: Particle): void {
  w.particles.push(p);
  if (w.particles.length > PARTICLE_LIMIT) w.particles.shift();
}

function dust(w: World, env: Env, impact: number): void {
  const count = impact > 500 ? 6 : 4;
  for (let i = 0; i < count; i++) {
    const s = i % 2 === 0 ? -1 : 1;
    addParticle(
      w,
      particle(w, {
        kind: 'dust',
        x: w.c.x + s * r(env, 6, 18),
        y: w.view.ground - 2,
        vx: s * r(env, 25, 70),
        vy: -r(env, 4, 18),
        size: r(env, 3, 6),
        max: r(env, 0.35, 0.55),
        color: '255,244,222',
        seed: env.random(),
      }),
    );
  }
}

function hearts(w: World, env: Env, count: number): void {
  const top = bodyTop(w);
  for (let i = 0; i < count; i++) {
    addParticle(
      w,
      particle(w, {
        kind: 'heart',
        x: w.c.x + r(env, -14, 14),
        y: top - 4,
        vx: r(env, -30, 30),
        vy: -r(env, 45, 80),
        size: r(env, 6, 10),
        max: r(env, 1, 1.5),
        color: i % 3 === 0 ? '#FF9EC4' : '#FF7B8A',
        seed: env.random(),
      }),
    );
  }
}

const confettiColors = ['#FFC940', '#7CC6FF', '#5DDDA8', '#FF7B6E', '#F5A95B', '#C9A7FF'];

function spawnZ(w: World, env: Env): Particle {
  return particle(w, {
    kind: 'z',
    x: w.c.x + 10 * bodyScale(w),
    y: bodyTop(w) - 2,
    vx: r(env, 8, 16),
    vy: -r(env, 14, 22),
    size: 9,
    max: 2.2,
    color: '#CDBBFF',
    seed: env.random(),
  });
}

function goDizzy(w: World, env: Env, now: number): void {
  setMood(w, 'dizzy', 2.4, now);
  for (const seed of [0, 1 / 3, 2 / 3]) {
    addParticle(w, particle(w, { kind: 'star', size: 5, max: 2.3, color: '#FFE066', seed }));
  }
  showBubble(w, 'Whoa…', 1.6, now);
  env.sound({ name: 'woozy' });
}

/** Ages, moves and removes the particles for one processed frame. */
export function stepParticles(w: World, dt: number): void {
  const kept: Particle[] = [];
  for (const p of w.particles) {
    p.life += dt;
    if (p.life >= p.max) continue;
    if (p.kind === 'confetti') p.vy += 520 * dt;
    else if (p.kind === 'sweat') p.vy += 320 * dt;
    else if (p.kind === 'heart') p.vy += -18 * dt;
    if (p.kind === 'dust') {
      const k = Math.exp(-5 * dt);
      p.vx *= k;
      p.vy *= k;
    } else if (p.kind === 'confetti') {
      p.vx *= Math.exp(-1.2 * dt);
    }
    p.x += p.vx * dt;
    p.y += p.vy * dt;
    p.rot += p.vr * dt;
    kept.push(p);
  }
  w.particles = kept;
}

// ---------------------------------------------------------------------------------------------
// The frame loop

/** Whether anything moves that needs every frame. A sleeping "z" does not: it drifts as well at
 *  the sleeping pace. */
export function busy(w: World): boolean {
  return (
    w.c.air ||
    w.c.carried ||
    w.press !== null ||
    w.c.hover > 0.05 ||
    w.particles.some((p) => p.kind !== 'z')
  );
}

/** How many animation frames make one processed frame: 1 while busy, 4 asleep, else 2. */
export function frameStride(w: World): number {
  if (busy(w)) return 1;
  return w.asleep ? 4 : 2;
}

export interface FrameOutcome {
  /** The frame was processed and must be drawn. */
  processed: boolean;
  /** The hit box to report to the back end, when it changed. */
  hitbox: Box | null;
}

/** One animation frame at `timestamp` (milliseconds of the page's clock). */
export function frame(w: World, env: Env, timestamp: number): FrameOutcome {
  w.frame += 1;
  if (w.frame % frameStride(w) !== 0) return { processed: false, hitbox: null };
  let dt = w.lastTime === null ? NaN : (timestamp - w.lastTime) / 1000;
  if (!(dt > 0)) dt = 0.016;
  dt = Math.min(dt, 0.05);
  w.lastTime = timestamp;
  const now = timestamp / 1000;

  plan(w, env, now);
  runAction(w, env, dt, now);
  stepPhysics(w, env, dt, now);
  stepParticles(w, dt);
  if (w.c.mood === 'hold' && env.random() < 1.5 * dt) {
    addParticle(
      w,
      particle(w, {
        kind: 'sweat',
        x: w.c.x + w.c.facing * 16 * bodyScale(w),
        y: bodyTop(w) + 6,
        vy: -20,
        size: 3,
        max: 0.6,
        seed: env.random(),
      }),
    );
  }
  let box: Box | null = null;
  if (w.frame % 4 === 0) {
    const b = hitbox(w);
    const text = [b.x, b.y, b.w, b.h].map((v) => Math.round(v)).join(',');
    if (text !== w.lastHitbox) {
      w.lastHitbox = text;
      box = b;
    }
  }
  return { processed: true, hitbox: box };
}

// ---------------------------------------------------------------------------------------------
// Layout and start-up

export function resize(w: World, width: number, height: number, ratio: number): void {
  w.view.width = width;
  w.view.height = height;
  w.view.ratio = ratio || 1;
  w.c.x = clampX(w, w.c.x);
}

/** Takes the layout's ground and inside; the page measures its own size. */
export function applyLayout(w: World, layout: PetLayout | null | undefined): void {
  if (!layout) return;
  w.view.ground = layout.ground;
  w.view.inside = layout.inside;
  resize(w, w.view.width, w.view.height, w.view.ratio);
}

/** The creature's entrance: from the top of the window at 72 % of its width, falling. */
export function dropIn(w: World): void {
  w.c.x = clampX(w, 0.72 * w.view.width);
  w.c.y = ceiling(w);
  w.c.air = true;
  w.c.vy = 0;
}

// ---------------------------------------------------------------------------------------------
// Back-end events

export function onCursor(w: World, env: Env, x: number, y: number, now: number): void {
  w.cursor = { x, y };
  w.lastActivity = now;
  if (!w.press) w.c.hovered = onCreature(w, x, y);
  if (w.asleep && Math.hypot(x - w.c.x, y - (w.view.ground - w.c.y - 20)) < 70) {
    wake(w, env, now, false);
  }
}

/** Shown again: after more than 30 s away the creature greets the user. */
export function onShown(w: World, env: Env, now: number): void {
  const away = w.hiddenAt === null ? 0 : now - w.hiddenAt;
  w.hiddenAt = null;
  if (away > 30) {
    w.lastActivity = now;
    if (w.game?.state.kind !== 'playing') wake(w, env, now, false);
    showBubble(w, 'Hi!', 1.8, now);
  }
}

export function onHidden(w: World, now: number): void {
  w.hiddenAt = now;
}

/** Main moved by a small amount: the creature lags behind, sways and may get dizzy. */
export function onMoved(w: World, env: Env, dx: number, dy: number, now: number): void {
  const c = w.c;
  if (c.carried) return;
  w.lastActivity = now;
  wake(w, env, now, false);
  const amount = Math.abs(dx) + Math.abs(dy);
  w.shake += amount;
  c.x = clampX(w, c.x - 0.45 * dx);
  c.leanV += clamp(-0.045 * dx, -2.6, 2.6);
  if (!c.air) {
    if (dy < -1.5) {
      c.squashV += Math.min(7, -0.4 * dy);
    } else if (dy > 1.5) {
      c.air = true;
      c.y = Math.min(0.8 * dy, 30);
      c.vx = 0;
      c.vy = 0;
    }
  }
  if (amount > 12 && c.mood !== 'dizzy') setMood(w, 'hold', 0.5, now);
  if (w.shake > 750 && c.mood !== 'dizzy') {
    w.shake = 0;
    goDizzy(w, env, now);
  }
}

/** Takes a game view; `startup` takes it without reactions. */
export function takeGame(w: World, env: Env, view: GameView, now: number, startup = false): void {
  const before = w.game?.state.kind;
  w.game = view;
  const kind = view.state.kind;
  if (startup || before === kind) return;
  w.lastActivity = now;
  if (kind !== 'playing') wake(w, env, now, false);
  switch (kind) {
    case 'playing':
      clearQueue(w);
      break;
    case 'working':
      if (before !== 'paused') showBubble(w, 'Let’s go!', 1.8, now);
      break;
    case 'error':
      setMood(w, 'sad', 4, now);
      showBubble(w, 'Oops…', 2.5, now);
      break;
    case 'maintenance':
      showBubble(w, 'Brb!', 2.5, now);
      break;
    case 'updateAvailable':
      showBubble(w, 'Update!', 2.5, now);
      break;
    case 'paused':
      showBubble(w, 'Paused', 1.6, now);
      break;
  }
}

/** A finished install or update. */
export function celebrate(w: World, env: Env, now: number): void {
  wake(w, env, now, true);
  clearQueue(w);
  setMood(w, 'happy', 3.8, now);
  showBubble(w, 'Yay!', 2.6, now);
  const top = bodyTop(w);
  for (let i = 0; i < 46; i++) {
    addParticle(
      w,
      particle(w, {
        kind: 'confetti',
        x: w.c.x + r(env, -10, 10),
        y: top,
        vx: r(env, -170, 170),
        vy: -r(env, 170, 380),
        size: r(env, 4, 6.5),
        max: r(env, 1.4, 2.1),
        color: confettiColors[i % confettiColors.length],
        rot: r(env, 0, 6),
        vr: r(env, -9, 9),
        seed: env.random(),
      }),
    );
  }
  for (let i = 0; i < 10; i++) {
    addParticle(
      w,
      particle(w, {
        kind: 'spark',
        x: w.c.x + r(env, -34, 34),
        y: top + r(env, -26, 10),
        vx: r(env, -15, 15),
        vy: -r(env, 5, 25),
        size: r(env, 4, 7),
        max: r(env, 0.7, 1.2),
        color: env.random() < 0.6 ? '#FFE58F' : '#FFFFFF',
        seed: env.random(),
      }),
    );
  }
  env.sound({ name: 'chime' });
  w.queue = [
    { kind: 'hop', dx: 0, height: 52 },
    { kind: 'hop', dx: 0, height: 38 },
    { kind: 'hop', dx: r(env, -30, 30), height: 72, flip: true },
    { kind: 'wait', t: 1.2, mood: 'happy' },
  ];
}

export function onJobFinished(
  w: World,
  env: Env,
  done: { gameId: string; kind: string },
  now: number,
): void {
  if (w.gameId !== null && done.gameId !== w.gameId) return;
  if (done.kind === 'install' || done.kind === 'update') {
    celebrate(w, env, now);
  } else if (done.kind === 'repair') {
    setMood(w, 'happy', 2, now);
    showBubble(w, 'All good!', 2, now);
    w.queue = [
      { kind: 'hop', dx: 0, height: 30 },
      { kind: 'wait', t: 1 },
    ];
  }
}

// ---------------------------------------------------------------------------------------------
// Pointer input (page coordinates; times in milliseconds of the page's clock)

/** A press; only one on the creature counts. True when it started a press. */
export function pointerDown(w: World, x: number, y: number, ms: number): boolean {
  if (!onCreature(w, x, y)) return false;
  w.press = { x, y };
  w.samples = [{ x, y, t: ms }];
  return true;
}

export function pointerMove(w: World, env: Env, x: number, y: number, ms: number): void {
  const c = w.c;
  c.hovered = onCreature(w, x, y);
  if (!w.press) return;
  w.samples.push({ x, y, t: ms });
  if (w.samples.length > 6) w.samples.shift();
  if (!c.carried && Math.hypot(x - w.press.x, y - w.press.y) > 6) {
    const now = ms / 1000;
    clearQueue(w);
    wake(w, env, now, true);
    c.carried = true;
    c.air = false;
    c.spin = 0;
    setMood(w, 'hold', Infinity, now);
    env.sound({ name: 'eep' });
  }
  if (c.carried) {
    const s = bodyScale(w);
    const nx = clampX(w, x);
    c.leanV += clamp((nx - c.x) * 0.08, -2, 2);
    c.x = nx;
    c.y = clamp(w.view.ground - y - BODY_H * s * 0.4, 0, ceiling(w));
    c.squashTarget = -0.18;
  }
}

/**
 * The end of a press: a release at `point`, or a cancel without one (the pointer is then taken to
 * have stayed where it was last seen). The release point joins the samples, so a pet held still
 * before it is let go is not thrown with the speed of an earlier move. True when a press ended.
 */
export function pointerUp(
  w: World,
  env: Env,
  point: { x: number; y: number } | null,
  ms: number,
): boolean {
  if (!w.press) return false;
  const now = ms / 1000;
  const last = w.samples[w.samples.length - 1];
  const at = point ?? (last ? { x: last.x, y: last.y } : w.press);
  w.samples.push({ x: at.x, y: at.y, t: ms });
  if (w.samples.length > 6) w.samples.shift();
  w.press = null;
  w.lastActivity = now;
  const c = w.c;
  if (c.carried) {
    const first = w.samples[0];
    const end = w.samples[w.samples.length - 1];
    const elapsed = Math.max(0.016, (end.t - first.t) / 1000);
    c.vx = clamp((end.x - first.x) / elapsed, -900, 900);
    c.vy = clamp(-(end.y - first.y) / elapsed, -300, 900);
    c.carried = false;
    c.squashTarget = 0;
    c.air = true;
    c.bounce = true;
    c.spinV = Math.abs(c.vx) > 500 ? 9 * Math.sign(c.vx) : 0;
    setMood(w, 'surprised', 0.9, now);
    const speed = Math.hypot(c.vx, c.vy);
    if (speed > 380) env.sound({ name: 'whee', speed });
    return true;
  }
  wake(w, env, now, true);
  w.clicks = w.clicks.filter((t) => now - t <= 1.6);
  w.clicks.push(now);
  if (w.clicks.length >= 5) {
    w.clicks = [];
    clearQueue(w);
    goDizzy(w, env, now);
    return true;
  }
  const n = w.clicks.length;
  clearQueue(w);
  setMood(w, 'happy', 1.4, now);
  hearts(w, env, 2 + n);
  env.sound({ name: 'boing', pitch: 1 + 0.08 * n });
  if (!c.air) jump(w, 0, 46 + 8 * n, n === 4);
  return true;
}

export function pointerLeave(w: World): void {
  if (!w.press) w.c.hovered = false;
}

// ---------------------------------------------------------------------------------------------
// The bubble

export interface BubbleContent {
  text: string;
  dot: string | null;
  /** A timed bubble pops in and fades out; the job badge does neither. */
  timed: boolean;
  born: number;
  until: number;
}

export function bubbleContent(w: World, now: number): BubbleContent | null {
  const b = w.bubble;
  if (b && now < b.until)
    return { text: b.text, dot: null, timed: true, born: b.born, until: b.until };
  if (!w.game || w.asleep) return null;
  const badge = jobBadge(w.game);
  if (!badge) return null;
  return {
    text: `${Math.floor(badge.percent)}%`,
    dot: badge.color,
    timed: false,
    born: 0,
    until: 0,
  };
}
