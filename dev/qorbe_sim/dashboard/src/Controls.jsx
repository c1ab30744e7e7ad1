// Controls that change the simulator's next answers.
import { useState } from 'preact/hooks';
import { clearQueued, queueSteps, refuse, setSlow } from './api.js';

const GET_PATHS = ['QORBE.Counter', 'QORBE.DeviceInfo', 'QORBE.GISInfoA', 'QORBE.GISInfoB', 'QORBE.Interface'];
let nextGetId = 100;

export function Controls({ sim, uuid, onSim }) {
  const [path, setPath] = useState(GET_PATHS[0]);
  const [slow, setSlowMs] = useState(String(sim?.scenario?.slowMs ?? 0));
  const [message, setMessage] = useState(null);
  const act = (promise, done) =>
    promise.then((s) => { onSim(s); setMessage(done); }, (e) => setMessage(`Refused: ${e.message}`));
  const ports = (sim?.ports || []).filter((p) => p.name === 'primary' || p.name === 'backup');
  const mine = sim?.scenario?.queuedFor?.[uuid] || [];
  const anyDevice = sim?.scenario?.queued || [];
  const queue = (step, label) => act(queueSteps([step], uuid), `Next answer to this device: ${label}`);
  return (
    <section class="card controls-card">
      <header><h2>Controls</h2><span class="muted small">change what the simulator answers next</span></header>
      <div class="control-group">
        <h3>Management ports</h3>
        <div class="buttons">
          {ports.map((p) => (
            <button key={p.name} data-control={`refuse-${p.name}`} class={p.refused ? 'danger active' : ''}
                    onClick={() => act(refuse(p.name, !p.refused), `${p.name} ${p.refused ? 'answers again' : 'refused'}`)}>
              {p.refused ? `Answer on ${p.name}` : `Refuse ${p.name}`}
              <span class="muted small"> :{p.port}</span>
            </button>
          ))}
        </div>
      </div>
      <div class="control-group">
        <h3>Next answer to this device</h3>
        <div class="buttons">
          <button data-control="code-3" onClick={() => queue('code:-3', 'Code -3')}>Code −3</button>
          <button data-control="code-4" onClick={() => queue('code:-4', 'Code -4')}>Code −4</button>
          <button data-control="status-500" onClick={() => queue('status:500', 'HTTP 500')}>HTTP 500</button>
          <button data-control="empty" onClick={() => queue('empty', 'empty 200')}>Empty 200</button>
        </div>
        <form class="inline" onSubmit={(e) => {
          e.preventDefault();
          const id = nextGetId++;
          queue(`get:${path}:${id}`, `Get ${path} (ID ${id})`);
        }}>
          <label>Get <input list="get-paths" value={path} onInput={(e) => setPath(e.currentTarget.value)} class="mono" /></label>
          <datalist id="get-paths">{GET_PATHS.map((p) => <option key={p} value={p} />)}</datalist>
          <button type="submit" data-control="get">Send a Get</button>
        </form>
        <p class="muted small">A Get is honoured in answer to a periodic inform or a result post.</p>
      </div>
      <div class="control-group">
        <h3>Slow answers</h3>
        <form class="inline" onSubmit={(e) => { e.preventDefault(); act(setSlow(Number(slow) || 0), `Answers delayed by ${Number(slow) || 0} ms`); }}>
          <label><input type="number" min="0" max="600000" step="100" value={slow} onInput={(e) => setSlowMs(e.currentTarget.value)} /> ms on every answer</label>
          <button type="submit" data-control="slow">Apply</button>
        </form>
      </div>
      <div class="control-group queued">
        <h3>Queued</h3>
        <p class="small">This device: {mine.length ? mine.map((s) => <code key={s}>{s}</code>) : <span class="muted">nothing</span>}</p>
        <p class="small">Any device: {anyDevice.length ? anyDevice.map((s) => <code key={s}>{s}</code>) : <span class="muted">nothing</span>}</p>
        {(mine.length > 0 || anyDevice.length > 0) && <button onClick={() => act(clearQueued(), 'Queue cleared')}>Clear queued</button>}
      </div>
      {message && <p class="message" role="status">{message}</p>}
    </section>
  );
}
