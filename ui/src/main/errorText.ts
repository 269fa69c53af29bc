/**
 * The text of a failed command as the page shows it: the back end's refusals arrive as plain
 * texts and are shown unchanged; an error object shows its message; anything else its JSON.
 */
export function errorText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return failure.message;
  try {
    return JSON.stringify(failure) ?? String(failure);
  } catch {
    return String(failure);
  }
}
