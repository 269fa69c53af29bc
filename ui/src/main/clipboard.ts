// Writing a text to the system clipboard from a page. The asynchronous clipboard needs a focused,
// secure page and may be refused by the web view; the older copy command then gets its chance,
// inside the same user action.

/** Resolves once `text` is on the clipboard; rejects when neither way could put it there. */
export async function copyText(text: string): Promise<void> {
  try {
    if (navigator.clipboard?.writeText) {
      await navigator.clipboard.writeText(text);
      return;
    }
  } catch {
    // Fall through to the copy command.
  }
  if (!copyByCommand(text)) throw new Error('The clipboard can’t be reached.');
}

function copyByCommand(text: string): boolean {
  const field = document.createElement('textarea');
  field.value = text;
  field.setAttribute('readonly', '');
  field.style.position = 'fixed';
  field.style.opacity = '0';
  document.body.appendChild(field);
  const focused = document.activeElement as HTMLElement | null;
  field.select();
  try {
    return document.execCommand('copy');
  } catch {
    return false;
  } finally {
    field.remove();
    focused?.focus();
  }
}
