// What the page shows of the back end's errors: a sentence for a person, with the back end's
// own words kept for "Copy details".
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import type { ErrorCode, GameState, GameView } from '../../src/types';
import { gameView, scenario } from './fixtures';
import { openPage, type OpenOptions, shot, useBrowser } from './harness';
import type { StubScenario } from './stub-bridge';

const env = useBrowser();
const poll = { timeout: 10_000 };

const curl =
  "could not download http://127.0.0.1:18601/games/city/qa-7f3a9c2e/chunks/a1/a1b2c3d4.zst?t=1767225600: Couldn't connect to server: Failed to connect to 127.0.0.1 port 18601 after 0 ms";

// Per code, the message a game's error state carries (made for the pages where the back end
// makes one) and the text a command answers with (the core's own message).
const errors: [ErrorCode, string, string][] = [
  ['io', 'could not write /Users/me/Library/Orvel/city/.orvel/staging/a1b2.part: Permission denied (os error 13)', 'could not rename /Users/me/Library/Orvel/city/.orvel/state.json.tmp: Operation not permitted (os error 1)'],
  ['network', curl, curl],
  ['http', 'download server answered HTTP 503 for games/city/qa-7f3a9c2e/channel.json?t=1767225600', 'Could not download the update https://updates.example.org/launcher-0.1.21.zip: Download request failed with status: 503'],
  ['integrity', 'downloaded data failed its integrity check (chunk a1b2c3d4: BLAKE3 hash mismatch)', 'downloaded data failed its integrity check (chunk a1b2c3d4: BLAKE3 hash mismatch)'],
  ['signature', 'update information could not be verified: signature verification failed for channel.json', 'update information could not be verified: the key id 5A1B2C3D4E5F6071 isn\'t trusted'],
  ['invalid', 'invalid data: manifest.json: expected `,` or `}` at line 3 column 14', 'invalid args `{"gameId":7}` for command `play`: invalid type: integer `7`, expected a string'],
  ['diskSpace', 'Not enough disk space: 5.0 GB needed, 1.0 MB free.', 'not enough disk space on /Users/me/Library/Orvel: need 5368709120 bytes, 1048576 free'],
  ['fileInUse', '/Users/me/Library/Orvel/city/Orvel City.app/Contents/MacOS/Orvel City is in use; close the game and try again', '/Users/me/Library/Orvel/city/Orvel City.app/Contents/MacOS/Orvel City is in use; close the game and try again'],
  ['cancelled', 'cancelled', 'command play was cancelled'],
  ['notPublished', 'This game is not available on this channel yet.', 'This game is not available on this channel yet.'],
];

const codeWords = /\b(io|network|http|integrity|signature|invalid|diskSpace|fileInUse|cancelled|notPublished)\b/;
const libraryWords = /Couldn't|Failed to connect|curl|port \d+|after \d+ ms|os error|BLAKE3|`|invalid type/i;

/** What a person may read: a sentence with no address, library words, path or code word. */
function expectSentence(text: string): void {
  expect(text).toMatch(/^[A-Z][^\n]*[.!?]$/);
  expect(text).not.toContain('://');
  expect(text).not.toContain("'");
  expect(text).not.toMatch(libraryWords);
  expect(text).not.toMatch(codeWords);
  expect(text).not.toMatch(/\/Users|\/games\/|\.zst|\.json|\?t=/);
}

async function launcher(answers: StubScenario['answers'] = {}, view: GameView = gameView(), options: OpenOptions = {}) {
  const opened = await openPage(env, scenario(answers, view), {
    ...options,
    context: { permissions: ['clipboard-read', 'clipboard-write'], ...options.context },
  });
  await opened.page.locator('.ov-home').waitFor();
  return opened;
}

const toast = (page: Page, title: string) => page.locator('.ov-toast', { hasText: title });
const toastBody = (page: Page, title: string) => toast(page, title).locator('.ov-toast-text > span').innerText();
const errorState = (code: ErrorCode, message: string): GameState => ({ kind: 'error', code, message, retryable: true });

describe('every error the back end sends is a sentence', () => {
  it.each(errors)('%s', async (code, stateMessage, commandMessage) => {
    const { page, bridge, close } = await launcher({ play: { error: commandMessage } });

    // The game's own error: a toast, or for a full disk the dialog that offers another folder.
    await bridge.emit('game-changed', gameView(errorState(code, stateMessage)));
    if (code === 'diskSpace') {
      const dialog = page.getByRole('dialog');
      expectSentence(await dialog.locator('.ov-dialog-body').innerText());
      await dialog.getByRole('button', { name: 'Cancel' }).click();
    } else {
      await toast(page, 'Something went wrong').waitFor();
      expectSentence(await toastBody(page, 'Something went wrong'));
    }

    // A command refused with the core's message.
    await bridge.emit('game-changed', gameView());
    await page.locator('.ov-action[data-kind="play"]').click();
    await toast(page, 'Couldn’t start the game').waitFor();
    expectSentence(await toastBody(page, 'Couldn’t start the game'));
    await close();
  });
});

describe('Copy details', () => {
  it('gives the back end’s whole text, with the code of a game’s error', async () => {
    const { page, bridge, close } = await launcher({ play: { error: curl } });
    await bridge.emit('game-changed', gameView(errorState('network', curl)));
    await toast(page, 'Something went wrong').getByRole('button', { name: 'Copy details' }).click();
    await toast(page, 'Something went wrong').getByRole('button', { name: 'Details copied' }).waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(`${curl}\nError code: network`);

    await bridge.emit('game-changed', gameView());
    await page.locator('.ov-action[data-kind="play"]').click();
    await toast(page, 'Couldn’t start the game').getByRole('button', { name: 'Copy details' }).click();
    await toast(page, 'Couldn’t start the game').getByRole('button', { name: 'Details copied' }).waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(curl);
    await close();
  });

  it('is not offered where the sentence is all the back end said', async () => {
    const { page, bridge, close } = await launcher({ play: { error: 'A download is already running.' } });
    await page.locator('.ov-action[data-kind="play"]').click();
    await toast(page, 'Couldn’t start the game').getByText('A download is already running.').waitFor();
    expect(await toast(page, 'Couldn’t start the game').getByRole('button', { name: 'Copy details' }).count()).toBe(0);
    await bridge.emit('game-changed', gameView(errorState('notPublished', 'This game is not available on this channel yet.')));
    await toast(page, 'Something went wrong').waitFor();
    expect(await toast(page, 'Something went wrong').getByRole('button', { name: 'Copy details' }).count()).toBe(0);
    await close();
  });

  it('shows the text to copy by hand when the clipboard refuses', async () => {
    const refuse = `Object.defineProperty(navigator.clipboard, 'writeText', { value: () => Promise.reject(new Error('no')) });`;
    const { page, close } = await launcher({ play: { error: curl } }, gameView(), { init: refuse });
    await page.locator('.ov-action[data-kind="play"]').click();
    await toast(page, 'Couldn’t start the game').getByRole('button', { name: 'Copy details' }).click();
    expect(await toast(page, 'Couldn’t start the game').locator('.ov-copy-details-text').innerText()).toBe(curl);
    await close();
  });
});

describe('the QA build list out of reach', () => {
  const qa = gameView({ kind: 'ready', installedVersion: '1.6.0-qa2' }, {
    channel: 'qa',
    installed: { buildId: 'q2', version: '1.6.0-qa2', installedBytes: 3_221_225_472 },
  });

  it.each([
    [1024, 640],
    [1600, 1000],
  ])('says what happened in words, with the details to copy, at %i×%i', async (width, height) => {
    const { page, close } = await launcher({ qa_builds: { error: curl }, play: { error: curl } }, qa, {
      kept: { qaPanelOpen: true },
      context: { viewport: { width, height } },
    });
    const card = page.getByRole('complementary', { name: 'QA tools' }).locator('.ov-qa-card.grow');
    await card.getByText('Couldn’t load the QA builds.').waitFor();
    expectSentence(await card.locator('.ov-qa-why').innerText());
    await card.getByRole('button', { name: 'Copy details' }).click();
    await card.getByRole('button', { name: 'Details copied' }).waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(curl);
    await page.locator('.ov-action[data-kind="play"]').click();
    await toast(page, 'Couldn’t start the game').waitFor();
    await expect.poll(() => page.locator('.ov-toast').count(), poll).toBe(1);
    await shot(page, `errors-qa-list-${width}x${height}`);
    await close();
  });
});
