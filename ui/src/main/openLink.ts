import { api } from './api';

/** Whether a link may leave the launcher: only web addresses do. */
export function isWebAddress(url: string | null | undefined): url is string {
  return !!url && /^https?:\/\//.test(url);
}

/** Opens a web address in the user's browser; addresses of any other scheme are ignored. */
export function openLink(url: string | null | undefined): void {
  if (!isWebAddress(url)) return;
  api.openUrl(url).catch(() => undefined);
}
