// The last speed test: the per-second samples (kbit/s as the download tool
// reports them, drawn in Mbit/s), their mean, and the pace the simulator was
// set to.
import { scaleLinear } from 'd3-scale';
import { line } from 'd3-shape';
import { TASK_STATUS, dateTime, mbit } from './format.js';

const W = 560;
const H = 220;
const M = { top: 14, right: 16, bottom: 30, left: 52 };

function Chart({ samples, pace }) {
  const values = samples.map((kbit) => kbit / 1000);
  const mean = values.length ? values.reduce((s, v) => s + v, 0) / values.length : 0;
  const top = Math.max(1, ...values, pace || 0) * 1.12;
  const x = scaleLinear().domain([1, Math.max(2, values.length)]).range([M.left, W - M.right]);
  const y = scaleLinear().domain([0, top]).nice().range([H - M.bottom, M.top]);
  const path = line().x((_, i) => x(i + 1)).y((v) => y(v))(values);
  const area = `${path}L${x(values.length)},${y(0)}L${x(1)},${y(0)}Z`;
  return (
    <svg class="speed-chart" viewBox={`0 0 ${W} ${H}`} role="img" aria-label="Speed samples">
      {y.ticks(5).map((t) => (
        <g class="grid" key={t}>
          <line x1={M.left} x2={W - M.right} y1={y(t)} y2={y(t)} />
          <text x={M.left - 8} y={y(t) + 4} text-anchor="end">{t}</text>
        </g>
      ))}
      <text class="axis-label" x={14} y={H / 2} transform={`rotate(-90 14 ${H / 2})`} text-anchor="middle">Mbit/s</text>
      {x.ticks(Math.min(10, values.length)).filter(Number.isInteger).map((t) => (
        <text class="tick" key={t} x={x(t)} y={H - 10} text-anchor="middle">{t}s</text>
      ))}
      {values.length > 1 && <path class="area" d={area} />}
      {values.length > 1 && <path class="line" d={path} />}
      {pace > 0 && (
        <g class="pace">
          <line x1={M.left} x2={W - M.right} y1={y(pace)} y2={y(pace)} />
          <text x={W - M.right} y={y(pace) - 5} text-anchor="end">pace {pace.toFixed(1)}</text>
        </g>
      )}
      {values.length > 0 && (
        <g class="mean">
          <line x1={M.left} x2={W - M.right} y1={y(mean)} y2={y(mean)} />
          <text x={M.left + 6} y={y(mean) - 5}>mean {mean.toFixed(2)}</text>
        </g>
      )}
      {values.map((v, i) => (
        <circle class="sample" key={i} cx={x(i + 1)} cy={y(v)} r="3.5">
          <title>{`${i + 1} s: ${v.toFixed(3)} Mbit/s`}</title>
        </circle>
      ))}
    </svg>
  );
}

export function SpeedTest({ speed }) {
  if (!speed) {
    return (
      <section class="card speed-card">
        <header><h2>Speed test</h2></header>
        <p class="empty">No speed result posted yet.</p>
      </section>
    );
  }
  const r = speed.result || {};
  const samples = Array.isArray(r.SpeedTable) ? r.SpeedTable.filter((v) => typeof v === 'number') : [];
  const mean = samples.length ? samples.reduce((s, v) => s + v, 0) / samples.length / 1000 : 0;
  const failed = r.Error && typeof r.Error === 'object';
  return (
    <section class="card speed-card">
      <header>
        <h2>Speed test</h2>
        <span class={`badge ${speed.taskStatus === 2 || failed ? 'bad' : 'ok'}`}>
          task {TASK_STATUS[speed.taskStatus] ?? speed.taskStatus ?? '?'}
        </span>
      </header>
      <dl class="facts">
        <div><dt>Mean</dt><dd data-test="speed-mean">{samples.length ? `${mean.toFixed(2)} Mbit/s` : '–'}</dd></div>
        <div><dt>Samples</dt><dd data-test="speed-samples">{samples.length}</dd></div>
        <div><dt>Pace set</dt><dd>{mbit(speed.rate)}</dd></div>
        <div><dt>Connections</dt><dd>{r.Threads ?? '–'}<span class="muted small"> ({speed.downloads} requests seen)</span></dd></div>
      </dl>
      <Chart samples={samples} pace={speed.rate ? speed.rate / 1e6 : 0} />
      <p class="muted small">
        {r.DestUrl ? <span class="mono">{r.DestUrl}</span> : null}
        {r.DestIP ? ` · ${r.DestIP}` : ''} · posted {dateTime(speed.time)}
        {failed ? ` · error ${r.Error.ErrorCode}` : ''}
      </p>
    </section>
  );
}
