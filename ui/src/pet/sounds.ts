// The pet's sounds, made with Web Audio oscillators. The audio context is made and resumed inside
// the creature's pointerdown handler, the gesture the web engine's autoplay rule asks for; before
// the first press there is no context and the pet is silent.
import type { SoundCue } from './behaviour';

// The parts of Web Audio the sounds use, so tests can pass a recording stand-in.
export interface AudioParamLike {
  setValueAtTime(value: number, time: number): unknown;
  exponentialRampToValueAtTime(value: number, time: number): unknown;
}
export interface AudioNodeLike {
  connect(target: AudioNodeLike | AudioParamLike): unknown;
}
export interface OscillatorLike extends AudioNodeLike {
  type: string;
  frequency: AudioParamLike;
  start(when: number): void;
  stop(when: number): void;
}
export interface GainLike extends AudioNodeLike {
  gain: AudioParamLike;
}
export interface AudioContextLike {
  readonly currentTime: number;
  readonly state: string;
  readonly destination: AudioNodeLike;
  createOscillator(): OscillatorLike;
  createGain(): GainLike;
  resume(): Promise<void>;
}

const minimumGap: Record<Exclude<SoundCue['name'], 'chime'>, number> = {
  boing: 0.04,
  eep: 0.3,
  whee: 0.3,
  plop: 0.08,
  bonk: 0.12,
  woozy: 0.8,
  pip: 1,
};

interface Tone {
  f: number;
  at: number; // seconds after the sound's start
  d: number;
  v: number;
  f2?: number;
  glide?: number;
}

export class PetSounds {
  private ctx: AudioContextLike | null = null;
  private readonly started = new Map<string, number>();

  constructor(private readonly makeContext: () => AudioContextLike) {}

  /** Call inside the pointerdown handler: makes the context once and resumes it when suspended. */
  prepare(): void {
    try {
      if (!this.ctx) this.ctx = this.makeContext();
      if (this.ctx.state === 'suspended') this.ctx.resume().catch(() => undefined);
    } catch {
      // No sound then; the pet works the same.
    }
  }

  play(cue: SoundCue): void {
    const ctx = this.ctx;
    if (!ctx || ctx.state === 'closed') return;
    try {
      if (cue.name === 'chime') {
        if (ctx.state !== 'running') return;
        const t0 = ctx.currentTime;
        [523, 659, 784].forEach((f, i) =>
          this.tone(ctx, t0, { f, at: 0.09 * i, d: 0.3, v: 0.035 }),
        );
        return;
      }
      const t0 = ctx.currentTime;
      const last = this.started.get(cue.name);
      if (last !== undefined && t0 - last < minimumGap[cue.name]) return;
      this.started.set(cue.name, t0);
      for (const tone of tones(cue)) this.tone(ctx, t0, tone);
      if (cue.name === 'woozy') this.woozy(ctx, t0);
    } catch {
      // A sound that cannot be made is left out.
    }
  }

  private tone(ctx: AudioContextLike, t0: number, t: Tone): void {
    const start = t0 + t.at;
    const osc = ctx.createOscillator();
    const gain = ctx.createGain();
    osc.type = 'sine';
    osc.frequency.setValueAtTime(t.f, start);
    if (t.f2 !== undefined) {
      osc.frequency.exponentialRampToValueAtTime(t.f2, start + (t.glide ?? 0.4) * t.d);
    }
    gain.gain.setValueAtTime(0.0001, start);
    gain.gain.exponentialRampToValueAtTime(2 * t.v, start + 0.015);
    gain.gain.exponentialRampToValueAtTime(0.0001, start + t.d);
    osc.connect(gain);
    gain.connect(ctx.destination);
    osc.start(start);
    osc.stop(start + t.d + 0.02);
  }

  private woozy(ctx: AudioContextLike, t0: number): void {
    const osc = ctx.createOscillator();
    const lfo = ctx.createOscillator();
    const depth = ctx.createGain();
    const gain = ctx.createGain();
    osc.type = 'sine';
    lfo.type = 'sine';
    osc.frequency.setValueAtTime(620, t0);
    osc.frequency.exponentialRampToValueAtTime(260, t0 + 0.8);
    lfo.frequency.setValueAtTime(8, t0);
    depth.gain.setValueAtTime(26, t0);
    gain.gain.setValueAtTime(0.0001, t0);
    gain.gain.exponentialRampToValueAtTime(0.07, t0 + 0.03);
    gain.gain.exponentialRampToValueAtTime(0.0001, t0 + 0.85);
    lfo.connect(depth);
    depth.connect(osc.frequency);
    osc.connect(gain);
    gain.connect(ctx.destination);
    osc.start(t0);
    lfo.start(t0);
    osc.stop(t0 + 0.9);
    lfo.stop(t0 + 0.9);
  }
}

/** The plain tones of a sound (the woozy one is built apart). */
function tones(cue: Exclude<SoundCue, { name: 'chime' }>): Tone[] {
  switch (cue.name) {
    case 'boing':
      return [{ f: 300 * cue.pitch, at: 0, d: 0.24, v: 0.05, f2: 700 * cue.pitch }];
    case 'eep':
      return [
        { f: 620, at: 0, d: 0.11, v: 0.035, f2: 1180, glide: 0.6 },
        { f: 1180, at: 0.075, d: 0.09, v: 0.022, f2: 1320, glide: 0.5 },
      ];
    case 'whee':
      return [
        { f: 480, at: 0, d: 0.42, v: 0.03, f2: 900 + Math.min(700, 0.6 * cue.speed), glide: 0.85 },
      ];
    case 'plop': {
      const o = Math.min(1, Math.max(0.3, cue.impact / 900));
      return [{ f: 340 - 90 * o, at: 0, d: 0.16, v: 0.03 + 0.035 * o, f2: 105, glide: 0.5 }];
    }
    case 'bonk':
      return [{ f: 240, at: 0, d: 0.12, v: 0.045, f2: 150 }];
    case 'pip':
      return [
        { f: 520, at: 0, d: 0.09, v: 0.028, f2: 700 },
        { f: 780, at: 0.1, d: 0.12, v: 0.028, f2: 980 },
      ];
    case 'woozy':
      return [];
  }
}
