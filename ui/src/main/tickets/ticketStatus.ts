// The label, tone and one-line explanation of each report status.
import type { Ticket, TicketMessage } from '../../types';

export type TicketTone = 'sky' | 'amber' | 'mint' | 'muted';

export interface TicketStatus {
  label: string;
  tone: TicketTone;
  line: string | null;
}

export function ticketStatus(ticket: Pick<Ticket, 'status' | 'fixedIn'>): TicketStatus {
  switch (ticket.status) {
    case 'new':
      return { label: 'Received', tone: 'sky', line: 'We got your report. The team will look at it soon.' };
    case 'investigating':
      return { label: 'Looking into it', tone: 'sky', line: 'The team is looking into it.' };
    case 'need-info':
      return {
        label: 'Needs your answer',
        tone: 'amber',
        line: 'We need a bit more information. Please answer below.',
      };
    case 'fixed':
      return {
        label: 'Fixed',
        tone: 'mint',
        line: ticket.fixedIn
          ? `Fixed in game version ${ticket.fixedIn}. Update the game when the launcher offers it.`
          : 'Fixed. The fix comes with a game update.',
      };
    case 'closed':
      return {
        label: 'Closed',
        tone: 'muted',
        line: 'This report is closed. If it happens again, report a new problem.',
      };
    default:
      return { label: ticket.status || 'Received', tone: 'sky', line: null };
  }
}

/** The newest message from the team (anyone but the player), if there is one. */
export function newestTeamMessage(ticket: Pick<Ticket, 'messages'>): TicketMessage | undefined {
  return [...ticket.messages].reverse().find((m) => m.from !== 'player');
}

/** A report's toast body: the team's newest message, else the status line; at most 140 characters. */
export function ticketToastBody(ticket: Ticket): string | undefined {
  const answer = newestTeamMessage(ticket);
  const text = answer ? answer.text : ticketStatus(ticket).line;
  if (!text) return undefined;
  return text.length > 140 ? `${text.slice(0, 139)}…` : text;
}
