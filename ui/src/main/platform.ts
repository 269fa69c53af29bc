// The platform word of the main page. Written to the root element's `data-platform` at every
// change, where the style sheet reads it; first guessed from the user agent, then taken from the
// back end's answer at boot.

let platform = '';

export function setPlatform(word: string): void {
  platform = word;
  if (word) document.documentElement.setAttribute('data-platform', word);
  else document.documentElement.removeAttribute('data-platform');
}

export function isMac(): boolean {
  return platform === 'macos';
}

if (/Macintosh|Mac OS X/.test(navigator.userAgent)) setPlatform('macos');
