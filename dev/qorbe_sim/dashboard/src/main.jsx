// The dashboard: the devices qorbe_sim has heard from, live.
//
// On load it reads /api/state (the simulator and every device's summary),
// then follows /api/events from that point on; the selected device's detail
// and timeline come from /api/devices/UUID and are refreshed when one of its
// exchanges changes what they show.  Marks for tests and the benchmark:
// performance marks "first-render" and "settled", and body[data-state].
import './style.css';
import { render } from 'preact';
import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { getDevice, getExchanges, getState } from './api.js';
import { Controls } from './Controls.jsx';
import { ago, kindLabel, shortUuid, statusClass } from './format.js';
import { Identity } from './Identity.jsx';
import { SpeedTest } from './SpeedChart.jsx';
import { Timeline } from './Timeline.jsx';
import { Traceroute } from './Traceroute.jsx';
import { WorldMap } from './WorldMap.jsx';

function Header({ sim, live, count }) {
  const ports = sim?.ports || [];
  return (
    <header class="top">
      <div class="brand"><span class="logo">◉</span> qorbe_sim <span class="muted">management server</span></div>
      <div class="ports">
        {ports.map((p) => (
          <span key={p.name} class={`port-chip ${p.refused ? 'refused' : ''}`} title={`${p.scheme}://${p.host}:${p.port}`}>
            {p.name} <b>{p.scheme === 'https' ? '🔒' : ''}{p.port}</b>{p.refused ? ' refused' : ''}
          </span>
        ))}
      </div>
      <div class="stats">
        <span><b>{count}</b> devices</span>
        <span><b>{sim?.seq ?? 0}</b> exchanges</span>
        {sim?.scenario?.slowMs ? <span class="warn-chip">slow {sim.scenario.slowMs} ms</span> : null}
        <span class={`live ${live}`} title="live updates">{live === 'live' ? '● live' : live === 'lost' ? '● reconnecting' : '● connecting'}</span>
        <a class="download" href="/api/record" download="qorbe_sim-record.jsonl">Download record</a>
      </div>
    </header>
  );
}

function DeviceList({ devices, selected, onSelect }) {
  const [filter, setFilter] = useState('');
  const now = Date.now() / 1000;
  const shown = useMemo(() => {
    const f = filter.trim().toLowerCase();
    const list = [...devices.values()].sort((a, b) => (b.lastSeen || 0) - (a.lastSeen || 0));
    return f ? list.filter((d) => [d.uuid, d.model, d.serial, d.regId].some((v) => v && v.toLowerCase().includes(f))) : list;
  }, [devices, filter]);
  return (
    <nav class="devices">
      <input class="filter" type="search" placeholder="Filter by UUID, model, serial, RegID" value={filter}
             onInput={(e) => setFilter(e.currentTarget.value)} aria-label="Filter devices" />
      <ul>
        {shown.map((d) => (
          <li key={d.uuid} class={d.uuid === selected ? 'selected' : ''} data-device={d.uuid}
              onClick={() => onSelect(d.uuid)}>
            <span class={`dot ${statusClass(d.lastStatus)}`} />
            <div class="who">
              <div class="name">{d.model || 'unknown model'} <span class="mono muted">{shortUuid(d.uuid)}</span></div>
              <div class="small muted">
                {d.regId ? <span class="reg">{d.regId}</span> : <span>unregistered</span>} · {kindLabel(d.lastKind)} {ago(d.lastSeen, now)}
              </div>
            </div>
            <span class="count" title="exchanges">{d.exchanges}</span>
          </li>
        ))}
      </ul>
      {shown.length === 0 && <p class="empty">{devices.size ? 'No device matches.' : 'No device has been heard from yet.'}</p>}
    </nav>
  );
}

function DevicePage({ uuid, summary, sim, onSim, version }) {
  const [detail, setDetail] = useState(null);
  const [timeline, setTimeline] = useState({ items: [], more: false });
  const [error, setError] = useState(null);
  const loaded = useRef(false);

  useEffect(() => {
    loaded.current = false;
    setDetail(null);
    setTimeline({ items: [], more: false });
  }, [uuid]);
  useEffect(() => {
    let gone = false;
    Promise.all([getDevice(uuid), getExchanges(uuid)]).then(([d, t]) => {
      if (gone) return;
      setDetail(d);
      setTimeline({ items: t.exchanges, more: t.more });
      setError(null);
      if (!loaded.current) {
        loaded.current = true;
        requestAnimationFrame(() => {
          performance.mark('settled');
          document.body.dataset.state = 'settled';
        });
      }
    }, (e) => !gone && setError(e.message));
    return () => { gone = true; };
  }, [uuid, version]);

  const more = () => {
    const oldest = timeline.items[timeline.items.length - 1];
    getExchanges(uuid, oldest ? oldest.seq : 0).then((t) =>
      setTimeline((old) => ({ items: [...old.items, ...t.exchanges], more: t.more })));
  };

  if (error) return <main class="device"><p class="empty">{error}</p></main>;
  if (!detail) return <main class="device"><p class="empty">Loading…</p></main>;
  const d = { ...detail, ...summary };
  return (
    <main class="device">
      <div class="device-head">
        <div>
          <div class="label">Device UUID</div>
          <h1 class="mono" data-test="uuid">{uuid}</h1>
        </div>
        <div class="head-facts">
          <span class={`badge ${d.regId ? 'ok' : 'warn'}`}>{d.regId ? `registered ${d.regId}` : 'not registered'}</span>
          <span class="badge neutral">{d.exchanges} exchanges</span>
          {d.failed > 0 && <span class="badge bad">{d.failed} failed answers</span>}
        </div>
      </div>
      <div class="grid">
        <Identity device={d} />
        <WorldMap locations={d.locations} />
        <SpeedTest speed={d.speed} />
        <Traceroute trace={d.trace} />
        <Controls sim={sim} uuid={uuid} onSim={onSim} />
        <Timeline items={timeline.items} more={timeline.more} onMore={more} />
      </div>
    </main>
  );
}

function App() {
  const [sim, setSim] = useState(null);
  const [devices, setDevices] = useState(new Map());
  const [selected, setSelected] = useState(decodeURIComponent(location.hash.slice(1)) || null);
  const [versions, setVersions] = useState({});
  const [live, setLive] = useState('connecting');
  const [error, setError] = useState(null);
  const pending = useRef([]);

  const select = useCallback((uuid) => {
    setSelected(uuid);
    history.replaceState(null, '', `#${encodeURIComponent(uuid)}`);
  }, []);

  // Events arrive in bursts; they are applied once a frame.
  const flush = useCallback(() => {
    const events = pending.current;
    pending.current = [];
    if (!events.length) return;
    setDevices((old) => {
      const next = new Map(old);
      for (const { device } of events) if (device) next.set(device.uuid, device);
      return next;
    });
    setVersions((old) => {
      const next = { ...old };
      for (const { exchange } of events) next[exchange.uuid] = (next[exchange.uuid] || 0) + 1;
      return next;
    });
    setSim((old) => old && { ...old, seq: Math.max(old.seq, events[events.length - 1].exchange.seq) });
  }, []);

  useEffect(() => {
    let source;
    getState().then((state) => {
      setSim(state.simulator);
      setDevices(new Map(state.devices.map((d) => [d.uuid, d])));
      if (!selected && state.devices.length) {
        const latest = state.devices.reduce((a, b) => ((b.lastSeen || 0) > (a.lastSeen || 0) ? b : a));
        select(latest.uuid);
      }
      requestAnimationFrame(() => {
        performance.mark('first-render');
        document.body.dataset.rendered = '1';
        if (!state.devices.length) document.body.dataset.state = 'settled';
      });
      source = new EventSource(`/api/events?since=${state.simulator.seq}`);
      source.onopen = () => setLive('live');
      source.onerror = () => setLive('lost');
      source.addEventListener('exchange', (e) => {
        const event = JSON.parse(e.data);
        if (pending.current.push(event) === 1) requestAnimationFrame(flush);
      });
      source.addEventListener('simulator', (e) => setSim(JSON.parse(e.data)));
    }, (e) => setError(e.message));
    return () => source && source.close();
  }, []);

  // A device's page reloads what an exchange of it may have changed.
  const [detailVersion, setDetailVersion] = useState(0);
  const seen = useRef(0);
  useEffect(() => {
    const v = versions[selected] || 0;
    if (v !== seen.current) {
      seen.current = v;
      setDetailVersion((n) => n + 1);
    }
  }, [versions, selected]);

  if (error) return <div class="fatal">Cannot reach the simulator: {error}</div>;
  const summary = selected ? devices.get(selected) : null;
  return (
    <div class="app">
      <Header sim={sim} live={live} count={devices.size} />
      <div class="body">
        <DeviceList devices={devices} selected={selected} onSelect={select} />
        {selected && summary ? (
          <DevicePage uuid={selected} summary={summary} sim={sim} onSim={setSim} version={detailVersion} />
        ) : (
          <main class="device"><div class="welcome">
            <h1>No device yet</h1>
            <p>Point a gateway's server URL at this simulator; it appears here with its first message.</p>
          </div></main>
        )}
      </div>
    </div>
  );
}

render(<App />, document.getElementById('app'));
