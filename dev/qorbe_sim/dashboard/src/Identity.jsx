// Who the device says it is, its registration and the counters it reported.
import { ago, dateTime, mac } from './format.js';

const COUNTERS = [
  ['SuccessInform', 'Informs delivered'], ['FailInform', 'Informs failed'],
  ['SuccessTask', 'Tasks succeeded'], ['FailTask', 'Tasks failed'],
  ['SuccessResult', 'Results delivered'], ['FailResult', 'Results failed'],
];

export function Identity({ device }) {
  const info = device.info || {};
  const counters = device.counters;
  const rows = [
    ['Model', info.ModelStr], ['Serial', info.SerialNum], ['Firmware', info.SoftVer],
    ['WAN MAC', mac(info.WANMAC)], ['Device MAC', mac(info.DevMAC)], ['Uplink', info.Uplink],
    ['Operator · vendor', info.OperatorID || info.VendorID ? `${info.OperatorID ?? '–'} · ${info.VendorID ?? '–'}` : undefined],
    ['Protocol', info.ProtocolVer],
  ];
  return (
    <section class="card identity-card">
      <header><h2>Identity and registration</h2></header>
      <div class="registration">
        <div>
          <div class="label">RegID</div>
          <div class="regid mono" data-test="regid">{device.regId ?? 'not registered'}</div>
          <div class="muted small">{device.regIdTime ? `given ${dateTime(device.regIdTime)}` : 'no registration answered yet'}</div>
        </div>
        <div>
          <div class="label">Last inform</div>
          <div class="big">{ago(device.lastInform)}</div>
          <div class="muted small">{dateTime(device.lastInform)} · {device.informs} periodic</div>
        </div>
      </div>
      <dl class="pairs">
        {rows.map(([k, v]) => (
          <div key={k}><dt>{k}</dt><dd class={k.includes('MAC') || k === 'Serial' ? 'mono' : ''}>{v ?? '–'}</dd></div>
        ))}
      </dl>
      <h3>Counters the device reported {device.countersTime ? <span class="muted small">({dateTime(device.countersTime)})</span> : null}</h3>
      {counters ? (
        <dl class="counters">
          {COUNTERS.map(([k, label]) => (
            <div key={k} class={k.startsWith('Fail') && counters[k] > 0 ? 'bad' : ''}>
              <dt>{label}</dt><dd>{counters[k] ?? '–'}</dd>
            </div>
          ))}
        </dl>
      ) : (
        <p class="empty small">Not reported yet: send a Get for QORBE.Counter (Controls).</p>
      )}
    </section>
  );
}
