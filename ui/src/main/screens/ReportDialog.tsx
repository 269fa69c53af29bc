// The report dialog: the player says what went wrong and sends it with the logs, reads the number
// of the report, and follows the reports sent before (their list, and one report's thread).
import { type ReactNode, useEffect, useLayoutEffect, useReducer, useRef, useState } from 'react';
import { formatDate } from '../../rail';
import type { Ticket } from '../../types';
import { api } from '../api';
import { copyText } from '../clipboard';
import { useBackdropClose } from '../dialogs/backdrop';
import { dialogTones, type ToneName } from '../dialogs/dialogs';
import { CopyDetails } from '../dialogs/CopyDetails';
import { failureSentence } from '../errorSentence';
import { errorText } from '../errorText';
import { useModal } from '../focus';
import { Icon, type IconName, icons } from '../icons';
import { isWebAddress, openLink } from '../openLink';
import {
  CONTACT_MAX,
  DESCRIPTION_MAX,
  initialReportState,
  type ReportAt,
  reportCategories,
  reportFileName,
  reportReducer,
} from '../tickets/reportView';
import { ticketPreview, ticketTitle } from '../tickets/ticketText';
import { ticketStatus } from '../tickets/ticketStatus';
import { TicketThread, type TicketsUpdate } from './TicketThread';
import './report.css';

export type { ReportAt } from '../tickets/reportView';

export interface ReportDialogProps {
  gameId: string;
  openAt: ReportAt;
  reportUpload: boolean;
  discord: string | null;
  tickets: Ticket[];
  onTickets: TicketsUpdate;
  onClose: () => void;
  // False while a message dialog stands over it.
  active: boolean;
}

const ignore = () => undefined;

/** A view's head: the tile icon, the title the dialog is labelled by, and the line under it. */
export function ReportHead({ tone, icon, title, line }: { tone: ToneName; icon: IconName; title: ReactNode; line: ReactNode }) {
  const colours = dialogTones[tone];
  return (
    <div className="ov-report-head">
      <div className="ov-tile-icon" style={{ background: colours.tint, color: colours.color }}>
        <Icon d={icons[icon]} size={22} />
      </div>
      <div>
        <h2 id="ov-report-title" className="ov-dialog-title">
          {title}
        </h2>
        <p className="ov-dialog-body">{line}</p>
      </div>
    </div>
  );
}

export function ReportDialog({ gameId, openAt, reportUpload, discord, tickets, onTickets, onClose, active }: ReportDialogProps) {
  const [state, dispatch] = useReducer(reportReducer, openAt, initialReportState);
  const box = useRef<HTMLDivElement>(null);
  const { view, category, description, contact, copied } = state;
  const working = view.kind === 'working';
  // Escape closes it from every view, as its Close or Cancel would; not while the report is being
  // made, when nothing else closes it either.
  useModal(box, active, working ? undefined : onClose);
  const backdrop = useBackdropClose(onClose, !working);
  const discordUrl = isWebAddress(discord) ? discord : null;

  // The root may send the open dialog elsewhere (a toast's action): go there, texts kept.
  const firstAt = useRef(openAt);
  useEffect(() => {
    if (openAt !== firstAt.current) dispatch({ type: 'open', at: openAt });
  }, [openAt]);

  // Entering the list asks the service about the reports. One such request at a time: each holds
  // the ticket store for up to a score of requests to the service. Its answer counts only while
  // the list is shown.
  const shown = useRef({ open: true, kind: view.kind });
  useLayoutEffect(() => {
    shown.current.kind = view.kind;
  });
  useEffect(
    () => () => {
      shown.current.open = false;
    },
    [],
  );
  const refreshing = useRef(false);
  // A refresh whose news could not be kept: the list shows what is stored, and says why.
  const [listError, setListError] = useState<string | null>(null);
  useEffect(() => {
    if (view.kind !== 'list' || !reportUpload || refreshing.current) return;
    refreshing.current = true;
    api
      .refreshTickets(true)
      .then(
        ({ tickets: list }) => {
          setListError(null);
          if (shown.current.open && shown.current.kind === 'list') onTickets(list);
        },
        (failure) => setListError(errorText(failure)),
      )
      .catch(ignore)
      .finally(() => {
        refreshing.current = false;
      });
  }, [view.kind, reportUpload, onTickets]);

  const send = () => {
    if (view.kind !== 'form' || category === '') return;
    dispatch({ type: 'send' });
    api
      .reportProblem(gameId, { category, description, contact })
      .then((outcome) => {
        if (outcome.sent) api.reportTickets().then(onTickets).catch(ignore);
        dispatch({ type: 'sent', outcome });
      })
      .catch((failure) => {
        const { sentence, details } = failureSentence(failure);
        dispatch({ type: 'failed', message: sentence, details });
      });
  };

  let body: ReactNode;
  switch (view.kind) {
    case 'form': {
      const note =
        'Includes the game’s logs from your last two sessions, the launcher’s log, recent crash reports and your Mac’s basics (system, graphics card, memory, free space). Passwords and login tokens are taken out.';
      body = (
        <>
          <ReportHead
            tone="coral"
            icon="bug"
            title="Report a problem"
            line="Tell us what went wrong. The game’s logs go with it, so we can see why."
          />
          <div className="ov-dialog-scroll">
            <span className="ov-report-label">What happened?</span>
            <div className="ov-report-cats" role="radiogroup" aria-label="What happened?">
              {reportCategories.map((c) => (
                <button
                  key={c.id}
                  role="radio"
                  aria-checked={category === c.id}
                  className={category === c.id ? 'ov-report-cat on' : 'ov-report-cat'}
                  onClick={() => dispatch({ type: 'choose', category: c.id })}
                >
                  <b>{c.label}</b>
                  <small>{c.hint}</small>
                </button>
              ))}
            </div>
            <label className="ov-report-label" htmlFor="ov-report-desc">
              Tell us more <em>(optional)</em>
            </label>
            <textarea
              id="ov-report-desc"
              className="ov-textarea"
              rows={2}
              maxLength={DESCRIPTION_MAX}
              placeholder="What were you doing when it happened? Anything on the screen?"
              value={description}
              onChange={(e) => dispatch({ type: 'describe', text: e.target.value })}
            />
            <label className="ov-report-label" htmlFor="ov-report-contact">
              How can we reach you? <em>(optional)</em>
            </label>
            <input
              id="ov-report-contact"
              className="ov-input ov-report-contact"
              maxLength={CONTACT_MAX}
              placeholder="Email or Discord name"
              value={contact}
              onChange={(e) => dispatch({ type: 'contact', text: e.target.value })}
            />
            <p className="ov-report-note">
              {note}
              {reportUpload && ' We answer in the launcher: your reports are under Report a problem in the ⋯ menu next to Play.'}
            </p>
          </div>
          <div className="ov-dialog-btns">
            {tickets.length > 0 && (
              <button className="secondary ov-report-left" onClick={() => dispatch({ type: 'list' })}>
                Your reports
              </button>
            )}
            <button className="secondary" onClick={onClose}>
              Cancel
            </button>
            <button
              className="ov-report-go"
              disabled={category === ''}
              title={category === '' ? 'Pick what happened first' : undefined}
              onClick={send}
            >
              {reportUpload ? 'Send report' : 'Create report'}
            </button>
          </div>
        </>
      );
      break;
    }
    case 'working':
      body = (
        <div className="ov-report-working">
          <Icon d={icons.spin} size={28} className="ov-spin" />
          <span id="ov-report-title">{reportUpload ? 'Collecting the logs and sending them…' : 'Collecting the logs…'}</span>
        </div>
      );
      break;
    case 'done': {
      const { outcome } = view;
      body = (
        <>
          <ReportHead
            tone="mint"
            icon="check"
            title={outcome.sent ? 'Thanks, we got it' : 'Your report is ready'}
            line={
              <>
                Report number <b className="ov-report-id">{outcome.id}</b>
              </>
            }
          />
          <div className="ov-dialog-scroll">
            {outcome.sent && outcome.keepError ? (
              <p className="ov-report-text">
                <span className="ov-report-warn">
                  The team got it, but this launcher couldn’t keep it to show their answers.
                </span>{' '}
                <CopyDetails details={outcome.keepError} />{' '}
                Keep the report number to ask the Orvel team about it{discordUrl && ' on Discord'}.
              </p>
            ) : outcome.sent ? (
              <p className="ov-report-text">
                The team will look at it and answer here. When they do, the ⋯ menu next to Play gets a dot: choose
                Report a problem there to see your reports, our messages and to answer.
              </p>
            ) : (
              <p className="ov-report-text">
                {outcome.sendError && (
                  <>
                    <span className="ov-report-warn">It couldn’t be sent.</span> <CopyDetails details={outcome.sendError} />{' '}
                  </>
                )}
                We saved it on your Desktop as <code>{reportFileName(outcome.path)}</code>. Send that file to the Orvel
                team{discordUrl && ' on Discord'} with the report number.
              </p>
            )}
          </div>
          <div className="ov-dialog-btns">
            {!outcome.sent && (
              <button className="secondary" onClick={() => api.revealFile(outcome.path).catch(ignore)}>
                Show file
              </button>
            )}
            <button
              className="secondary"
              onClick={() =>
                copyText(outcome.id)
                  .then(() => dispatch({ type: 'copied', id: outcome.id }))
                  .catch(ignore)
              }
            >
              {copied ? 'Copied' : 'Copy number'}
            </button>
            {!outcome.sent && discordUrl && (
              <button className="secondary" onClick={() => openLink(discordUrl)}>
                Open Discord
              </button>
            )}
            {outcome.sent && !outcome.keepError && (
              <button className="secondary" onClick={() => dispatch({ type: 'list' })}>
                Your reports
              </button>
            )}
            <button className="ov-report-go" onClick={onClose}>
              Done
            </button>
          </div>
        </>
      );
      break;
    }
    case 'failed':
      body = (
        <>
          <ReportHead tone="amber" icon="alert" title="The report couldn’t be made" line={view.message} />
          {view.details && (
            <p className="ov-report-text">
              <CopyDetails details={view.details} />
            </p>
          )}
          <div className="ov-dialog-btns">
            <button className="secondary" onClick={() => api.openLogsFolder().catch(ignore)}>
              Open the launcher’s logs
            </button>
            <button className="ov-report-go" onClick={() => dispatch({ type: 'form' })}>
              Try again
            </button>
          </div>
        </>
      );
      break;
    case 'list':
      body = (
        <>
          <ReportHead
            tone="coral"
            icon="bug"
            title="Your reports"
            line="The team answers here. Fixed and closed reports leave this list after 30 days."
          />
          <div className="ov-dialog-scroll">
            {listError && (
              <p className="ov-report-text">
                <span className="ov-report-warn">The answers couldn’t be kept on this computer.</span> <CopyDetails details={listError} />
              </p>
            )}
            {tickets.length === 0 ? (
              <p className="ov-report-text">No reports yet.</p>
            ) : (
              <div className="ov-tickets">
                {tickets.map((t) => {
                  const status = ticketStatus(t);
                  return (
                    <button
                      key={t.id}
                      className={t.unread ? 'ov-ticket unread' : 'ov-ticket'}
                      data-focus-key={`ticket-${t.id}`}
                      onClick={() => dispatch({ type: 'ticket', id: t.id })}
                    >
                      <span className="ov-ticket-main">
                        <b>
                          {t.unread && <span className="ov-ticket-dot" role="img" aria-label="New" />}
                          {ticketTitle(t)}
                        </b>
                        <small>
                          <code>{t.id}</code> · {formatDate(t.createdAt)}
                        </small>
                        <span className="ov-ticket-preview">{ticketPreview(t)}</span>
                      </span>
                      <span className={`ov-tpill ${status.tone}`}>{status.label}</span>
                    </button>
                  );
                })}
              </div>
            )}
          </div>
          <div className="ov-dialog-btns">
            <button className="secondary" onClick={onClose}>
              Close
            </button>
            <button className="ov-report-go" onClick={() => dispatch({ type: 'newReport' })}>
              Report a new problem
            </button>
          </div>
        </>
      );
      break;
    case 'ticket':
      body = (
        <TicketThread
          key={view.id}
          ticket={tickets.find((t) => t.id === view.id) ?? null}
          onTickets={onTickets}
          onBack={() => dispatch({ type: 'list' })}
          onClose={onClose}
          onNew={() => dispatch({ type: 'newReport' })}
        />
      );
      break;
  }

  return (
    <div className="ov-dialog-scrim" {...backdrop}>
      <div
        ref={box}
        className="ov-dialog ov-report"
        tabIndex={-1}
        role="dialog"
        aria-modal="true"
        aria-labelledby="ov-report-title"
        aria-busy={working}
        onClick={(e) => e.stopPropagation()}
      >
        {body}
      </div>
    </div>
  );
}
