// Locations A and B on an offline world map: Natural Earth projection of
// world-atlas's 1:110m countries, fitted to the sphere in a fixed view box.
import { useMemo, useState } from 'preact/hooks';
import { geoDistance, geoGraticule10, geoMercator, geoNaturalEarth1, geoPath } from 'd3-geo';
import { feature, mesh } from 'topojson-client';
import countries110m from 'world-atlas/countries-110m.json';
import { coordinate, dateTime } from './format.js';

export const MAP_WIDTH = 960;
export const MAP_HEIGHT = 500;

const projection = geoNaturalEarth1().fitExtent(
  [[4, 4], [MAP_WIDTH - 4, MAP_HEIGHT - 4]],
  { type: 'Sphere' },
);
const path = geoPath(projection);

const LAND = feature(countries110m, countries110m.objects.countries);
const BORDERS = mesh(countries110m, countries110m.objects.countries, (a, b) => a !== b);

// Drawn once: the world map itself never changes.
const WORLD = {
  projection,
  sphere: path({ type: 'Sphere' }),
  graticule: path(geoGraticule10()),
  land: path(LAND),
  borders: path(BORDERS),
};

// The area around the reported locations: Mercator fitted to them, at least
// about two degrees across.
function around(points) {
  const box = points.flatMap(([x, y]) => [[x - 1, y - 1], [x + 1, y + 1]]);
  const p = geoMercator()
    .fitExtent([[40, 40], [MAP_WIDTH - 40, MAP_HEIGHT - 40]], { type: 'MultiPoint', coordinates: box })
    .clipExtent([[0, 0], [MAP_WIDTH, MAP_HEIGHT]]);
  const draw = geoPath(p);
  return {
    projection: p,
    sphere: `M0,0H${MAP_WIDTH}V${MAP_HEIGHT}H0Z`,
    graticule: draw(geoGraticule10()),
    land: draw(LAND),
    borders: draw(BORDERS),
  };
}

function Marker({ name, location, projection }) {
  const point = projection([location.long, location.lat]);
  if (!point) return null;
  const [x, y] = point;
  return (
    <g class={`marker marker-${name.toLowerCase()}`} data-location={name}
       data-long={location.long} data-lat={location.lat}>
      <circle class="halo" cx={x} cy={y} r="14" />
      <circle class="dot" cx={x} cy={y} r="6" />
      <text x={x + 10} y={y - 10}>{name}</text>
    </g>
  );
}

function LocationRow({ name, location }) {
  if (!location) {
    return (
      <tr class="muted">
        <th><span class={`swatch swatch-${name.toLowerCase()}`} />{name}</th>
        <td colSpan="4">not reported</td>
      </tr>
    );
  }
  const herr = location.horizontalError;
  return (
    <tr data-location-row={name}>
      <th><span class={`swatch swatch-${name.toLowerCase()}`} />{name}</th>
      <td class="mono">{coordinate(location.lat, 'N', 'S')}<br />{coordinate(location.long, 'E', 'W')}</td>
      <td>{location.elevation ?? '–'} m</td>
      <td>{herr === undefined ? '–' : `±${herr} m`}</td>
      <td class="muted small">{location.areaCode ? `area ${location.areaCode} · ` : ''}{location.via} {dateTime(location.time)}</td>
    </tr>
  );
}

export function WorldMap({ locations }) {
  const a = locations?.A;
  const b = locations?.B;
  const [view, setView] = useState('world');
  const points = [a, b].filter(Boolean).map((l) => [l.long, l.lat]);
  const key = JSON.stringify(points);
  const near = useMemo(() => (points.length ? around(points) : null), [key]);
  const map = view === 'around' && near ? near : WORLD;
  const km = a && b ? geoDistance([a.long, a.lat], [b.long, b.lat]) * 6371.0088 : null;
  return (
    <section class="card map-card">
      <header>
        <h2>Location</h2>
        <span class="muted small">A: phone app · B: gateway's own</span>
        <span class="views">
          {['world', 'around'].map((v) => (
            <button key={v} class={view === v ? 'active' : ''} disabled={v === 'around' && !near}
                    onClick={() => setView(v)} data-view={v}>{v === 'world' ? 'World' : 'Around'}</button>
          ))}
        </span>
      </header>
      <svg class={`world view-${view}`} viewBox={`0 0 ${MAP_WIDTH} ${MAP_HEIGHT}`} role="img" aria-label="Map with the reported locations">
        <path class="sphere" d={map.sphere} />
        <path class="graticule" d={map.graticule} />
        <path class="land" d={map.land} />
        <path class="borders" d={map.borders} />
        {b && <Marker name="B" location={b} projection={map.projection} />}
        {a && <Marker name="A" location={a} projection={map.projection} />}
      </svg>
      {km !== null && <p class="muted small distance">A and B are {km < 10 ? km.toFixed(2) : km.toFixed(0)} km apart.</p>}
      <table class="locations">
        <thead><tr><th /><th>Coordinates</th><th>Elevation</th><th>Horizontal error</th><th>Reported</th></tr></thead>
        <tbody>
          <LocationRow name="A" location={a} />
          <LocationRow name="B" location={b} />
        </tbody>
      </table>
    </section>
  );
}
