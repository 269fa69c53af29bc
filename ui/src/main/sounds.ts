// Interface sounds: short synthesised tones when the user presses, activates or hovers over an
// interactive element. Installed once at page load together with the suppression of the web
// view's context menu.

interface Tone {
  pitch: number;
  endPitch?: number;
  offset: number;
  duration: number;
  volume: number;
  glide: number;
}

export type SoundName = 'hover' | 'click' | 'action' | 'on' | 'off';

export const uiSounds: Record<SoundName, () => Tone[]> = {
  hover: () => [
    { pitch: 1450 + Math.random() * 150, endPitch: 1750, offset: 0, duration: 0.05, volume: 0.011, glide: 0.5 },
  ],
  click: () => [{ pitch: 420, endPitch: 780, offset: 0, duration: 0.12, volume: 0.034, glide: 0.35 }],
  action: () => [
    { pitch: 330, endPitch: 700, offset: 0, duration: 0.24, volume: 0.045, glide: 0.4 },
    { pitch: 660, endPitch: 990, offset: 0.05, duration: 0.22, volume: 0.024, glide: 0.4 },
  ],
  on: () => [
    { pitch: 560, endPitch: 820, offset: 0, duration: 0.08, volume: 0.03, glide: 0.4 },
    { pitch: 840, endPitch: 1000, offset: 0.06, duration: 0.1, volume: 0.024, glide: 0.4 },
  ],
  off: () => [
    { pitch: 720, endPitch: 540, offset: 0, duration: 0.08, volume: 0.03, glide: 0.4 },
    { pitch: 520, endPitch: 380, offset: 0.06, duration: 0.1, volume: 0.022, glide: 0.4 },
  ],
};

let context: AudioContext | null = null;

// Made by the first press, because a web view lets audio start only after a user gesture.
function wakeAudio(): void {
  try {
    if (!context) context = new AudioContext();
    else if (context.state === 'suspended') void context.resume().catch(() => undefined);
  } catch {
    context = null;
  }
}

function beep(audio: AudioContext, tone: Tone): void {
  const t = audio.currentTime + tone.offset;
  const end = t + tone.duration;
  const oscillator = audio.createOscillator();
  const gain = audio.createGain();
  oscillator.type = 'sine';
  oscillator.frequency.setValueAtTime(tone.pitch, t);
  if (tone.endPitch !== undefined)
    oscillator.frequency.exponentialRampToValueAtTime(tone.endPitch, t + tone.duration * tone.glide);
  gain.gain.setValueAtTime(0.0001, t);
  gain.gain.exponentialRampToValueAtTime(tone.volume * 2, t + 0.008);
  gain.gain.exponentialRampToValueAtTime(0.0001, end);
  oscillator.connect(gain).connect(audio.destination);
  oscillator.start(t);
  oscillator.stop(end + 0.02);
}

export function playSound(name: SoundName): void {
  const audio = context;
  if (!audio || audio.state === 'closed') return;
  try {
    for (const tone of uiSounds[name]()) beep(audio, tone);
  } catch {
    // A failing audio device never disturbs the page.
  }
}

const targetRoles = new Set(['button', 'tab', 'switch', 'checkbox', 'radio', 'menuitem', 'option']);

/** The nearest interactive element from `start` upwards; none when it is disabled. */
export function interactiveTarget(start: EventTarget | null): Element | null {
  let element = start instanceof Element ? start : null;
  for (; element; element = element.parentElement) {
    const tag = element.tagName;
    const role = element.getAttribute('role');
    if (
      tag === 'BUTTON' ||
      (tag === 'A' && element.hasAttribute('href')) ||
      tag === 'SELECT' ||
      tag === 'SUMMARY' ||
      (role !== null && targetRoles.has(role))
    )
      break;
  }
  if (!element) return null;
  if ((element as HTMLButtonElement).disabled || element.getAttribute('aria-disabled') === 'true')
    return null;
  return element;
}

function soundFor(target: Element): SoundName {
  const checked = target.getAttribute('aria-checked');
  if (checked !== null) return checked === 'true' ? 'off' : 'on';
  return target.classList.contains('ov-action') ? 'action' : 'click';
}

let installed = false;

export function installInterfaceSounds(): void {
  if (installed) return;
  installed = true;
  let lastHovered: Element | null = null;
  let lastHoverAt = -Infinity;
  document.addEventListener(
    'pointerdown',
    (event) => {
      wakeAudio();
      if (event.button !== 0) return;
      const target = interactiveTarget(event.target);
      if (target) playSound(soundFor(target));
    },
    true,
  );
  document.addEventListener(
    'keydown',
    (event) => {
      wakeAudio();
      if (event.repeat || (event.key !== 'Enter' && event.key !== ' ')) return;
      const target = interactiveTarget(document.activeElement);
      if (target) playSound(soundFor(target));
    },
    true,
  );
  document.addEventListener(
    'pointerover',
    (event) => {
      const target = interactiveTarget(event.target);
      const changed = target !== lastHovered;
      lastHovered = target;
      const now = performance.now();
      if (changed && target && now - lastHoverAt > 70) {
        lastHoverAt = now;
        playSound('hover');
      }
    },
    true,
  );
  window.addEventListener('contextmenu', (event) => event.preventDefault());
}
