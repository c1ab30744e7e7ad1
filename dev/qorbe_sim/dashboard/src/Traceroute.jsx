// The last traceroute: one row per hop with its three probes as bars on one
// scale; lost probes and hops that never answered are marked.
import { TASK_STATUS, dateTime } from './format.js';

// A hop of "PathTable": ["*"] (no answer) or [addr, t1, addr, t2, addr, t3]
// with null for a lost probe.
function readHop(entry) {
  if (!Array.isArray(entry) || entry.length < 2) {
    return { address: Array.isArray(entry) && typeof entry[0] === 'string' ? entry[0] : '*', probes: [], silent: true };
  }
  const probes = [];
  for (let i = 0; i + 1 < entry.length && probes.length < 3; i += 2) {
    probes.push(typeof entry[i + 1] === 'number' ? entry[i + 1] : null);
  }
  return { address: String(entry[0]), probes, silent: false };
}

export function Traceroute({ trace }) {
  if (!trace) {
    return (
      <section class="card trace-card">
        <header><h2>Traceroute</h2></header>
        <p class="empty">No traceroute result posted yet.</p>
      </section>
    );
  }
  const r = trace.result || {};
  const hops = (Array.isArray(r.PathTable) ? r.PathTable : []).map(readHop);
  const slowest = Math.max(0.001, ...hops.flatMap((h) => h.probes.filter((p) => p !== null)));
  const failed = r.Error && typeof r.Error === 'object';
  return (
    <section class="card trace-card">
      <header>
        <h2>Traceroute</h2>
        <span class={`badge ${trace.taskStatus === 2 || failed ? 'bad' : 'ok'}`}>
          task {TASK_STATUS[trace.taskStatus] ?? trace.taskStatus ?? '?'}
        </span>
      </header>
      <dl class="facts">
        <div><dt>Destination</dt><dd class="mono">{r.DestIP || '–'}</dd></div>
        <div><dt>Hops</dt><dd data-test="hop-count">{hops.length}</dd></div>
        <div><dt>Method</dt><dd>{r.Method ?? '–'}{r.PacketSize ? `, ${r.PacketSize} bytes` : ''}</dd></div>
        <div><dt>Posted</dt><dd>{dateTime(trace.time)}</dd></div>
      </dl>
      {hops.length === 0 ? (
        <p class="empty">{failed ? `Failed (error ${r.Error.ErrorCode}); no hops.` : 'No hops.'}</p>
      ) : (
        <ol class="hops">
          {hops.map((h, i) => (
            <li class={`hop${h.silent ? ' silent' : ''}`} key={i} data-hop={i + 1}>
              <span class="hop-n">{i + 1}</span>
              <span class="hop-addr mono">{h.silent ? 'no answer' : h.address}</span>
              <span class="probes">
                {h.silent
                  ? <span class="unreachable" title="no probe answered">* * *</span>
                  : h.probes.map((p, j) => (p === null ? (
                    <span class="probe lost" key={j} title="lost probe">lost</span>
                  ) : (
                    <span class="probe" key={j} title={`${p} ms`}>
                      <span class="bar" style={{ width: `${Math.max(2, (p / slowest) * 100)}%` }} />
                      <span class="ms">{p} ms</span>
                    </span>
                  )))}
              </span>
            </li>
          ))}
        </ol>
      )}
    </section>
  );
}
