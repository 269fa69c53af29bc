import { describe, expect, it } from 'vitest';
import { failureSentence, isSentence, stateErrorSentence } from './errorSentence';

// What a person may be shown: none of an address, a path, a library's words or a code word.
function readable(text: string): void {
  expect(text).toMatch(/^[A-Z].*[.!?]$/);
  expect(text).not.toMatch(/:\/\/|'|\/Users|os error|curl|Couldn't|HTTP \d|\b(io|http|diskSpace|fileInUse|notPublished)\b/);
}

describe('a failed command', () => {
  it.each([
    ['a refusal written for the user is shown as it is', 'A download is already running.', 'A download is already running.'],
    ['so is one with a size in it', 'Not enough disk space: 5.0 GB needed, 1.0 MB free.', 'Not enough disk space: 5.0 GB needed, 1.0 MB free.'],
    [
      'a failed download with curl’s words',
      'could not download http://127.0.0.1:18601/games/city/qa-7f3a/history.json?t=1767225600: Couldn\'t connect to server: Failed to connect to 127.0.0.1 port 18601 after 0 ms',
      'Can’t reach the download server. Check your internet connection and try again.',
    ],
    // A status is told as a server answering badly, not as a connection that failed.
    ['a download refused by a status', 'Could not download the update https://u.example.org/l.zip: Download request failed with status: 503', 'The download server isn’t answering properly right now. Try again in a few minutes.'],
    ['a file that could not be written', 'Can’t save /Users/me/Library/Application Support/Orvel/tickets.json: could not write /Users/me/x.tmp: Permission denied (os error 13)', 'The launcher couldn’t read or write a file on this computer. Check that the disk is connected and try again.'],
    // The system's own reason tells more than the operation that met it.
    ['a write that met a full disk', 'Can’t write /Users/me/Library/Logs/Orvel/Orvel problem report 2026-03-01 R-7.zip: No space left on device', 'There isn’t enough disk space. Free up some space and try again.'],
    ['an invalid answer naming a signature', 'invalid data: the signature line is missing', 'The launcher got information it couldn’t read. Try again later.'],
    ['a command stopped at shutdown', 'command qa_builds was cancelled', 'That was stopped before it finished.'],
    ['a sentence with a straight apostrophe is a library’s', 'Couldn\'t resolve host name.', 'Can’t reach the download server. Check your internet connection and try again.'],
    ['anything else', 'command refresh_game stopped on a fault: std::bad_alloc', 'Something didn’t work. Try again; if it keeps happening, send a report with the details.'],
    ['an error object', new Error('socket hang up'), 'Something didn’t work. Try again; if it keeps happening, send a report with the details.'],
  ])('%s', (_name, failure, sentence) => {
    const shown = failureSentence(failure);
    expect(shown.sentence).toBe(sentence);
    readable(shown.sentence);
    // The back end's words are kept whole for support, and only when the sentence is not them.
    expect(shown.details).toBe(sentence === failure ? null : String(failure instanceof Error ? failure.message : failure));
  });
});

describe('a game’s error', () => {
  it('takes its code’s sentence over a technical message, and keeps both for support', () => {
    const message = 'download server answered HTTP 502 for games/city/qa-7f3a/channel.json';
    expect(stateErrorSentence('http', message)).toEqual({
      sentence: 'The download server isn’t answering properly right now. Try again in a few minutes.',
      details: `${message}\nError code: http`,
    });
  });

  it('an unknown code falls back to the message’s kind, then to a general sentence', () => {
    expect(stateErrorSentence('quota', 'could not download games/x: timed out').sentence).toBe(
      'Can’t reach the download server. Check your internet connection and try again.',
    );
    // Not even a name every object has.
    for (const code of ['quota', 'constructor', 'toString'])
      expect(stateErrorSentence(code, 'zstd: frame header corrupt').sentence).toBe(
        'Something didn’t work. Try again; if it keeps happening, send a report with the details.',
      );
  });
});

describe('isSentence', () => {
  it.each([
    ['The game is not installed.', true],
    ['That’s as many game windows as the launcher opens.', true],
    ['On a Mac the game always lives in ~/Library/Orvel.', true],
    ['cancelled', false],
    ['Download request failed with status: 404', false],
    ['See https://status.example.org.', false],
    ['The folder isn\'t there.', false],
    ['First line.\nSecond line.', false],
    [`${'A very long text. '.repeat(20)}`.trim(), false],
  ])('%s', (text, expected) => {
    expect(isSentence(text)).toBe(expected);
  });
});
