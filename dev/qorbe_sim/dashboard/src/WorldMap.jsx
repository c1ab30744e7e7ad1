// Locations A and B on an offline world map: Natural Earth projection of
// world-atlas's 1:110m countries, fitted to the sphere in a fixed view box.
import { geoGraticule10, geoNaturalEarth1, geoPath } from 'd3-geo';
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

// Drawn once: the map itself never changes.
const BASE = {
  sphere: path({ type: 'Sphere' }),
  graticule: path(geoGraticule10()),
  land: path(feature(countries110m, countries110m.objects.countries)),
  borders: path(mesh(countries110m, countries110m.objects.countries, (a, b) => a !== b)),
};

function Marker({ name, location }) {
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
  return (
    <section class="card map-card">
      <header><h2>Location</h2><span class="muted small">A: phone app · B: gateway's own</span></header>
      <svg class="world" viewBox={`0 0 ${MAP_WIDTH} ${MAP_HEIGHT}`} role="img" aria-label="World map with the reported locations">
        <path class="sphere" d={BASE.sphere} />
        <path class="graticule" d={BASE.graticule} />
        <path class="land" d={BASE.land} />
        <path class="borders" d={BASE.borders} />
        {b && <Marker name="B" location={b} />}
        {a && <Marker name="A" location={a} />}
      </svg>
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
