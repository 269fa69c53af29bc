// Size, speed and time texts as every page shows them. 1 MB = 1,048,576 bytes, 1 GB =
// 1,073,741,824 bytes; numbers follow the web view's locale. None of these ever throws.

const MB = 1_048_576;
const GB = 1_073_741_824;

const fixed = (value: number, digits: number) =>
  value.toLocaleString(undefined, { minimumFractionDigits: digits, maximumFractionDigits: digits });
const whole = (value: number) => value.toLocaleString(undefined, { maximumFractionDigits: 0 });

const isNumber = (value: unknown): value is number =>
  typeof value === 'number' && Number.isFinite(value);

export function formatSize(bytes: unknown): string {
  if (!isNumber(bytes) || bytes <= 0) return '0 MB';
  if (bytes < MB) return '< 1 MB';
  if (bytes >= GB) return `${fixed(bytes / GB, 1)} GB`;
  return `${whole(Math.round(bytes / MB))} MB`;
}

export function formatSizeFine(bytes: unknown): string {
  if (!isNumber(bytes) || bytes <= 0) return '0 MB';
  if (bytes >= GB) return `${fixed(bytes / GB, 2)} GB`;
  return `${whole(Math.max(0, Math.round(bytes / MB)))} MB`;
}

export function formatSpeed(bytesPerSecond: number): string {
  return `${fixed(bytesPerSecond / MB, 1)} MB/s`;
}

// "{h} h {r} min", the minutes left out when there are none.
function hoursAndMinutes(minutes: number): string {
  const h = Math.floor(minutes / 60);
  const r = minutes % 60;
  return r === 0 ? `${h} h` : `${h} h ${r} min`;
}

export function formatTimeLeft(seconds: unknown): string {
  if (!isNumber(seconds) || seconds <= 0) return 'Almost done';
  if (seconds < 50) return 'Less than a minute left';
  const m = Math.round(seconds / 60);
  return m < 60 ? `About ${m} min left` : `About ${hoursAndMinutes(m)} left`;
}

export function formatDuration(milliseconds: unknown): string {
  const ms = isNumber(milliseconds) ? milliseconds : 0;
  const m = Math.max(0, Math.round(ms / 60_000));
  if (m < 1) return 'less than a minute';
  return m < 60 ? `${m} min` : hoursAndMinutes(m);
}

function toDate(value: unknown): Date | null {
  if (value instanceof Date) return Number.isNaN(value.getTime()) ? null : value;
  if (value === undefined || value === null || value === '') return null;
  if (typeof value !== 'string' && typeof value !== 'number') return null;
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? null : date;
}

export function formatDate(value: unknown): string {
  const date = toDate(value);
  return date
    ? date.toLocaleDateString(undefined, { day: 'numeric', month: 'short', year: 'numeric' })
    : '';
}

export function formatTime(value: unknown): string {
  const date = toDate(value);
  return date ? date.toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' }) : '';
}
