// The page's few remembered choices, in the web view's local storage. Storage that cannot be read
// or written (switched off, full, or throwing on access) is treated as empty and never breaks the
// page.

/** The text stored under `key`, or null when there is none or storage cannot be read. */
export function readStored(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** Stores `value` under `key`; a failure is ignored. */
export function writeStored(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // The choice then lasts only as long as the page.
  }
}
