// check.mjs: reads the dashboard in Debian's headless Chromium (through
// playwright-core) and checks it against the simulator's record of the
// session.  Environment: QSIM_URL, QSIM_RECORD, QSIM_REGID (from the
// agent's store), QSIM_OUT (screenshot), QSIM_NODE_MODULES.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const env = (name) => {
  if (!process.env[name]) throw new Error(`${name} is not set`);
  return process.env[name];
};
const modules = env('QSIM_NODE_MODULES');
const { chromium } = createRequire(join(modules, 'noop.js'))('playwright-core');
const { geoNaturalEarth1 } = await import(pathToFileURL(join(modules, 'd3-geo/src/index.js')));

// What the agent posted, from the record.
const record = readFileSync(env('QSIM_RECORD'), 'utf8').trim().split('\n').map((l) => JSON.parse(l));
const posted = (test) => record.map((r) => { try { return JSON.parse(r.body); } catch { return null; } })
  .filter((m) => Array.isArray(m) && m[1] && test(m[1]));
const inform0 = posted((m) => m.RPCMethod === 'Inform0');
const uuid = inform0[0][0];
const located = (gis) => inform0.map((m) => m[1].Params?.QORBE?.DeviceInfo)
  .filter((d) => d && d.GISInterface === gis).pop();
const speed = posted((m) => m.ObjectPath === 'QORBE.SiteSpeed').pop()[1].Params.QORBE.SiteSpeedResult;
const trace = posted((m) => m.ObjectPath === 'QORBE.TraceRoute').pop()[1].Params.QORBE.TraceRouteResult;

const results = [];
async function check(what, fn) {
  try {
    const detail = await fn();
    results.push([true, what, detail]);
  } catch (e) {
    results.push([false, what, e.message.split('\n')[0]]);
  }
}
const expectEqual = (got, want, what = '') => {
  if (got !== want) throw new Error(`${what}got ${JSON.stringify(got)}, want ${JSON.stringify(want)}`);
  return String(got);
};
const post = (url, body) => fetch(url, { method: 'POST', body: JSON.stringify(body) });

const profile = mkdtempSync(join(tmpdir(), 'chromium-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  viewport: { width: 1440, height: 1000 },
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--disable-dev-shm-usage'],
});
const page = context.pages()[0] || await context.newPage();
const problems = [];
page.on('console', (m) => m.type() === 'error' && problems.push(m.text()));
page.on('pageerror', (e) => problems.push(e.message));
page.setDefaultTimeout(15000);

try {
  await page.goto(env('QSIM_URL'));
  await page.waitForSelector('body[data-state="settled"]');

  await check('shows the device UUID', async () =>
    expectEqual(await page.textContent('[data-test=uuid]'), uuid));
  await check('shows the RegID the agent stored', async () =>
    expectEqual(await page.textContent('[data-test=regid]'), env('QSIM_REGID')));

  // Where the reported coordinates project on the map as it is drawn.
  for (const gis of ['A', 'B']) {
    await check(`location ${gis} marker where its coordinates project`, async () => {
      const reported = located(gis);
      if (!reported) throw new Error(`no Inform0 with location ${gis} in the record`);
      const svg = await page.locator('svg.world').boundingBox();
      const box = await page.locator(`.marker-${gis.toLowerCase()} .dot`).boundingBox();
      const viewBox = (await page.getAttribute('svg.world', 'viewBox')).split(' ').map(Number);
      const [w, h] = viewBox.slice(2);
      const [px, py] = geoNaturalEarth1().fitExtent([[4, 4], [w - 4, h - 4]], { type: 'Sphere' })(
        [reported.Long, reported.Lat]);
      const scale = svg.width / w;
      const dx = box.x + box.width / 2 - (svg.x + px * scale);
      const dy = box.y + box.height / 2 - (svg.y + py * scale);
      if (Math.hypot(dx, dy) > 1.5) throw new Error(`off by ${dx.toFixed(1)}, ${dy.toFixed(1)} px`);
      return `${reported.Long}, ${reported.Lat} within ${Math.hypot(dx, dy).toFixed(2)} px`;
    });
  }

  await check('the map around A and B keeps both markers in view', async () => {
    await page.click('[data-view=around]');
    const svg = await page.locator('svg.world').boundingBox();
    for (const gis of ['a', 'b']) {
      const box = await page.locator(`.marker-${gis} .dot`).boundingBox();
      const inside = box.x >= svg.x && box.y >= svg.y && box.x + box.width <= svg.x + svg.width &&
        box.y + box.height <= svg.y + svg.height;
      if (!inside) throw new Error(`marker ${gis} outside the map`);
    }
    await page.locator('.map-card').screenshot({ path: join(env('QSIM_OUT'), 'map-around.png') });
    await page.click('[data-view=world]');
    return await page.textContent('.distance');
  });
  await check('one chart point per sample of the result post', async () => {
    if (!speed.SpeedTable.length) throw new Error('the result post had no samples');
    return expectEqual(await page.locator('.speed-chart .sample').count(), speed.SpeedTable.length);
  });
  await check("the traceroute's hop count", async () => {
    expectEqual(await page.locator('.hops li').count(), trace.PathTable.length, 'rows: ');
    return expectEqual(await page.textContent('[data-test=hop-count]'), String(trace.PathTable.length));
  });

  await check('refusing the primary closes its port, and reopens it', async () => {
    await page.click('[data-control=refuse-primary]');
    await page.waitForSelector('[data-control=refuse-primary]:has-text("Answer on primary")');
    const refused = await post('http://127.0.0.1:18080/', [uuid]).then(() => 'answered', (e) => e.cause?.code);
    expectEqual(refused, 'ECONNREFUSED');
    await page.click('[data-control=refuse-primary]');
    await page.waitForSelector('[data-control=refuse-primary]:has-text("Refuse primary")');
    return refused;
  });
  await check('a control changes the next answer, and the timeline shows it live', async () => {
    await page.click('[data-control=code-3]');
    await page.waitForSelector('.queued code:has-text("code:-3")');
    const answer = await post('http://127.0.0.1:18080/', [uuid]).then((r) => r.json());
    expectEqual(answer[1]?.Code, -3);
    const row = page.locator('tr.exchange').first();
    await row.locator('.step:has-text("code:-3")').waitFor();
    return 'Code -3';
  });
  await check('a timeline row opens the JSON body', async () => {
    await page.locator('tr.exchange').first().click();
    const body = await page.locator('[data-test=exchange-body]').textContent();
    if (!body.includes(uuid)) throw new Error(`body without the UUID: ${body.slice(0, 80)}`);
    await page.keyboard.press('Escape');
    return 'ok';
  });

  await page.screenshot({ path: join(env('QSIM_OUT'), 'dashboard.png'), fullPage: true });
  await check('the page logs no console error', async () => {
    if (problems.length) throw new Error(problems.join(' | '));
    return 'none';
  });
} finally {
  await context.close();
  rmSync(profile, { recursive: true, force: true });
}

for (const [ok, what, detail] of results) console.log(`${ok ? 'OK    ' : 'FAILED'} ${what}: ${detail}`);
const failed = results.filter(([ok]) => !ok).length;
console.log(`${results.length - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
