// The pet page: one canvas in the transparent pet window, on which the creature lives. This file
// wires the page to the world: start-up, the frame loop on animation frames, the back end's events,
// the pointer and the sounds. What the creature does is behaviour.ts; how it looks, draw.ts.
import { invoke, listen } from '../rail';
import type { BootstrapInfo, GameView, JobFinished } from '../types';
import {
  applyLayout,
  dropIn,
  frame,
  onCursor,
  onHidden,
  onJobFinished,
  onMoved,
  onShown,
  pointerDown,
  pointerLeave,
  pointerMove,
  pointerUp,
  resize,
  takeGame,
  type Env,
} from './behaviour';
import { drawWorld } from './draw';
import { PetSounds } from './sounds';
import { BUBBLE_FONT, createWorld, type PetLayout } from './world';

const canvas = document.getElementById('pet') as HTMLCanvasElement;
const g = canvas.getContext('2d') as CanvasRenderingContext2D;
const clock = () => performance.now();
const seconds = () => clock() / 1000;

const sounds = new PetSounds(() => new AudioContext());
const env: Env = {
  random: Math.random,
  hour: () => new Date().getHours(),
  sound: (cue) => sounds.play(cue),
};

const world = createWorld(
  window.innerWidth,
  window.innerHeight,
  window.devicePixelRatio,
  seconds(),
);
world.reducedMotion = window.matchMedia('(prefers-reduced-motion: reduce)').matches;

function fitCanvas(): void {
  resize(world, window.innerWidth, window.innerHeight, window.devicePixelRatio);
  canvas.width = Math.round(world.view.width * world.view.ratio);
  canvas.height = Math.round(world.view.height * world.view.ratio);
}

function layout(value: PetLayout | null | undefined): void {
  applyLayout(world, value);
  fitCanvas();
}

// ---- The frame loop

let pending: number | null = null;

function tick(timestamp: number): void {
  pending = requestAnimationFrame(tick);
  const out = frame(world, env, timestamp);
  if (out.hitbox) invoke('pet_hitbox', { ...out.hitbox }).catch(() => undefined);
  if (out.processed) drawWorld(g, world, timestamp / 1000);
}

function startLoop(): void {
  if (pending !== null) return;
  world.lastTime = clock();
  pending = requestAnimationFrame(tick);
}

function stopLoop(): void {
  if (pending !== null) cancelAnimationFrame(pending);
  pending = null;
  g.setTransform(1, 0, 0, 1, 0, 0);
  g.clearRect(0, 0, canvas.width, canvas.height);
}

// ---- The pointer

let pointerId: number | null = null;

function endPress(point: { x: number; y: number } | null): void {
  if (!pointerUp(world, env, point, clock())) return;
  if (pointerId !== null && canvas.hasPointerCapture(pointerId))
    canvas.releasePointerCapture(pointerId);
  pointerId = null;
  invoke('pet_dragging', { on: false }).catch(() => undefined);
}

canvas.addEventListener('pointerdown', (e) => {
  if (!pointerDown(world, e.clientX, e.clientY, clock())) return;
  // Inside the gesture, so that the web engine lets the sounds play.
  sounds.prepare();
  pointerId = e.pointerId;
  canvas.setPointerCapture(e.pointerId);
  invoke('pet_dragging', { on: true }).catch(() => undefined);
});
canvas.addEventListener('pointermove', (e) =>
  pointerMove(world, env, e.clientX, e.clientY, clock()),
);
canvas.addEventListener('pointerup', (e) => endPress({ x: e.clientX, y: e.clientY }));
canvas.addEventListener('pointercancel', () => endPress(null));
canvas.addEventListener('lostpointercapture', () => endPress(null));
canvas.addEventListener('pointerleave', () => pointerLeave(world));
window.addEventListener('resize', fitCanvas);

// ---- Start-up

async function fontReady(): Promise<void> {
  const wait = new Promise<void>((resolve) => setTimeout(resolve, 800));
  const load = document.fonts.load(BUBBLE_FONT).then(
    () => undefined,
    () => undefined,
  );
  await Promise.race([wait, load]);
}

async function start(): Promise<void> {
  fitCanvas();
  layout(await invoke<PetLayout | null>('pet_layout').catch(() => null));
  const boot = await invoke<BootstrapInfo>('bootstrap').catch(() => null);
  const first = boot?.games?.[0];
  if (first) {
    world.gameId = first.id;
    takeGame(world, env, first, seconds(), true);
  }
  await fontReady();
  dropIn(world);
  startLoop();

  const events: Array<[string, (payload: unknown) => void]> = [
    ['pet:layout', (p) => layout(p as PetLayout)],
    [
      'pet:moved',
      (p) => {
        const [dx, dy] = p as [number, number];
        onMoved(world, env, dx, dy, seconds());
      },
    ],
    [
      'pet:cursor',
      (p) => {
        const [x, y] = p as [number, number];
        onCursor(world, env, x, y, seconds());
      },
    ],
    [
      'pet:visible',
      (p) => {
        if (p) {
          startLoop();
          onShown(world, env, seconds());
        } else {
          endPress(null);
          onHidden(world, seconds());
          stopLoop();
        }
      },
    ],
    [
      'game-changed',
      (p) => {
        const view = p as GameView;
        if (world.gameId === null || view.id === world.gameId)
          takeGame(world, env, view, seconds());
      },
    ],
    ['job-finished', (p) => onJobFinished(world, env, p as JobFinished, seconds())],
  ];
  for (const [name, handle] of events) {
    listen(name, (e) => handle(e.payload)).catch(() => undefined);
  }
}

void start();
