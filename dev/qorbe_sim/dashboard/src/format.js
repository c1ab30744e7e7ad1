// Small formatting helpers.

const pad = (n, w = 2) => String(n).padStart(w, '0');

export function clock(t, millis = false) {
  if (!t) return '–';
  const d = new Date(t * 1000);
  const s = `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
  return millis ? `${s}.${pad(d.getMilliseconds(), 3)}` : s;
}

export function dateTime(t) {
  if (!t) return '–';
  const d = new Date(t * 1000);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${clock(t)}`;
}

export function ago(t, now = Date.now() / 1000) {
  if (!t) return 'never';
  const s = Math.max(0, Math.round(now - t));
  if (s < 5) return 'just now';
  if (s < 60) return `${s} s ago`;
  if (s < 3600) return `${Math.floor(s / 60)} min ago`;
  if (s < 86400) return `${Math.floor(s / 3600)} h ago`;
  return `${Math.floor(s / 86400)} d ago`;
}

// "001A2B3C4D5E" as 00:1A:2B:3C:4D:5E.
export function mac(text) {
  if (typeof text !== 'string' || !/^[0-9A-Fa-f]{12}$/.test(text)) return text ?? '–';
  return text.match(/../g).join(':');
}

export function mbit(bitsPerSecond) {
  if (!bitsPerSecond) return 'unpaced';
  const m = bitsPerSecond / 1e6;
  return `${m >= 100 ? m.toFixed(0) : m >= 10 ? m.toFixed(1) : m.toFixed(2)} Mbit/s`;
}

export function coordinate(value, positive, negative) {
  if (typeof value !== 'number') return '–';
  return `${Math.abs(value).toFixed(5)}° ${value >= 0 ? positive : negative}`;
}

export const shortUuid = (uuid) => (uuid.length > 13 ? `${uuid.slice(0, 8)}…${uuid.slice(-4)}` : uuid);

export const statusClass = (status) =>
  status >= 200 && status < 300 ? 'ok' : status >= 500 || status === 0 ? 'bad' : 'warn';

export const KIND_LABELS = {
  Inform0: 'Inform0',
  Inform: 'Periodic inform',
  GetResponse: 'GetResponse',
  SpeedRequest: 'Speed request',
  Download: 'Download',
  SpeedResult: 'Speed result',
  TraceResult: 'Traceroute result',
};
export const kindLabel = (kind) => KIND_LABELS[kind] || kind || '?';

export const TASK_STATUS = { 0: 'on time', 1: 'late', 2: 'failed' };
