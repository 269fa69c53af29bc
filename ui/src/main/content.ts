// A game's texts with their defaults, and the background rule for art images.
import type { CSSProperties } from 'react';
import type { GameView } from '../types';

const orDefault = (text: string | null | undefined, fallback: string) => (text ? text : fallback);

export function contentTexts(game: Pick<GameView, 'content'> | null | undefined) {
  const c = game?.content;
  return {
    studio: c?.hideStudio ? '' : orDefault(c?.studio, 'Zentrafold Games'),
    welcomeTitle: orDefault(c?.welcomeTitle, 'Hi! Let’s get you into the city.'),
    welcomeBody: orDefault(
      c?.welcomeBody,
      'Run a shop, dress up and hang out with friends in a cozy city that’s always awake. Setup takes under a minute.',
    ),
  };
}

/** The address as a CSS string, so that no address can end the url() or the declaration. */
export function cssUrl(address: string): string {
  const escaped = address.replace(/[\\"\n\r\f]/g, (c) =>
    c === '\\' ? '\\\\' : c === '"' ? '\\"' : `\\${c.charCodeAt(0).toString(16)} `,
  );
  return `url("${escaped}")`;
}

export function artBackground(url: string | null | undefined, focus?: string | null): CSSProperties {
  if (!url) return {};
  return {
    backgroundImage: cssUrl(url),
    backgroundSize: 'cover',
    backgroundPosition: focus ? focus : 'center',
  };
}
