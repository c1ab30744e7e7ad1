// Every exchange of the device, newest first; a click opens its bodies.
import { useEffect, useState } from 'preact/hooks';
import { getExchange } from './api.js';
import { clock, dateTime, kindLabel, statusClass } from './format.js';

function pretty(text) {
  if (!text) return '(empty)';
  try {
    return JSON.stringify(JSON.parse(text), null, 2);
  } catch {
    return text;
  }
}

function ExchangeDetail({ seq, onClose }) {
  const [exchange, setExchange] = useState(null);
  const [error, setError] = useState(null);
  useEffect(() => {
    getExchange(seq).then(setExchange, (e) => setError(e.message));
    const onKey = (e) => e.key === 'Escape' && onClose();
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [seq]);
  return (
    <div class="overlay" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div class="drawer" role="dialog" aria-label={`Exchange ${seq}`}>
        <header>
          <h2>Exchange #{seq}</h2>
          <button class="close" onClick={onClose} aria-label="Close">×</button>
        </header>
        {error && <p class="empty">{error}</p>}
        {exchange && (
          <>
            <p class="muted">
              {dateTime(exchange.time)} · {exchange.server} :{exchange.port} · {exchange.method} {exchange.path}
              · step <span class="mono">{exchange.step}</span> ·{' '}
              <span class={`status ${statusClass(exchange.status)}`}>{exchange.status}</span>
              {exchange.cut ? ' · kept in part' : ''}
            </p>
            <h3>What the device sent</h3>
            <pre class="json" data-test="exchange-body">{pretty(exchange.body)}</pre>
            <h3>What the simulator answered</h3>
            <pre class="json">{pretty(exchange.answer)}</pre>
          </>
        )}
      </div>
    </div>
  );
}

export function Timeline({ items, more, onMore }) {
  const [open, setOpen] = useState(null);
  return (
    <section class="card timeline-card">
      <header><h2>Timeline</h2><span class="muted small">{items.length} shown{more ? ', older ones below' : ''}</span></header>
      {items.length === 0 ? <p class="empty">No exchanges.</p> : (
        <div class="table-wrap">
          <table class="timeline">
            <thead><tr><th>#</th><th>Time</th><th>Port</th><th>Kind</th><th>Step</th><th>Status</th></tr></thead>
            <tbody>
              {items.map((e) => (
                <tr key={e.seq} data-seq={e.seq} class="exchange" onClick={() => setOpen(e.seq)} tabIndex={0}
                    onKeyDown={(k) => k.key === 'Enter' && setOpen(e.seq)}>
                  <td class="muted">{e.seq}</td>
                  <td class="mono">{clock(e.time, true)}</td>
                  <td><span class={`port port-${e.server.replace(/^speed-/, 'speed ')}`}>{e.server}</span></td>
                  <td><span class={`kind kind-${e.kind}`}>{kindLabel(e.kind)}</span></td>
                  <td class="mono step">{e.step}</td>
                  <td><span class={`status ${statusClass(e.status)}`}>{e.status}</span></td>
                </tr>
              ))}
            </tbody>
          </table>
          {more && <button class="more" onClick={onMore}>Load older exchanges</button>}
        </div>
      )}
      {open !== null && <ExchangeDetail seq={open} onClose={() => setOpen(null)} />}
    </section>
  );
}
