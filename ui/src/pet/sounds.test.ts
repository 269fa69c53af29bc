import { describe, expect, it } from 'vitest';
import type { SoundCue } from './behaviour';
import {
  PetSounds,
  type AudioContextLike,
  type AudioNodeLike,
  type AudioParamLike,
} from './sounds';

// A Web Audio stand-in that writes every node, connection and scheduled value to one log.
class RecordingContext implements AudioContextLike {
  currentTime = 10;
  state = 'suspended';
  resumes = 0;
  log: string[] = [];
  private nodes = 0;
  readonly destination: AudioNodeLike = { connect: () => undefined };

  private param(name: string): AudioParamLike & { label: string } {
    return {
      label: name,
      setValueAtTime: (v: number, t: number) => this.log.push(`${name} = ${v} @${t.toFixed(3)}`),
      exponentialRampToValueAtTime: (v: number, t: number) =>
        this.log.push(`${name} ~> ${+v.toFixed(4)} @${t.toFixed(3)}`),
    };
  }
  private label(target: unknown): string {
    if (target === this.destination) return 'out';
    return (target as { label: string }).label;
  }
  createOscillator() {
    const name = `osc${++this.nodes}`;
    return {
      label: name,
      type: '',
      frequency: this.param(`${name}.frequency`),
      connect: (t: unknown) => this.log.push(`${name} -> ${this.label(t)}`),
      start: (t: number) => this.log.push(`${name} start @${t.toFixed(3)}`),
      stop: (t: number) => this.log.push(`${name} stop @${t.toFixed(3)}`),
    };
  }
  createGain() {
    const name = `gain${++this.nodes}`;
    return {
      label: name,
      gain: this.param(`${name}.gain`),
      connect: (t: unknown) => this.log.push(`${name} -> ${this.label(t)}`),
    };
  }
  resume() {
    this.resumes++;
    this.state = 'running';
    return Promise.resolve();
  }
}

function setUp() {
  const made: RecordingContext[] = [];
  const sounds = new PetSounds(() => {
    const ctx = new RecordingContext();
    made.push(ctx);
    return ctx;
  });
  return { sounds, made };
}

describe('pet sounds', () => {
  it('stays silent until the first press, then makes one context and resumes it', () => {
    const { sounds, made } = setUp();
    sounds.play({ name: 'boing', pitch: 1 });
    sounds.play({ name: 'chime' });
    expect(made).toHaveLength(0);
    sounds.prepare();
    sounds.prepare();
    expect(made).toHaveLength(1);
    expect(made[0].resumes).toBe(1);
  });

  it('plays a boing as a rising sine with a quick swell and a fade', () => {
    const { sounds, made } = setUp();
    sounds.prepare();
    sounds.play({ name: 'boing', pitch: 1.5 });
    expect(made[0].log).toEqual([
      'osc1.frequency = 450 @10.000',
      'osc1.frequency ~> 1050 @10.096',
      'gain2.gain = 0.0001 @10.000',
      'gain2.gain ~> 0.1 @10.015',
      'gain2.gain ~> 0.0001 @10.240',
      'osc1 -> gain2',
      'gain2 -> out',
      'osc1 start @10.000',
      'osc1 stop @10.260',
    ]);
  });

  it.each<[string, SoundCue, number, number]>([
    ['boing', { name: 'boing', pitch: 1 }, 0.03, 0.04],
    ['eep', { name: 'eep' }, 0.29, 0.3],
    ['whee', { name: 'whee', speed: 500 }, 0.29, 0.3],
    ['plop', { name: 'plop', impact: 400 }, 0.07, 0.08],
    ['bonk', { name: 'bonk' }, 0.11, 0.12],
    ['woozy', { name: 'woozy' }, 0.79, 0.8],
    ['pip', { name: 'pip' }, 0.99, 1],
  ])('%s waits its minimum gap on the audio clock', (_, cue, tooSoon, enough) => {
    const { sounds, made } = setUp();
    sounds.prepare();
    const ctx = made[0];
    const starts = () => ctx.log.filter((l) => / start /.test(l)).length;
    sounds.play(cue);
    const one = starts();
    expect(one).toBeGreaterThan(0);
    ctx.currentTime = 10 + tooSoon;
    sounds.play(cue);
    expect(starts()).toBe(one);
    ctx.currentTime = 10 + enough + 1e-9;
    sounds.play(cue);
    expect(starts()).toBe(2 * one);
  });

  it('wobbles the woozy tone with an 8 Hz oscillator through a gain of 26', () => {
    const { sounds, made } = setUp();
    sounds.prepare();
    sounds.play({ name: 'woozy' });
    expect(made[0].log).toEqual(
      expect.arrayContaining([
        'osc1.frequency = 620 @10.000',
        'osc1.frequency ~> 260 @10.800',
        'osc2.frequency = 8 @10.000',
        'gain3.gain = 26 @10.000',
        'osc2 -> gain3',
        'gain3 -> osc1.frequency',
        'gain4.gain ~> 0.07 @10.030',
        'gain4.gain ~> 0.0001 @10.850',
        'osc1 stop @10.900',
        'osc2 stop @10.900',
      ]),
    );
  });

  it('chimes three notes only while the context runs, and never after it closed', () => {
    const { sounds, made } = setUp();
    sounds.prepare();
    const ctx = made[0];
    ctx.state = 'suspended';
    sounds.play({ name: 'chime' });
    expect(ctx.log).toEqual([]);
    ctx.state = 'running';
    sounds.play({ name: 'chime' });
    sounds.play({ name: 'chime' });
    expect(ctx.log.filter((l) => / start /.test(l))).toEqual([
      'osc1 start @10.000',
      'osc3 start @10.090',
      'osc5 start @10.180',
      'osc7 start @10.000',
      'osc9 start @10.090',
      'osc11 start @10.180',
    ]);
    ctx.log = [];
    ctx.state = 'closed';
    sounds.play({ name: 'pip' });
    expect(ctx.log).toEqual([]);
  });
});
