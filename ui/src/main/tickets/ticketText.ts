// The short texts the list of reports and the ticket thread derive from a ticket.
import { formatTime } from '../../rail';
import type { Ticket, TicketMessage } from '../../types';
import { newestTeamMessage, ticketStatus } from './ticketStatus';

const TEAM = 'Orvel team';

/** Day and short month in the locale's order, without the year, then the time; '' when no date. */
export function formatShortDateTime(value: unknown): string {
  const time = formatTime(value);
  if (!time) return '';
  const date = value instanceof Date ? value : new Date(value as string | number);
  return `${date.toLocaleDateString(undefined, { day: 'numeric', month: 'short' })}, ${time}`;
}

/** A report's title: its category, or a neutral name when it has none. */
export function ticketTitle(ticket: Pick<Ticket, 'categoryLabel'>): string {
  return ticket.categoryLabel || 'Problem report';
}

/** The list's one-line preview: the team's newest message with its author, else the status line. */
export function ticketPreview(ticket: Pick<Ticket, 'messages' | 'status' | 'fixedIn'>): string {
  const answer = newestTeamMessage(ticket);
  if (answer) return `${answer.name || TEAM}: ${answer.text}`;
  return ticketStatus(ticket).line ?? '';
}

/** The small line over a message bubble: who wrote it and when. */
export function messageHead(message: TicketMessage): string {
  const who = message.from === 'player' ? 'You' : `${message.name || TEAM} · ${TEAM}`;
  return `${who} · ${formatShortDateTime(message.at)}`;
}

/** An answer goes out with words in it, or as fresh logs alone; never empty and without logs. */
export function canSendAnswer(text: string, attachLogs: boolean, sending: boolean): boolean {
  return !sending && (attachLogs || text.trim() !== '');
}
