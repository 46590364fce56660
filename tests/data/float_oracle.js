// Writes float_oracle.txt: one "<IEEE-754 bits in hex> <JavaScript text>"
// line per value, for checking the payload's float text against
// String(Number). Values: draws the way the fleets make them,
// (max - min) * r + min with r = k * 2^-53, plus hand-picked edges.
// Run: node float_oracle.js > float_oracle.txt
'use strict';

const bounds = [
  [10, 100], [40, 95], [0.1, 1.0], [0, 2],
  [50, 200], [15, 45], [0.5, 2.0], [1, 8],
  [5, 60], [60, 90], [0.05, 0.5], [0, 1],
];
const edges = [
  0, 1, 250, 45, 3, 2, 25, 20, 10, 5, 0.1, 0.000001, 0.0000001, 3.2e-7, 1e-10,
  1e21, 1e20, 123456789012345680000, 63.48213467290122, 0.4721905712030245,
  1.2046337197128312, 5e-324, 1.7976931348623157e308, 0.1 + 0.2, 2 ** -53,
  95 - 2 ** -47, 9.999999999999999e-7, -1.5, -3.2e-7, -1e21, 1e-6 * (1 - 2 ** -52),
];

// A small deterministic generator so the file is reproducible.
let state = 0x2545f4914f6cdd1dn;
function next53() {
  state ^= state << 13n; state &= (1n << 64n) - 1n;
  state ^= state >> 7n;
  state ^= state << 17n; state &= (1n << 64n) - 1n;
  return Number(state >> 11n);
}

function hexBits(x) {
  const view = new DataView(new ArrayBuffer(8));
  view.setFloat64(0, x);
  return view.getBigUint64(0).toString(16).padStart(16, '0');
}

const values = [...edges];
for (const [min, max] of bounds) {
  values.push((max - min) * 0 + min);
  values.push((max - min) * ((2 ** 53 - 1) * 2 ** -53) + min);
  for (let i = 0; i < 200; i++) values.push((max - min) * (next53() * 2 ** -53) + min);
  // Tiny draws give the exponent form the failure rates can reach.
  for (let i = 0; i < 20; i++) values.push((max - min) * ((next53() % 4096) * 2 ** -53) + min);
}
for (const v of values) console.log(hexBits(v) + ' ' + String(v));
