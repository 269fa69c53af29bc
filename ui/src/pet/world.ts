// The pet page's state: the viewport, the creature, its actions, bubble and particles, and what
// the page knows of the game. Plain records; behaviour.ts changes them, draw.ts reads them.
import type { GameView } from '../types';

export const GRAVITY = 1500;
export const BODY_W = 56;
export const BODY_H = 42;
export const SIDE_MARGIN = 30;
export const PARTICLE_LIMIT = 220;
export const BUBBLE_FONT = "700 13px 'Baloo 2', 'Segoe UI', system-ui, sans-serif";

export type Mood = 'normal' | 'happy' | 'sad' | 'sleep' | 'surprised' | 'hold' | 'dizzy';

export type Action =
  | { kind: 'hop'; dx: number; height: number; flip?: boolean }
  | { kind: 'wait'; t: number; mood?: Mood }
  | { kind: 'sway'; t: number }
  | { kind: 'stretch'; t: number }
  | { kind: 'sleep' };

export type RunningAction = Action & { elapsed: number; phase: number };

export type ParticleKind = 'dust' | 'heart' | 'spark' | 'star' | 'z' | 'confetti' | 'sweat';

export interface Particle {
  kind: ParticleKind;
  x: number;
  y: number;
  vx: number;
  vy: number;
  life: number;
  max: number;
  size: number;
  rot: number;
  vr: number;
  color: string;
  seed: number;
}

export interface Bubble {
  text: string;
  born: number;
  until: number;
}

export interface Viewport {
  width: number;
  height: number;
  ratio: number;
  ground: number;
  inside: boolean;
}

export interface Creature {
  x: number;
  y: number;
  vx: number;
  vy: number;
  air: boolean;
  bounce: boolean;
  facing: number;
  spin: number;
  spinV: number;
  squash: number;
  squashV: number;
  squashTarget: number;
  lean: number;
  leanV: number;
  mood: Mood;
  moodUntil: number;
  blinkAt: number;
  blinking: number;
  lookX: number;
  lookY: number;
  lookTX: number;
  lookTY: number;
  glanceAt: number;
  hover: number;
  hovered: boolean;
  carried: boolean;
}

export interface Sample {
  x: number;
  y: number;
  t: number; // milliseconds
}

export interface World {
  view: Viewport;
  c: Creature;
  asleep: boolean;
  lastActivity: number;
  shake: number;
  cursor: { x: number; y: number } | null;
  clicks: number[];
  nextZ: number;
  nextStateBubble: number;
  queue: Action[];
  action: RunningAction | null;
  bubble: Bubble | null;
  particles: Particle[];
  game: GameView | null;
  gameId: string | null;
  greeting: boolean;
  hiddenAt: number | null;
  lastHitbox: string;
  press: { x: number; y: number } | null;
  samples: Sample[];
  reducedMotion: boolean;
  // Frame loop bookkeeping.
  frame: number;
  lastTime: number | null;
}

/** The page's layout as the back end computes it (logical pixels). */
export interface PetLayout {
  width: number;
  height: number;
  ground: number;
  inside: boolean;
}

export function createWorld(width: number, height: number, ratio: number, now: number): World {
  return {
    view: { width, height, ratio: ratio || 1, ground: height - 2, inside: false },
    c: {
      x: 0.72 * width,
      y: 0,
      vx: 0,
      vy: 0,
      air: false,
      bounce: false,
      facing: -1,
      spin: 0,
      spinV: 0,
      squash: 0,
      squashV: 0,
      squashTarget: 0,
      lean: 0,
      leanV: 0,
      mood: 'normal',
      moodUntil: 0,
      blinkAt: 2,
      blinking: 0,
      lookX: 0,
      lookY: 0,
      lookTX: 0,
      lookTY: 0,
      glanceAt: 0,
      hover: 0,
      hovered: false,
      carried: false,
    },
    asleep: false,
    lastActivity: now,
    shake: 0,
    cursor: null,
    clicks: [],
    nextZ: 0,
    nextStateBubble: now + 40,
    queue: [],
    action: null,
    bubble: null,
    particles: [],
    game: null,
    gameId: null,
    greeting: true,
    hiddenAt: null,
    lastHitbox: '',
    press: null,
    samples: [],
    reducedMotion: false,
    frame: 0,
    lastTime: null,
  };
}

export function clamp(v: number, lo: number, hi: number): number {
  return Math.min(hi, Math.max(lo, v));
}

/** 0.7 while the strip lies over the main window, else 1. */
export function bodyScale(w: World): number {
  return w.view.inside ? 0.7 : 1;
}

/** x kept at least the side margin from both edges (the left one wins in a narrow window). */
export function clampX(w: World, x: number): number {
  return clamp(x, SIDE_MARGIN, Math.max(SIDE_MARGIN, w.view.width - SIDE_MARGIN));
}

/** The highest the creature's bottom may be above the ground: its head stays in the window. */
export function ceiling(w: World): number {
  return Math.max(0, w.view.ground - BODY_H * bodyScale(w) - 4);
}

/** The page y of the top of the creature's body. */
export function bodyTop(w: World): number {
  return w.view.ground - w.c.y - BODY_H * bodyScale(w) * (1 - Math.max(0, w.c.squash) * 0.6);
}

export interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** The rectangle on which the creature can be pressed (and which the back end keeps clickable). */
export function hitbox(w: World): Box {
  const s = bodyScale(w);
  const width = BODY_W * 1.08 * s * (1 + Math.max(0, w.c.squash) * 0.85);
  const height = BODY_H * s * (1 - Math.min(0, w.c.squash));
  return {
    x: w.c.x - width / 2 - 6,
    y: w.view.ground - w.c.y - height - 8,
    w: width + 12,
    h: height + 14,
  };
}

export function onCreature(w: World, x: number, y: number): boolean {
  const b = hitbox(w);
  return x >= b.x && x <= b.x + b.w && y >= b.y && y <= b.y + b.h;
}
