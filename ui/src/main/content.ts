// A game's texts with their defaults, and the background rule for art images.
import type { CSSProperties } from 'react';
import type { GameView } from '../types';

const orDefault = (text: string | null | undefined, fallback: string) => (text ? text : fallback);

export function contentTexts(game: Pick<GameView, 'content'> | null | undefined) {
  const c = game?.content;
  return {
    studio: c?.hideStudio ? '' : orDefault(c?.studio, 'Zentrafold Games'),
    // Without the game's own words the welcome says nothing about a game it does not know.
    welcomeTitle: orDefault(c?.welcomeTitle, 'Hi! Let’s get you set up.'),
    welcomeBody: orDefault(c?.welcomeBody, 'Choose where the game goes and you’re ready to play. Setup takes under a minute.'),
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
