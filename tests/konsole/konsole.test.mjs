// The technician console in Debian's headless Chromium against the real program in test mode with
// automatic consent, both talking through the development service: picture, input, chat, files, the
// security code, the hardware report and the end. Runs inside a network namespace (scripts/netz.sh).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const hier = path.dirname(fileURLToPath(import.meta.url));
const wurzel = path.join(hier, '../..');
const PROGRAMM = process.env.TANDRIL_PROGRAMM || path.join(wurzel, 'build/release/app/tandril');
const DIENST = process.env.TANDRIL_DIENST || path.join(wurzel, 'build/release/tools/dienst/tandril-dienst');
const KONSOLE = process.env.TANDRIL_KONSOLE || path.join(wurzel, 'tools/konsole');
const ARTEFAKTE = process.env.TANDRIL_ARTEFAKTE || path.join(wurzel, 'build/release/artefakte/konsole');

const sha = (daten) => crypto.createHash('sha256').update(daten).digest('hex');
const schlafe = (ms) => new Promise((f) => setTimeout(f, ms));

// A child process whose output lines are kept; `warteZeile` waits for a line that satisfies a test.
function starte(befehl, argumente, umgebung = {}) {
  const k = spawn(befehl, argumente, { env: { ...process.env, ...umgebung }, stdio: ['pipe', 'pipe', 'pipe'] });
  const p = { k, aus: [], fehler: [], wartende: [], ende: null };
  const melde = () => { for (const w of [...p.wartende]) w(); };
  readline.createInterface({ input: k.stdout }).on('line', (z) => { p.aus.push(z); melde(); });
  readline.createInterface({ input: k.stderr }).on('line', (z) => { p.fehler.push(z); melde(); });
  p.beendet = new Promise((f) => k.on('exit', (code, sig) => { p.ende = { code, sig }; melde(); f(p.ende); }));
  p.warte = (liste, pruefe, ms = 30000, was = 'Zeile') => new Promise((gut, schlecht) => {
    const suche = () => {
      for (const z of p[liste]) { const r = pruefe(z); if (r) return r; }
      return null;
    };
    const r0 = suche();
    if (r0) { gut(r0); return; }
    const uhr = setTimeout(() => { p.wartende.splice(p.wartende.indexOf(w), 1); schlecht(new Error('Zeit abgelaufen: ' + was)); }, ms);
    const w = () => {
      const r = suche();
      if (r) { clearTimeout(uhr); p.wartende.splice(p.wartende.indexOf(w), 1); gut(r); }
    };
    p.wartende.push(w);
  });
  return p;
}

// The program's views: every line on standard output is the whole view as JSON.
function ansichten(p) {
  return p.aus.map((z) => { try { return JSON.parse(z); } catch { return null; } }).filter(Boolean);
}
const warteAnsicht = (p, pruefe, ms, was) => p.warte('aus', (z) => {
  let v;
  try { v = JSON.parse(z); } catch { return null; }
  return pruefe(v) ? v : null;
}, ms, was);

let dienst, programm, browser, seite, tmp;
const seitenFehler = [];

before(async () => {
  fs.mkdirSync(ARTEFAKTE, { recursive: true });
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tandril-konsole-'));
  dienst = starte(DIENST, ['--port', '0', '--statisch', KONSOLE]);
  const port = await dienst.warte('aus', (z) => { try { return JSON.parse(z).port; } catch { return null; } }, 10000, 'Port des Dienstes');
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--allow-loopback-in-peer-connection',
      '--disable-features=WebRtcHideLocalIpsWithMdns'],
  });
  const kontext = await browser.newContext({ viewport: { width: 1600, height: 1000 }, locale: 'de-DE', acceptDownloads: true });
  seite = await kontext.newPage();
  seite.on('pageerror', (e) => seitenFehler.push(String(e)));
  // nothing but the local service: any other address is a fault of the console
  const fremd = [];
  seite.on('request', (r) => { if (!r.url().startsWith('http://127.0.0.1:' + port + '/') && !r.url().startsWith('blob:')) fremd.push(r.url()); });
  seite.fremd = fremd;
  await seite.goto('http://127.0.0.1:' + port + '/konsole/');
});

after(async () => {
  if (seite) await seite.screenshot({ path: path.join(ARTEFAKTE, 'konsole-ende.png'), fullPage: true }).catch(() => {});
  await browser?.close();
  if (programm && !programm.ende) { programm.k.stdin.end(); programm.k.kill('SIGTERM'); await programm.beendet; }
  if (dienst && !dienst.ende) { dienst.k.kill('SIGTERM'); await dienst.beendet; }
  if (programm) fs.writeFileSync(path.join(ARTEFAKTE, 'programm.log'), programm.fehler.join('\n') + '\n');
  if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
});

const text = (sel) => seite.locator(sel).textContent();

test('die Konsole führt eine ganze Sitzung mit dem Programm', async (t) => {
  // invitation from the console; the program is started with its program link
  await seite.fill('#werkstatt', 'Werkstatt Süd');
  await seite.fill('#techniker', 'Frau Berg');
  await seite.click('#einladung-erstellen');
  await seite.waitForFunction(() => document.getElementById('link-programm').value.startsWith('vl-tandril://'));
  const link = await seite.inputValue('#link-programm');
  assert.match(await seite.inputValue('#link-lang'), /^http:\/\/127\.0\.0\.1:\d+\/api\/public\/tandril\//);

  programm = starte(PROGRAMM, ['--konsole', link], {
    TANDRIL_TESTBILD: '1', TANDRIL_AUTO_ERLAUBEN: '1', TMPDIR: tmp,
  });
  programm.k.stdin.write('{"a":"bereit"}\n');
  const eingeladen = await warteAnsicht(programm, (v) => v.zustand === 'warte' || v.zustand === 'aktiv', 30000, 'Programm wartet');
  assert.equal(eingeladen.werkstatt, 'Werkstatt Süd');

  await seite.click('#verbinden');
  const aktiv = await warteAnsicht(programm, (v) => v.zustand === 'aktiv' && v.code, 30000, 'Programm aktiv');
  await seite.waitForFunction(() => /^\d{3} \d{3}$/.test(document.getElementById('code').textContent), null, { timeout: 30000 });
  assert.equal(await text('#code'), aktiv.code, 'Sicherheitscode beider Seiten');
  assert.equal(await text('#zustand'), 'verbunden');

  await t.test('das Bild zeigt das Testbild', async () => {
    await seite.waitForFunction(() => Number(document.getElementById('bild').dataset.frames) >= 2, null, { timeout: 30000 });
    const pixel = await seite.evaluate(() => {
      const c = document.getElementById('bild');
      const g = c.getContext('2d');
      const stellen = [[200, 100], [1000, 150], [640, 700], [100, 600], [1200, 760]];
      return { b: c.width, h: c.height, werte: stellen.map(([x, y]) => [x, y, ...g.getImageData(x, y, 1, 1).data]) };
    });
    assert.equal(pixel.b, 1280);
    assert.equal(pixel.h, 800);
    for (const [x, y, r, g, b] of pixel.werte) {
      const soll = [20, 30 + Math.floor((40 * x) / 1280), 40 + Math.floor((60 * y) / 800)];
      for (const [ist, erwartet, farbe] of [[r, soll[0], 'rot'], [g, soll[1], 'grün'], [b, soll[2], 'blau']]) {
        assert.ok(Math.abs(ist - erwartet) <= 8, `${farbe} bei (${x}, ${y}): ${ist} statt ${erwartet}`);
      }
    }
    await seite.screenshot({ path: path.join(ARTEFAKTE, 'konsole-bild.png') });
  });

  await t.test('ein Klick ins Bild erreicht das Protokoll der Testplattform', async () => {
    await seite.waitForFunction(() => document.getElementById('steuerung').textContent === 'erlaubt', null, { timeout: 10000 });
    const r = await seite.locator('#bild').boundingBox();
    await seite.mouse.click(r.x + r.width * 0.25, r.y + r.height * 0.75);
    const zeile = await programm.warte('fehler', (z) => /Testeingabe: maus 0 true ([\d.]+) ([\d.]+)/.exec(z), 10000, 'Testeingabe maus');
    assert.ok(Math.abs(Number(zeile[1]) - 0.25) < 0.01, zeile[0]);
    assert.ok(Math.abs(Number(zeile[2]) - 0.75) < 0.01, zeile[0]);
    await programm.warte('fehler', (z) => /Testeingabe: maus 0 false/.test(z), 10000, 'Maus losgelassen');
    // a key while the picture has the focus
    await seite.keyboard.press('KeyQ');
    await programm.warte('fehler', (z) => z.includes('Testeingabe: taste KeyQ true'), 10000, 'Taste');
  });

  await t.test('Chat in beide Richtungen', async () => {
    await seite.fill('#chat-text', 'Guten Tag, hier ist die Werkstatt.');
    await seite.click('#chat-form button');
    await warteAnsicht(programm, (v) => (v.chat || []).some((z) => z.von === 'werkstatt' && z.text === 'Guten Tag, hier ist die Werkstatt.'), 10000, 'Chat beim Kunden');
    programm.k.stdin.write(JSON.stringify({ a: 'chat', text: 'Hallo, ich sehe Sie – <b>danke</b>' }) + '\n');
    await seite.locator('#chatverlauf li', { hasText: 'Hallo, ich sehe Sie – <b>danke</b>' }).waitFor({ timeout: 10000 });
  });

  await t.test('Dateien in beide Richtungen', async () => {
    // to the customer: 200 KiB of varied bytes, so several frames go
    const inhalt = crypto.randomBytes(200 * 1024 + 123);
    await seite.setInputFiles('#datei-wahl', { name: 'bericht.bin', mimeType: 'application/octet-stream', buffer: inhalt });
    await seite.click('#datei-senden');
    const gespeichert = seite.locator('#dateien li', { hasText: 'An den Kunden: bericht.bin' }).locator('.stand.ok');
    await gespeichert.waitFor({ timeout: 30000 });
    const ziel = path.join(tmp, 'tandril-pruefmodus-downloads', 'bericht.bin');
    assert.equal(sha(fs.readFileSync(ziel)), sha(inhalt), 'Inhalt beim Kunden');

    // to the technician: the test platform's file, accepted on the console
    programm.k.stdin.write('{"a":"datei-senden"}\n');
    const gewaehlt = await programm.warte('fehler', (z) => /Testeingabe: datei gewählt (.*)$/.exec(z), 10000, 'Prüfdatei gewählt');
    const angebot = seite.locator('#dateien li', { hasText: 'Vom Kunden:' });
    await angebot.getByRole('button', { name: 'Annehmen' }).click({ timeout: 20000 });
    await angebot.locator('.stand.ok').waitFor({ timeout: 30000 });
    const shaKonsole = await angebot.getAttribute('data-sha256');
    assert.equal(shaKonsole, sha(fs.readFileSync(gewaehlt[1])), 'Prüfsumme in der Konsole');
    await warteAnsicht(programm, (v) => !v.uebertragung, 10000, 'Übertragung beim Kunden beendet');
  });

  await t.test('Hardwarebericht lesbar', async () => {
    await seite.click('#hardware-anfordern');
    await seite.locator('#hardware h4', { hasText: 'System' }).waitFor({ timeout: 90000 });
    assert.match(await text('#hardware'), /Arbeitsspeicher/);
  });

  await t.test('Beenden beendet beide Seiten', async () => {
    await seite.click('#beenden');
    const ende = await warteAnsicht(programm, (v) => v.zustand === 'beendet', 15000, 'Programm beendet');
    assert.equal(ende.ende, 'Die Werkstatt hat die Sitzung beendet und hat keinen Zugriff mehr.');
    await seite.waitForFunction(() => document.getElementById('zustand').textContent === 'beendet', null, { timeout: 10000 });
    assert.ok(await seite.locator('#beenden').isDisabled());
    programm.k.stdin.end();
    const e = await Promise.race([programm.beendet, schlafe(10000).then(() => null)]);
    assert.ok(e, 'das Programm endet, wenn sein Fenster schließt');
    assert.equal(e.code, 0);
  });

  assert.deepEqual(seitenFehler, [], 'Skriptfehler in der Konsole');
  assert.deepEqual(seite.fremd, [], 'Anfragen an fremde Adressen');
  assert.ok(ansichten(programm).length > 0);
});
