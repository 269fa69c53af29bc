/**
 * Puts a text on the system clipboard. Rejects when the web view gives the page no clipboard or
 * refuses the write; the caller then shows the text so that the user can copy it by hand.
 */
export async function copyText(text: string): Promise<void> {
  if (!navigator.clipboard?.writeText) throw new Error('The clipboard is not available.');
  await navigator.clipboard.writeText(text);
}
