// The page's accent colour from the shown game's accent: six custom properties on the root
// element, set or removed together. Without them the style sheet's default accent applies.

export const accentNames = [
  '--ov-accent',
  '--ov-accent-rgb',
  '--ov-accent-hover',
  '--ov-accent-press',
  '--ov-on-accent',
  '--ov-sh-accent',
] as const;

type Rgb = [number, number, number];

const hex2 = (c: number) => c.toString(16).padStart(2, '0');
const mix = (colour: Rgb, other: Rgb, weight: number) =>
  '#' + colour.map((c, i) => hex2(Math.round(c * weight + other[i] * (1 - weight)))).join('');

function luminance(rgb: Rgb): number {
  const [r, g, b] = rgb.map((c) => {
    const v = c / 255;
    return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4);
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

/** The six properties for `accent`, or none when the default accent applies. */
export function accentProperties(
  accent: string | null | undefined,
): Record<(typeof accentNames)[number], string> | null {
  if (!accent || !/^#[0-9a-fA-F]{6}$/.test(accent) || accent.toUpperCase() === '#FFC940') return null;
  const rgb: Rgb = [1, 3, 5].map((i) => parseInt(accent.slice(i, i + 2), 16)) as Rgb;
  const rgbText = rgb.join(', ');
  return {
    '--ov-accent': accent,
    '--ov-accent-rgb': rgbText,
    '--ov-accent-hover': mix(rgb, [255, 255, 255], 0.8),
    '--ov-accent-press': mix(rgb, [0, 0, 0], 0.88),
    '--ov-on-accent': luminance(rgb) > 0.22 ? mix(rgb, [13, 11, 18], 0.12) : '#FFFFFF',
    '--ov-sh-accent': `0 8px 28px rgba(${rgbText}, 0.35)`,
  };
}

export function applyAccent(element: HTMLElement, accent: string | null | undefined): void {
  const properties = accentProperties(accent);
  for (const name of accentNames) {
    if (properties) element.style.setProperty(name, properties[name]);
    else element.style.removeProperty(name);
  }
}
