// `scripts/demo.sh` without a display: its scripted session runs through, every line of its summary says
// "ok", and the technician's last picture (PNG) shows the test picture's background gradient.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';

const hier = path.dirname(fileURLToPath(import.meta.url));
const DEMO = path.join(hier, '../../scripts/demo.sh');
const AUSGABE = process.env.TANDRIL_ARTEFAKTE || path.join(hier, '../../build/release/artefakte/demo');

// An 8-bit RGB PNG whose rows all use filter 0, as the technician writes it.
function lesePng(datei) {
  const d = fs.readFileSync(datei);
  assert.equal(d.subarray(0, 8).toString('hex'), '89504e470d0a1a0a', 'PNG-Signatur');
  let pos = 8, breite = 0, hoehe = 0;
  const idat = [];
  while (pos < d.length) {
    const laenge = d.readUInt32BE(pos);
    const typ = d.subarray(pos + 4, pos + 8).toString('latin1');
    const inhalt = d.subarray(pos + 8, pos + 8 + laenge);
    if (typ === 'IHDR') {
      breite = inhalt.readUInt32BE(0);
      hoehe = inhalt.readUInt32BE(4);
      assert.deepEqual([inhalt[8], inhalt[9]], [8, 2], '8 Bit RGB');
    } else if (typ === 'IDAT') idat.push(inhalt);
    pos += 12 + laenge;
  }
  const roh = zlib.inflateSync(Buffer.concat(idat));
  const pixel = (x, y) => {
    const zeile = y * (1 + 3 * breite);
    assert.equal(roh[zeile], 0, 'Filter 0');
    const i = zeile + 1 + 3 * x;
    return [roh[i], roh[i + 1], roh[i + 2]];
  };
  return { breite, hoehe, pixel };
}

test('make demo ohne Anzeige: geskriptete Sitzung, Zusammenfassung, PNG', () => {
  fs.rmSync(AUSGABE, { recursive: true, force: true });
  const r = spawnSync(DEMO, ['--ohne-anzeige', '--ausgabe', AUSGABE], { encoding: 'utf8', timeout: 280000 });
  process.stdout.write(r.stdout);
  process.stderr.write(r.stderr);
  assert.equal(r.status, 0, 'Exit-Code der Demo');
  const zusammenfassung = r.stdout.split('== Zusammenfassung\n')[1];
  assert.ok(zusammenfassung, 'keine Zusammenfassung');
  const zeilen = zusammenfassung.trim().split('\n');
  const erwartet = ['Verbindung', 'Sicherheitscode', 'Bild', 'Chat hin und zurück', 'Datei vom Kunden', 'Datei zum Kunden',
    'Hardwarebericht', 'Ende beim Kunden', 'Bild als PNG', 'Skript'];
  for (const name of erwartet) {
    const z = zeilen.find((x) => x.startsWith(name + ':'));
    assert.ok(z, 'Zeile fehlt: ' + name);
    assert.match(z, /:\s+ok\b/, z);
  }
  assert.match(r.stdout, /Chat vom Kunden: Hallo, ich sehe Ihre Nachricht\./);

  const png = lesePng(path.join(AUSGABE, 'techniker-bild.png'));
  assert.deepEqual([png.breite, png.hoehe], [1280, 800]);
  for (const [x, y] of [[200, 100], [1000, 150], [640, 700], [100, 600]]) {
    const [rot, gruen, blau] = png.pixel(x, y);
    const soll = [20, 30 + Math.floor((40 * x) / 1280), 40 + Math.floor((60 * y) / 800)];
    assert.ok(Math.abs(rot - soll[0]) <= 8 && Math.abs(gruen - soll[1]) <= 8 && Math.abs(blau - soll[2]) <= 8,
      `Pixel (${x}, ${y}) ist ${[rot, gruen, blau]}, erwartet etwa ${soll}`);
  }
});
