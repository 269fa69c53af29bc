import { api } from './api';

/** Opens a web address in the user's browser; addresses of any other scheme are ignored. */
export function openLink(url: string | null | undefined): void {
  if (!url || !/^https?:\/\//.test(url)) return;
  api.openUrl(url).catch(() => undefined);
}
