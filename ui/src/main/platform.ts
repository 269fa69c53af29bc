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

const macUserAgent = /Macintosh|Mac OS X/.test(navigator.userAgent);

// Whether the window system draws the main window's buttons: on a Mac, told by the user agent
// (the back end answers one word on every system), and on Windows, whose windows keep their
// frame. Elsewhere the main window is frameless and the title bar draws its own.
export function systemDrawsWindowButtons(): boolean {
  return macUserAgent || platform === 'windows';
}

if (macUserAgent) setPlatform('macos');
