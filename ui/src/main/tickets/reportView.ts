// What the report dialog shows and holds while it is open: the categories a player picks from,
// the current view and the texts typed so far. The dialog forgets all of it when it closes.
import type { ReportOutcome } from '../../types';

export interface ReportCategory {
  id: string;
  label: string;
  hint: string;
}

export const reportCategories: readonly ReportCategory[] = [
  { id: 'wont-open', label: 'The game won’t open', hint: 'Nothing happens, or it closes right away' },
  { id: 'stuck-loading', label: 'Stuck on a loading screen', hint: 'Black screen, or the bar never finishes' },
  { id: 'stuck-home', label: 'Stuck on the home or login screen', hint: 'Can’t log in or get past the first screen' },
  { id: 'stuck-ingame', label: 'Stuck somewhere in the game', hint: 'Can’t move or leave, a window won’t close' },
  { id: 'crash', label: 'The game crashed or froze', hint: 'It closed or stopped answering mid-game' },
  { id: 'download', label: 'Download or update problem', hint: 'Can’t install or update the game' },
  { id: 'other', label: 'Something else', hint: 'Tell us below' },
];

export const DESCRIPTION_MAX = 2000;
export const CONTACT_MAX = 200;

/** Where the root opens the dialog: the form (maybe with a category chosen), the list, a ticket. */
export type ReportAt = { at: 'form'; preset?: string } | { at: 'list' } | { at: 'ticket'; id: string };

export type ReportView =
  | { kind: 'form' }
  | { kind: 'working' }
  | { kind: 'done'; outcome: ReportOutcome }
  | { kind: 'failed'; message: string; details?: string | null }
  | { kind: 'list' }
  | { kind: 'ticket'; id: string };

export interface ReportState {
  view: ReportView;
  category: string;
  description: string;
  contact: string;
  // The shown report number was copied. Belongs to one outcome: a new one starts uncopied.
  copied: boolean;
}

export type ReportAction =
  | { type: 'open'; at: ReportAt }
  | { type: 'choose'; category: string }
  | { type: 'describe'; text: string }
  | { type: 'contact'; text: string }
  | { type: 'send' }
  | { type: 'sent'; outcome: ReportOutcome }
  | { type: 'failed'; message: string; details?: string | null }
  | { type: 'form' }
  | { type: 'newReport' }
  | { type: 'list' }
  | { type: 'ticket'; id: string }
  | { type: 'copied'; id: string };

const empty: ReportState = { view: { kind: 'form' }, category: '', description: '', contact: '', copied: false };

export function initialReportState(at: ReportAt): ReportState {
  return reportReducer(empty, { type: 'open', at });
}

export function reportReducer(state: ReportState, action: ReportAction): ReportState {
  const working = state.view.kind === 'working';
  switch (action.type) {
    case 'open':
      // One report at a time: a report being made is never left for another place.
      if (working) return state;
      if (action.at.at === 'form')
        return { ...state, view: { kind: 'form' }, category: action.at.preset ?? state.category };
      if (action.at.at === 'list') return { ...state, view: { kind: 'list' } };
      return { ...state, view: { kind: 'ticket', id: action.at.id } };
    case 'choose':
      return state.view.kind === 'form' ? { ...state, category: action.category } : state;
    case 'describe':
      return { ...state, description: action.text.slice(0, DESCRIPTION_MAX) };
    case 'contact':
      return { ...state, contact: action.text.slice(0, CONTACT_MAX) };
    case 'send':
      return state.view.kind === 'form' && state.category !== '' ? { ...state, view: { kind: 'working' } } : state;
    case 'sent':
      return working ? { ...state, view: { kind: 'done', outcome: action.outcome }, copied: false } : state;
    case 'failed':
      return working ? { ...state, view: { kind: 'failed', message: action.message, details: action.details } } : state;
    case 'copied':
      return state.view.kind === 'done' && state.view.outcome.id === action.id ? { ...state, copied: true } : state;
    case 'form':
      return working ? state : { ...state, view: { kind: 'form' } };
    case 'newReport':
      return working ? state : { ...state, view: { kind: 'form' }, category: '', description: '' };
    case 'list':
      return working ? state : { ...state, view: { kind: 'list' } };
    case 'ticket':
      return working ? state : { ...state, view: { kind: 'ticket', id: action.id } };
  }
}

/** The name of a report archive without its folders, whichever separator the path uses. */
export function reportFileName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}
