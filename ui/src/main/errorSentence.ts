// What the pages show of an error: a sentence that says what happened and what the user can do,
// and the back end's own words, kept for "Copy details". The back end answers with texts of two
// kinds: sentences written for the user ("A download is already running.") and the core's
// technical messages, which carry addresses, paths and a library's words. Only the first kind is
// shown as it came; the second is told by its kind.
import type { ErrorCode } from '../types';
import { errorText } from './errorText';

export interface ShownError {
  sentence: string;
  // The full text for support; null when the sentence already is all the back end said.
  details: string | null;
}

const sentences: Record<ErrorCode, string> = {
  io: 'The launcher couldn’t read or write a file on this computer. Check that the disk is connected and try again.',
  network: 'Can’t reach the download server. Check your internet connection and try again.',
  http: 'The download server isn’t answering properly right now. Try again in a few minutes.',
  integrity: 'A download arrived damaged. Try again and the launcher fetches it once more.',
  signature: 'The launcher couldn’t confirm that the update really comes from us, so it didn’t use it. Try again later.',
  invalid: 'The launcher got information it couldn’t read. Try again later.',
  diskSpace: 'There isn’t enough disk space. Free up some space and try again.',
  fileInUse: 'A game file is in use. Close the game and try again.',
  cancelled: 'That was stopped before it finished.',
  notPublished: 'This game is not available on this channel yet.',
};

const unknown = 'Something didn’t work. Try again; if it keeps happening, send a report with the details.';

// Longer than any sentence the back end writes for the user.
const SENTENCE_MOST = 240;

/**
 * Whether a back-end text was written for the user: it begins and ends as a sentence, and holds
 * none of what only the core's messages hold (an address, an OS error number, a code-formatted
 * name, a line break) nor a straight apostrophe, which the launcher's own texts never use.
 */
export function isSentence(text: string): boolean {
  return (
    text.length <= SENTENCE_MOST &&
    /^[A-Z]/.test(text) &&
    /[.!?…]$/.test(text) &&
    !/:\/\/|\(os error|[`'\n\r]/.test(text)
  );
}

// The core's messages by their fixed forms, most telling first: a download that failed on a
// server's status is an HTTP error even though it begins as a failed download.
const shapes: [RegExp, ErrorCode][] = [
  [/answered (with status |HTTP )\d{3}|failed with status/i, 'http'],
  [/integrity check/i, 'integrity'],
  [/^invalid /i, 'invalid'],
  [/could not be verified|signature/i, 'signature'],
  [/not enough (disk )?space|no space left/i, 'diskSpace'],
  [/ is in use\b/i, 'fileInUse'],
  [/could not download|couldn['’]t (connect|resolve)|failed to connect|timed out|connection/i, 'network'],
  [/(^|\b)cancell?ed$/i, 'cancelled'],
  [/^could not \w+ |^can[’']t (write|create|save) |\(os error \d+\)/i, 'io'],
];

function codeOf(text: string): ErrorCode | null {
  return shapes.find(([shape]) => shape.test(text))?.[1] ?? null;
}

// A code from the back end is any text: only the table's own keys name a sentence.
const sentenceOf = (code: string | null): string | null =>
  code !== null && Object.prototype.hasOwnProperty.call(sentences, code) ? sentences[code as ErrorCode] : null;

function shown(sentence: string, raw: string, code: string | null): ShownError {
  if (sentence === raw) return { sentence, details: null };
  return { sentence, details: code ? `${raw}\nError code: ${code}` : raw };
}

/** A game's error as its state carries it: the back end's sentence, else its code's. */
export function stateErrorSentence(code: ErrorCode | string, message: string): ShownError {
  if (isSentence(message)) return shown(message, message, null);
  return shown(sentenceOf(code) ?? sentenceOf(codeOf(message)) ?? unknown, message, code);
}

/** A command that failed: its text when written for the user, else the sentence of its kind. */
export function failureSentence(failure: unknown): ShownError {
  const raw = errorText(failure);
  if (isSentence(raw)) return shown(raw, raw, null);
  return shown(sentenceOf(codeOf(raw)) ?? unknown, raw, null);
}
