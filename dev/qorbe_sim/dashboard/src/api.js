// The simulator's JSON API (documented in dev/qorbe_sim/README.md).

async function json(response) {
  const body = await response.json();
  if (!response.ok) throw new Error(body.error || `HTTP ${response.status}`);
  return body;
}

export const getState = () => fetch('/api/state').then(json);
export const getDevice = (uuid) => fetch(`/api/devices/${encodeURIComponent(uuid)}`).then(json);
export const getExchanges = (uuid, before = 0, limit = 100) =>
  fetch(`/api/devices/${encodeURIComponent(uuid)}/exchanges?before=${before}&limit=${limit}`).then(json);
export const getExchange = (seq) => fetch(`/api/exchanges/${seq}`).then(json);

function send(method, path, body) {
  return fetch(path, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  }).then(json);
}

export const refuse = (server, refused) => send('POST', '/api/controls/refuse', { server, refused });
export const queueSteps = (steps, uuid) => send('POST', '/api/controls/next', uuid ? { steps, uuid } : { steps });
export const clearQueued = () => send('DELETE', '/api/controls/next');
export const setSlow = (ms) => send('POST', '/api/controls/slow', { ms });
