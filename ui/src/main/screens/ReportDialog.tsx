// The report dialog. Until it is built this stands in its place with the inputs the root hands it.
import type { Ticket } from '../../types';

export type ReportAt = { at: 'form'; preset?: string } | { at: 'list' } | { at: 'ticket'; id: string };

export interface ReportDialogProps {
  gameId: string;
  openAt: ReportAt;
  reportUpload: boolean;
  discord: string | null;
  tickets: Ticket[];
  onTickets: (tickets: Ticket[]) => void;
  onClose: () => void;
}

export function ReportDialog({ openAt }: ReportDialogProps) {
  return (
    <div
      data-placeholder="report"
      data-at={openAt.at}
      data-preset={openAt.at === 'form' ? openAt.preset ?? '' : undefined}
      data-ticket={openAt.at === 'ticket' ? openAt.id : undefined}
      hidden
    />
  );
}
