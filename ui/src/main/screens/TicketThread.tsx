// One report's thread inside the report dialog: its status, the conversation with the team and,
// until the report is closed, a box to answer, with fresh logs when the team asks for them.
// The ticket is never copied: it is read from the page's list at each render, so the root's and
// the dialog's refreshes redraw it.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { formatDate } from '../../rail';
import type { Ticket } from '../../types';
import { api } from '../api';
import { CopyDetails } from '../dialogs/CopyDetails';
import { failureSentence, type ShownError } from '../errorSentence';
import { useFocusReturn } from '../focus';
import { Icon, icons } from '../icons';
import { canSendAnswer, formatShortDateTime, messageHead, ticketTitle } from '../tickets/ticketText';
import { ticketStatus } from '../tickets/ticketStatus';

/** Replaces the page's ticket list, or changes the newest list by a function. */
export type TicketsUpdate = (next: Ticket[] | ((list: Ticket[]) => Ticket[])) => void;

export interface TicketThreadProps {
  ticket: Ticket | null;
  onTickets: TicketsUpdate;
  onBack: () => void;
  onClose: () => void;
  onNew: () => void;
}

const ANSWER_MAX = 2000;

export function TicketThread({ ticket, onTickets, onBack, onClose, onNew }: TicketThreadProps) {
  // Back on the list, the report that was opened has the focus again.
  useFocusReturn();
  const [text, setText] = useState('');
  // Decided once, from the status the report has when the thread opens.
  const [attachLogs, setAttachLogs] = useState(() => ticket?.status === 'need-info');
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<ShownError | null>(null);
  const thread = useRef<HTMLDivElement>(null);

  const id = ticket?.id ?? null;
  const unread = ticket?.unread ?? false;
  useEffect(() => {
    if (id === null || !unread) return;
    api
      .markTicketsSeen([id])
      .then(onTickets)
      .catch((failure) => setError(failureSentence(failure)));
  }, [id, unread, onTickets]);

  // The newest message is in view when the thread opens and whenever one arrives.
  const messageCount = ticket?.messages.length ?? 0;
  useLayoutEffect(() => {
    const box = thread.current;
    if (box) box.scrollTop = box.scrollHeight;
  }, [messageCount]);

  if (!ticket) {
    return (
      <>
        <h2 id="ov-report-title" className="ov-dialog-title">
          This report is gone
        </h2>
        <div className="ov-dialog-btns">
          <button className="ov-report-go" onClick={onBack}>
            Your reports
          </button>
        </div>
      </>
    );
  }

  const status = ticketStatus(ticket);
  const needInfo = ticket.status === 'need-info';

  const send = () => {
    if (!canSendAnswer(text, attachLogs, sending)) return;
    setSending(true);
    setError(null);
    api
      .answerTicket(ticket.id, text, attachLogs)
      .then((answered) => {
        // Into the list as it is when the answer arrives, not as it was when it was sent.
        onTickets((list) => list.map((t) => (t.id === answered.id ? answered : t)));
        setText('');
        setAttachLogs(false);
      })
      .catch((failure) => setError(failureSentence(failure)))
      .finally(() => setSending(false));
  };

  return (
    <>
      <div className="ov-ticket-head">
        <button className="ov-ticket-back" title="Your reports" aria-label="Back to your reports" onClick={onBack}>
          <Icon d={icons.chevronLeft} size={20} stroke={2.4} />
        </button>
        <div className="ov-ticket-title">
          <h2 id="ov-report-title" className="ov-dialog-title">
            {ticketTitle(ticket)}
          </h2>
          <small>
            <span className="ov-report-id">{ticket.id}</span> · sent {formatDate(ticket.createdAt)}
          </small>
        </div>
        <span className={`ov-tpill ${status.tone}`}>{status.label}</span>
      </div>
      {status.line && <div className={`ov-ticket-line ${status.tone}`}>{status.line}</div>}
      <div className="ov-thread" ref={thread}>
        {ticket.description && (
          <div className="ov-msg player">
            <small>You · {formatShortDateTime(ticket.createdAt)}</small>
            <span>{ticket.description}</span>
          </div>
        )}
        {ticket.messages.map((m, i) => (
          <div key={i} className={m.from === 'player' ? 'ov-msg player' : 'ov-msg team'}>
            <small>{messageHead(m)}</small>
            {m.text ? <span>{m.text}</span> : <span className="ov-msg-note">Sent fresh logs.</span>}
          </div>
        ))}
        {!ticket.description && ticket.messages.length === 0 && <p className="ov-report-note">No messages yet.</p>}
      </div>
      {ticket.status === 'closed' ? (
        <div className="ov-dialog-btns">
          <button className="secondary" onClick={onClose}>
            Close
          </button>
          <button className="ov-report-go" onClick={onNew}>
            Report a new problem
          </button>
        </div>
      ) : (
        <>
          <label className="ov-report-label" htmlFor="ov-ticket-answer">
            Your answer
          </label>
          <textarea
            id="ov-ticket-answer"
            className="ov-textarea"
            rows={2}
            maxLength={ANSWER_MAX}
            placeholder={needInfo ? 'Answer the team’s question' : 'Anything to add? It still happens, something changed…'}
            value={text}
            onChange={(e) => setText(e.target.value)}
          />
          {error && (
            <p className="ov-report-text ov-report-warn">
              {error.sentence} {error.details && <CopyDetails details={error.details} />}
            </p>
          )}
          <div className="ov-dialog-btns">
            <button
              role="checkbox"
              aria-checked={attachLogs}
              className={attachLogs ? 'ov-check ov-report-left on' : 'ov-check ov-report-left'}
              onClick={() => setAttachLogs((on) => !on)}
            >
              <span className="ov-check-box">
                <Icon d={icons.check} size={14} stroke={3.4} color="#241A05" />
              </span>
              Send fresh logs with it
            </button>
            <button className="secondary" onClick={onClose}>
              Close
            </button>
            <button className="ov-report-go" disabled={!canSendAnswer(text, attachLogs, sending)} onClick={send}>
              {sending ? 'Sending…' : 'Send answer'}
            </button>
          </div>
        </>
      )}
    </>
  );
}
