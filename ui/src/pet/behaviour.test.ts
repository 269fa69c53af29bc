import { describe, expect, it } from 'vitest';
import type { GameState, GameView } from '../types';
import {
  applyLayout,
  bubbleContent,
  dropIn,
  frame,
  frameStride,
  onCursor,
  onHidden,
  onJobFinished,
  onMoved,
  onShown,
  plan,
  pointerDown,
  pointerMove,
  pointerUp,
  sleepDelay,
  stepPhysics,
  takeGame,
  type Env,
  type SoundCue,
} from './behaviour';
import { createWorld, hitbox, type Particle, type World } from './world';

// A world 800 × 190 with its ground at 188, the creature standing at x 400, nothing planned.
function world(): World {
  const w = createWorld(800, 190, 1, 0);
  applyLayout(w, { width: 800, height: 190, ground: 188, inside: false });
  w.c.x = 400;
  w.nextStateBubble = Infinity;
  return w;
}

// An environment with a fixed hour and a random source that repeats `values`.
function env(values: number[] = [0.5], hour = 12): Env & { sounds: SoundCue[] } {
  let i = 0;
  const sounds: SoundCue[] = [];
  return {
    sounds,
    random: () => values[i++ % values.length],
    hour: () => hour,
    sound: (cue) => sounds.push(cue),
  };
}

function game(state: GameState, id = 'orvel'): GameView {
  return { id, state } as GameView;
}

const z: Particle = {
  kind: 'z',
  x: 0,
  y: 0,
  vx: 0,
  vy: 0,
  life: 0,
  max: 2.2,
  size: 9,
  rot: 0,
  vr: 0,
  color: '#CDBBFF',
  seed: 0,
};

// Runs processed frames of `dt` seconds (the stride forced to 1 by a running clock) from `now`
// until `until` holds or `limit` seconds passed; answers the time reached.
function run(w: World, e: Env, now: number, until: (w: World) => boolean, limit = 10): number {
  const dt = 1 / 60;
  let t = now;
  while (!until(w) && t < now + limit) {
    t += dt;
    w.frame = -1; // every frame processed: the tests look at behaviour, not at pacing
    frame(w, e, t * 1000);
  }
  return t;
}

describe('the idle planner', () => {
  it.each([
    [21, 149, false],
    [21, 151, true],
    [22, 44, false],
    [22, 46, true],
    [0, 46, true],
    [5, 46, true],
    [6, 46, false],
    [6, 151, true],
  ])('at %i h after %i s without activity, sleeps: %s', (hour, idle, sleeps) => {
    const w = world();
    w.lastActivity = 1000;
    plan(w, env([0.5], hour), 1000 + idle);
    expect(w.queue[0]?.kind === 'stretch' && w.queue[2]?.kind === 'sleep').toBe(sleeps);
  });

  it('sleeps sooner at night', () => {
    expect([21, 22, 23, 0, 5, 6].map(sleepDelay)).toEqual([150, 45, 45, 45, 45, 150]);
  });

  it.each([
    [0.39, ['hop', 'hop', 'hop', 'hop', 'wait']],
    [0.4, ['wait']],
    [0.6199, ['wait']],
    [0.62, ['sway']],
    [0.7399, ['sway']],
    [0.74, ['stretch', 'wait']],
    [0.83, ['hop', 'hop', 'wait']],
    [0.9199, ['hop', 'hop', 'wait']],
    [0.92, ['hop', 'wait']],
  ])('a draw of %f queues %j', (u, kinds) => {
    const w = world();
    w.c.x = 40; // a walk to x = 30 + 0.39 × 740 is 4 hops of about 70
    plan(w, env([u]), 1);
    expect(w.queue.map((a) => a.kind)).toEqual(kinds);
  });

  it('walks in hops to a target, to the middle of a narrow window', () => {
    const w = world();
    w.c.x = 40;
    plan(w, env([0.1]), 1); // target 30 + 0.1 × 740 = 104: one hop of 64
    expect(w.queue[0]).toMatchObject({ kind: 'hop', dx: 64 });

    const narrow = world();
    narrow.view.width = 150;
    narrow.c.x = 30;
    plan(narrow, env([0.1]), 1);
    expect(narrow.queue[0]).toMatchObject({ kind: 'hop', dx: 45 });
  });

  it.each<[string, GameState['kind'], string[], string | null]>([
    ['a playing game puts it to sleep', 'playing', ['wait', 'sleep'], null],
    ['a job makes it hop about', 'working', ['hop', 'wait'], null],
    ['an update shows its bubble', 'updateAvailable', ['wait'], 'Update!'],
    ['maintenance', 'maintenance', ['wait'], 'Brb!'],
    ['offline', 'offline', ['wait'], '?'],
    ['nothing installed', 'notInstalled', ['wait'], 'Install me?'],
    ['ready says nothing', 'ready', ['wait'], null],
  ])('%s', (_, kind, queue, bubble) => {
    const w = world();
    w.nextStateBubble = 5;
    w.game = game({ kind } as GameState);
    plan(w, env([0.5]), 10);
    expect(w.queue.map((a) => a.kind)).toEqual(queue);
    expect(w.bubble?.text ?? null).toBe(bubble);
  });

  it('waits instead of moving when the system asks for reduced motion', () => {
    const w = world();
    w.reducedMotion = true;
    plan(w, env([0.5]), 1);
    expect(w.queue).toEqual([{ kind: 'wait', t: 4.5 }]);
  });
});

describe('frames', () => {
  it.each<[string, (w: World) => void, number]>([
    ['awake and idle: every 2nd frame', () => {}, 2],
    ['asleep: every 4th frame', (w) => (w.asleep = true), 4],
    [
      'asleep with its "z" drifting up: every 4th frame',
      (w) => ((w.asleep = true), w.particles.push({ ...z })),
      4,
    ],
    [
      'asleep with dust settling: every frame',
      (w) => ((w.asleep = true), w.particles.push({ ...z, kind: 'dust' })),
      1,
    ],
    ['in the air: every frame', (w) => (w.c.air = true), 1],
    ['pressed: every frame', (w) => (w.press = { x: 0, y: 0 }), 1],
    ['hovered: every frame', (w) => (w.c.hover = 0.06), 1],
    ['carried: every frame', (w) => (w.c.carried = true), 1],
  ])('%s', (_, setup, stride) => {
    const w = world();
    setup(w);
    expect(frameStride(w)).toBe(stride);
  });

  it('sleeps through three frames of four, "z" and all', () => {
    const w = world();
    w.asleep = true;
    w.c.mood = 'sleep';
    w.c.moodUntil = Infinity;
    w.queue = [{ kind: 'sleep' }];
    const e = env();
    let processed = 0;
    for (let i = 1; i <= 400; i++) if (frame(w, e, 1000 + i * 16.7).processed) processed++;
    expect(w.particles.some((p) => p.kind === 'z')).toBe(true);
    expect(processed).toBe(100);
  });

  it('limits a step to 0.05 s and uses 0.016 s for the first', () => {
    const w = world();
    w.c.air = true;
    w.c.y = 100;
    frame(w, env(), 5000);
    expect(w.c.vy).toBeCloseTo(-1500 * 0.016);
    frame(w, env(), 9000);
    expect(w.c.vy).toBeCloseTo(-1500 * 0.066);
  });

  it('reports the hit box on every fourth frame, and only when its rounded form changed', () => {
    const w = world();
    w.c.air = true;
    w.c.y = 150;
    const boxes: ReturnType<typeof frame>['hitbox'][] = [];
    for (let i = 1; i <= 8; i++) boxes.push(frame(w, env(), i * 16).hitbox);
    expect(boxes.map((b) => b !== null)).toEqual([
      false,
      false,
      false,
      true,
      false,
      false,
      false,
      true,
    ]);
    Object.assign(w.c, { air: false, y: 0, vy: 0, squash: 0, squashV: 0 });
    w.lastHitbox = [hitbox(w).x, hitbox(w).y, hitbox(w).w, hitbox(w).h].map(Math.round).join(',');
    w.frame = 3;
    expect(frame(w, env(), 200).hitbox).toBeNull();
  });
});

describe('landing', () => {
  it('drops in at 72 % of the width, lands with dust and greets once', () => {
    const w = world();
    const e = env();
    dropIn(w);
    expect(w.c.x).toBeCloseTo(576);
    expect(w.c.y).toBe(188 - 42 - 4);
    const t = run(w, e, 0, (w) => !w.c.air);
    expect(w.bubble).toMatchObject({ text: 'Hi!' });
    expect(w.bubble!.until - w.bubble!.born).toBeCloseTo(2.2);
    expect(w.particles.filter((p) => p.kind === 'dust').length).toBe(6); // landing at 650 px/s

    w.bubble = null;
    w.c.air = true;
    w.c.y = 50;
    run(w, e, t, (w) => !w.c.air);
    expect(w.bubble).toBeNull();
  });

  it('a layout with inside true shrinks the creature and moves its ground', () => {
    const w = world();
    const outside = hitbox(w);
    applyLayout(w, { width: 800, height: 190, ground: 76, inside: true });
    const inside = hitbox(w);
    expect(inside.w - 12).toBeCloseTo((outside.w - 12) * 0.7);
    expect(inside.y + inside.h).toBeCloseTo(76 + 6);
  });
});

describe('pick up and throw', () => {
  // Presses the creature, drags it along `path` ([x, y, ms]) and lets go at `release`.
  function fling(path: [number, number, number][], release: [number, number, number] | null) {
    const w = world();
    const e = env();
    const top = hitbox(w);
    const [x0, y0] = [400, top.y + top.h / 2];
    expect(pointerDown(w, x0, y0, 0)).toBe(true);
    for (const [x, y, ms] of path) pointerMove(w, e, x0 + x, y0 + y, ms);
    const ended = release
      ? pointerUp(w, e, { x: x0 + release[0], y: y0 + release[1] }, release[2])
      : pointerUp(w, e, null, 2000);
    expect(ended).toBe(true);
    return { w, e };
  }

  it('a drag of 7 pixels picks it up with an "eep"; 6 pixels do not', () => {
    const w = world();
    const e = env();
    const b = hitbox(w);
    pointerDown(w, 400, b.y + 10, 0);
    pointerMove(w, e, 406, b.y + 10, 10);
    expect(w.c.carried).toBe(false);
    pointerMove(w, e, 407, b.y + 10, 20);
    expect(w.c.carried).toBe(true);
    expect(w.c.mood).toBe('hold');
    expect(e.sounds).toEqual([{ name: 'eep' }]);
  });

  it.each<
    [string, [number, number, number][], [number, number, number] | null, number, number, boolean]
  >([
    [
      'a fast fling sideways',
      [
        [10, 0, 16],
        [40, 0, 32],
        [80, 0, 48],
      ],
      [120, 0, 64],
      900,
      0,
      true,
    ],
    [
      'a gentle toss',
      [
        [10, 0, 100],
        [20, 0, 200],
      ],
      [30, -10, 300],
      100,
      33.3,
      false,
    ],
    [
      'a throw up is limited',
      [
        [10, -200, 16],
        [10, -400, 32],
      ],
      [10, -600, 48],
      208.3,
      900,
      true,
    ],
    [
      'a throw down is limited',
      [
        [10, 100, 16],
        [10, 200, 32],
      ],
      [10, 300, 48],
      208.3,
      -300,
      false,
    ],
    [
      'held still, then let go: hardly any speed',
      [
        [10, 0, 16],
        [40, 0, 32],
        [80, 0, 48],
      ],
      [80, 0, 1048],
      76.3,
      0,
      false,
    ],
    [
      'cancelled while held still',
      [
        [10, 0, 16],
        [40, 0, 32],
        [80, 0, 48],
      ],
      null,
      40,
      0,
      false,
    ],
  ])('%s', (_, path, release, vx, vy, whee) => {
    const { w, e } = fling(path, release);
    expect(w.c.vx).toBeCloseTo(vx, 0);
    expect(w.c.vy).toBeCloseTo(vy, 0);
    expect(w.c).toMatchObject({ carried: false, air: true, bounce: true, mood: 'surprised' });
    expect(e.sounds.some((s) => s.name === 'whee')).toBe(whee);
  });

  it('bounces while the impact exceeds 560 and then plops down', () => {
    const w = world();
    const e = env();
    w.c.air = true;
    w.c.bounce = true;
    w.c.y = 0.01;
    w.c.vy = -1200;
    run(w, e, 0, (w) => !w.c.air);
    const landings = e.sounds.filter((s) => s.name === 'boing' || s.name === 'plop');
    // Lands at 1224 px/s, bounces up at 465 and comes down below 560.
    expect(landings.map((s) => s.name)).toEqual(['boing', 'plop']);
    expect((landings[0] as { pitch: number }).pitch).toBeCloseTo(1.1);
  });

  it('a throw against a side comes back with 45 % of its speed, with a "bonk" above 260', () => {
    for (const [speed, bonk] of [
      [600, true],
      [250, false],
    ] as const) {
      const w = world();
      const e = env();
      w.c.air = true;
      w.c.y = 100;
      w.c.x = 31;
      w.c.vx = -speed;
      stepPhysics(w, e, 0.01, 0);
      expect(w.c.x).toBe(30);
      expect(w.c.vx).toBeCloseTo(0.45 * speed);
      expect(e.sounds.some((s) => s.name === 'bonk')).toBe(bonk);
    }
  });
});

describe('clicks', () => {
  it.each([1, 2, 3, 4])('click number %i: hearts, a boing and a higher hop', (n) => {
    const w = world();
    const e = env();
    w.clicks = [9, 9.2, 9.4].slice(0, n - 1);
    w.clicks.unshift(5); // older than 1.6 s: forgotten
    const b = hitbox(w);
    pointerDown(w, 400, b.y + 10, 10_000);
    pointerUp(w, e, { x: 400, y: b.y + 10 }, 10_000);
    expect(w.particles.filter((p) => p.kind === 'heart').length).toBe(2 + n);
    expect(e.sounds).toEqual([{ name: 'boing', pitch: 1 + 0.08 * n }]);
    expect(w.c.vy).toBeCloseTo(Math.sqrt(3000 * (46 + 8 * n)));
    expect(w.c.spinV !== 0).toBe(n === 4);
    expect(w.c.mood).toBe('happy');
  });

  it('the fifth click within 1.6 s makes it dizzy', () => {
    const w = world();
    const e = env();
    const b = hitbox(w);
    for (let i = 0; i < 5; i++) {
      w.c.air = false;
      pointerDown(w, 400, b.y + 10, 1000 + i * 300);
      pointerUp(w, e, { x: 400, y: b.y + 10 }, 1000 + i * 300);
    }
    expect(w.c.mood).toBe('dizzy');
    expect(w.bubble?.text).toBe('Whoa…');
    expect(w.particles.filter((p) => p.kind === 'star').length).toBe(3);
    expect(e.sounds.at(-1)).toEqual({ name: 'woozy' });
    expect(w.clicks).toEqual([]);
  });

  it('a press beside the creature is no press', () => {
    const w = world();
    expect(pointerDown(w, 100, 100, 0)).toBe(false);
    expect(pointerUp(w, env(), { x: 100, y: 100 }, 10)).toBe(false);
  });
});

describe('reactions', () => {
  it.each<[string, GameState['kind'], GameState['kind'], string | null, string]>([
    ['a job starts', 'ready', 'working', 'Let’s go!', 'surprised'],
    ['a job resumes', 'paused', 'working', null, 'surprised'],
    ['an error', 'ready', 'error', 'Oops…', 'sad'],
    ['maintenance', 'ready', 'maintenance', 'Brb!', 'surprised'],
    ['an update', 'ready', 'updateAvailable', 'Update!', 'surprised'],
    ['a pause', 'working', 'paused', 'Paused', 'surprised'],
    ['the game starts', 'ready', 'playing', null, 'sleep'],
    ['no change of kind', 'ready', 'ready', null, 'sleep'],
  ])('%s, the pet asleep', (_, before, after, bubble, mood) => {
    const w = world();
    const e = env();
    w.asleep = true;
    w.c.mood = 'sleep';
    w.c.moodUntil = Infinity;
    takeGame(w, e, game({ kind: before } as GameState), 1, true);
    takeGame(w, e, game({ kind: after } as GameState), 2);
    expect(w.bubble?.text ?? null).toBe(bubble);
    expect(w.c.mood).toBe(mood);
    expect(w.asleep).toBe(mood === 'sleep');
    expect(e.sounds).toEqual(mood === 'sleep' ? [] : [{ name: 'pip' }]);
  });

  it('takes the start-up view without reacting', () => {
    const w = world();
    takeGame(w, env(), game({ kind: 'error' } as GameState), 1, true);
    expect(w.bubble).toBeNull();
    expect(w.lastActivity).toBe(0);
  });

  it.each<[string, string, string, string | null, number]>([
    ['a finished install celebrates', 'orvel', 'install', 'Yay!', 4],
    ['a finished update celebrates', 'orvel', 'update', 'Yay!', 4],
    ['a finished repair is all good', 'orvel', 'repair', 'All good!', 2],
    ['a finished move does nothing', 'orvel', 'move', null, 0],
    ['another game is ignored', 'other', 'install', null, 0],
  ])('%s', (_, gameId, kind, bubble, queued) => {
    const w = world();
    const e = env();
    w.gameId = 'orvel';
    onJobFinished(w, e, { gameId, kind }, 3);
    expect(w.bubble?.text ?? null).toBe(bubble);
    expect(w.queue.length).toBe(queued);
    const celebrated = bubble === 'Yay!';
    expect(w.particles.filter((p) => p.kind === 'confetti').length).toBe(celebrated ? 46 : 0);
    expect(w.particles.filter((p) => p.kind === 'spark').length).toBe(celebrated ? 10 : 0);
    expect(e.sounds).toEqual(celebrated ? [{ name: 'chime' }] : []);
  });

  it.each([
    [31, 'Hi!'],
    [20, null],
  ])('shown again after %i s hidden: %s', (away, bubble) => {
    const w = world();
    onHidden(w, 100);
    onShown(w, env(), 100 + away);
    expect(w.bubble?.text ?? null).toBe(bubble);
    if (bubble) expect(w.bubble!.until - w.bubble!.born).toBeCloseTo(1.8);
  });

  it.each([
    [400, 130, true],
    [400, 60, false],
  ])('a cursor at (%i, %i) wakes a sleeping pet: %s', (x, y, wakes) => {
    const w = world();
    const e = env();
    w.asleep = true;
    onCursor(w, e, x, y, 5);
    expect(w.asleep).toBe(!wakes);
    expect(e.sounds).toEqual(wakes ? [{ name: 'pip' }] : []);
  });

  it('lags behind a moving window, hangs when it drops and gets dizzy when shaken', () => {
    const w = world();
    const e = env();
    onMoved(w, e, 10, 0, 1);
    expect(w.c.x).toBeCloseTo(395.5);
    expect(w.c.mood).toBe('normal');
    onMoved(w, e, 0, 20, 2);
    expect(w.c).toMatchObject({ air: true, y: 16, mood: 'hold' });
    for (let i = 0; i < 3; i++) onMoved(w, e, 250, 0, 3); // 30 + 750 of shaking
    expect(w.c.mood).toBe('dizzy');
    expect(w.bubble?.text).toBe('Whoa…');
  });

  it('shows the job badge rounded down when no timed bubble is up', () => {
    const w = world();
    w.game = game({
      kind: 'working',
      job: 'install',
      progress: { percent: 42.7, phase: 'downloading' },
    } as GameState);
    expect(bubbleContent(w, 1)).toMatchObject({ text: '42%', dot: '#7CC6FF', timed: false });
    w.bubble = { text: 'Hi!', born: 0, until: 2 };
    expect(bubbleContent(w, 1)?.text).toBe('Hi!');
    w.asleep = true;
    expect(bubbleContent(w, 3)).toBeNull();
  });
});
