// dashboard_bench.mjs QORBE_SIM NODE_MODULES: the dashboard's time to first
// render and to settle in Debian's headless Chromium, with 200 devices and
// 10,000 exchanges loaded into the simulator, against the same page with
// one device (the baseline, measured in the same run).  Each figure is the
// median of several fresh page loads; the ratio comes last.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const [sim, modules] = process.argv.slice(2);
const { chromium } = createRequire(join(modules, 'noop.js'))('playwright-core');
const LOADS = 7;
const PER_DEVICE = 50;

function device(i) {
  const uuid = `bench-${String(i).padStart(4, '0')}-8a9b-11ee-b9d1-001a2b3c4d5e`;
  const a = i % 2 === 0;
  const info = {
    ModelStr: 'GW-DEV-1', SoftVer: 'GW1.0.0', SerialNum: `SN${i}`, WANMAC: '021018000003',
    DevMAC: '021018000001', Uplink: 'GPON', Long: -180 + (i * 37) % 360, Lat: -60 + (i * 13) % 120,
    Altitudes: 10, HorizontalError: 5, GISInterface: a ? 'A' : 'B', RegID: '',
  };
  const samples = Array.from({ length: 30 }, (_, k) => 38000 + ((i + k) * 97) % 4000);
  const hops = Array.from({ length: 12 }, (_, k) => (k % 5 === 4 ? ['*']
    : [`10.${i % 250}.0.${k + 1}`, 0.4 + k, `10.${i % 250}.0.${k + 1}`, k % 3 ? 0.5 + k : null, `10.${i % 250}.0.${k + 1}`, 0.6 + k]));
  const msgs = [
    [uuid, { RPCMethod: 'Inform0', ID: 1, ObjectPath: 'QORBE.DeviceInfo', Params: { QORBE: { DeviceInfo: info } } }],
    [uuid, { RPCMethod: 'Result', ID: 2, ObjectPath: 'QORBE.SiteSpeed', TaskStatus: 0,
      Params: { QORBE: { SiteSpeedResult: { DestUrl: 'http://127.0.0.2:18092/download/x', DestIP: '127.0.0.2', Threads: 4, SpeedTable: samples, Error: null } } } }],
    [uuid, { RPCMethod: 'Result', ID: 3, ObjectPath: 'QORBE.TraceRoute', TaskStatus: 0,
      Params: { QORBE: { TraceRouteResult: { DestIP: '10.9.9.9', MaxTTL: hops.length, PacketSize: 38, Method: 'tcp', PathTable: hops, Error: null } } } }],
    [uuid, { RPCMethod: 'GetResponse', ID: 7, ObjectPath: 'QORBE.Counter', Code: 0,
      Result: { QORBE: { Counter: { SuccessTask: 1, FailTask: 0, FailInform: 0, SuccessInform: 40, FailResult: 0, SuccessResult: 2 } } } }],
  ];
  while (msgs.length < PER_DEVICE) msgs.push([uuid]);
  return msgs;
}

async function withSim(devices, measure) {
  const dir = mkdtempSync(join(tmpdir(), 'dashboard-bench-'));
  const child = spawn(sim, ['--ready', join(dir, 'ready')], { stdio: 'ignore' });
  try {
    for (let i = 0; i < 200 && !existsSync(join(dir, 'ready')); ++i) await new Promise((r) => setTimeout(r, 25));
    // Interleaved, as devices talk: message k of every device, then k + 1,
    // by four clients at a time (the simulator's worker pool is small).
    const all = Array.from({ length: devices }, (_, i) => device(i));
    const queue = [];
    for (let k = 0; k < PER_DEVICE; ++k) all.forEach((msgs, i) => queue.push([i % 2 ? 18081 : 18080, msgs[k]]));
    await Promise.all(Array.from({ length: 4 }, async () => {
      for (let next; (next = queue.shift());) {
        const r = await fetch(`http://127.0.0.1:${next[0]}/`, { method: 'POST', body: JSON.stringify(next[1]) });
        await r.arrayBuffer();
      }
    }));
    return await measure();
  } finally {
    child.kill('SIGTERM');
    rmSync(dir, { recursive: true, force: true });
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function loads(browser) {
  const first = [];
  const settled = [];
  for (let i = 0; i < LOADS; ++i) {
    const context = await browser.newContext({ viewport: { width: 1440, height: 1000 } });
    const page = await context.newPage();
    await page.goto('http://127.0.0.1:18088/');
    await page.waitForSelector('body[data-state="settled"]', { timeout: 30000 });
    const marks = await page.evaluate(() =>
      Object.fromEntries(performance.getEntriesByType('mark').map((m) => [m.name, m.startTime])));
    first.push(marks['first-render']);
    settled.push(marks.settled);
    await context.close();
  }
  return { first: median(first), settled: median(settled) };
}

// Playwright starts Chromium with a fresh profile folder of its own.
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--disable-dev-shm-usage'],
});
try {
  const one = await withSim(1, () => loads(browser));
  const many = await withSim(200, () => loads(browser));
  const ms = (v) => `${v.toFixed(1)} ms`;
  console.log(`dashboard, 1 device and ${PER_DEVICE} exchanges: first render ${ms(one.first)}, settled ${ms(one.settled)} (median of ${LOADS} loads)`);
  console.log(`dashboard, 200 devices and ${200 * PER_DEVICE} exchanges: first render ${ms(many.first)}, settled ${ms(many.settled)}`);
  console.log(`ratio to one device: first render ${(many.first / one.first).toFixed(2)}, settled ${(many.settled / one.settled).toFixed(2)}`);
} finally {
  await browser.close();
}
