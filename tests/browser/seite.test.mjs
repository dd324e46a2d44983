// The customer page in a real headless Chromium, with a stand-in for the window host: it records every
// action the page hands over and pushes views the way the host does ("window.zk&&zk.empfange(" + JSON + ")").
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { pruefeZugang, pruefeLage } from './zugang.mjs';

const hier = path.dirname(fileURLToPath(import.meta.url));
const SEITE = process.env.TANDRIL_SEITE || path.join(hier, '../../app/seite/seite.html');
const ARTEFAKTE = process.env.TANDRIL_ARTEFAKTE || path.join(hier, '../../build/release/artefakte/seite');
// Served through request interception only: nothing leaves the browser.
const ADRESSE = 'http://seite.tandril.test/';
const NORMAL = { width: 460, height: 680 };
const KOMPAKT = { width: 380, height: 520 };
// 2026-03-14 10:00:00 UTC
const JETZT = Date.UTC(2026, 2, 14, 10, 0, 0);

const html = fs.readFileSync(SEITE, 'utf8');
let browser;

before(async () => {
  fs.mkdirSync(ARTEFAKTE, { recursive: true });
  // Playwright gives the browser a fresh --user-data-dir of its own and removes it afterwards.
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
});

after(async () => {
  await browser?.close();
});

// The JSON of the session's encoder: <, > and & as \u escapes.
function hostJson(wert) {
  return JSON.stringify(wert).replace(/</g, '\\u003c').replace(/>/g, '\\u003e').replace(/&/g, '\\u0026');
}

// Opens the page with a stand-in host. `webkit`: also offer the WebKit message handler "zk".
// `uhr`: install a controllable clock at that time before the page loads. `fest`: the date stands still at
// that time, timers run as usual (axe-core needs them). `zoom`: screen pixels per CSS pixel.
async function oeffne({ webkit = false, uhr = null, fest = null, groesse = NORMAL, zoom = 1 } = {}) {
  // a context of its own per page: the clock of one test must not reach another
  const kontext = await browser.newContext({ viewport: groesse, deviceScaleFactor: zoom, locale: 'de-DE', timezoneId: 'Europe/Berlin' });
  const seite = await kontext.newPage();
  const protokoll = { anfragen: [], fehler: [] };
  seite.on('request', (r) => protokoll.anfragen.push(r.url()));
  seite.on('pageerror', (e) => protokoll.fehler.push(String(e)));
  await seite.route('**/*', (route) => {
    if (route.request().url() === ADRESSE) {
      return route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: html });
    }
    return route.abort();
  });
  await seite.addInitScript((mitWebkit) => {
    window.__aktionen = [];
    window.__webkit = [];
    window.__verstoesse = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__verstoesse.push(e.blockedURI + ' ' + e.violatedDirective));
    window.zkSende = (text) => { window.__aktionen.push(text); };
    if (mitWebkit) {
      window.webkit = { messageHandlers: { zk: { postMessage: (text) => { window.__webkit.push(text); } } } };
    }
  }, webkit);
  // the clock starts a minute early and stops at `uhr` once the page is there: time then moves only by runFor
  if (uhr !== null) await seite.clock.install({ time: uhr - 60000 });
  if (fest !== null) await seite.clock.setFixedTime(fest);
  await seite.goto(ADRESSE);
  if (uhr !== null) await seite.clock.pauseAt(uhr);
  const s = { seite, protokoll };
  return s;
}

async function schliesse({ seite, protokoll }) {
  await seite.context().close();
  assert.deepEqual(protokoll.fehler, [], 'script errors on the page');
}

// Pushes a view exactly as the window host does.
async function zeige(seite, ansicht) {
  await seite.evaluate('window.zk&&zk.empfange(' + hostJson(ansicht) + ')');
}

// Takes the recorded actions (raw JSON texts) and empties the record.
async function nimm(seite, quelle = '__aktionen') {
  return seite.evaluate((q) => window[q].splice(0), quelle);
}

async function text(seite, wo = 'body') {
  return (await seite.locator(wo).innerText()).replace(/\s+/g, ' ');
}

function ansicht(zustand, mehr = {}) {
  return {
    zustand, system: 'windows', version: '1.0.0', einladung: 3, steuern: true, rechte: { bildschirm: true, steuern: true },
    wach: false, chat: [], hardwareFrage: false, hardwareLaeuft: false, kannAdmin: true, istAdmin: false, ...mehr,
  };
}
function sitzung(zustand = 'aktiv', mehr = {}) {
  return ansicht(zustand, {
    werkstatt: 'Autohaus Müller', techniker: 'Jonas Weber', code: '482 913', weg: 'direkt', wach: true,
    seit: new Date(JETZT - 754 * 1000).toISOString(), ...mehr,
  });
}
const CHAT = [
  { von: 'hinweis', text: 'Die Werkstatt ist verbunden.', zeit: '10:48' },
  { von: 'werkstatt', text: 'Guten Tag! Ich sehe Ihren Bildschirm.\nEinen Moment bitte.', zeit: '10:49' },
  { von: 'kunde', text: 'Danke, der Drucker druckt nicht mehr.', zeit: '10:50' },
  { von: 'hinweis', text: 'Gespeichert: treiber.zip', zeit: '10:55', datei: 3 },
];
const EMPFANG = { id: 7, richtung: 'zum-kunden', name: 'treiber-setup.exe', groesse: 5242880, fertig: 1572864, frage: false, wartet: false };

// ---------------------------------------------------------------------------------------------

const ZUSTAENDE = [
  { name: 'start', v: ansicht('start'), hat: ['Velkor Tandril', 'Hilfe von Ihrer Werkstatt', 'Willkommen',
    'Ihre Werkstatt hat Ihnen einen Link geschickt. Öffnen Sie ihn im Browser und klicken Sie dort auf „Programm öffnen“. Oder fügen Sie den Link hier ein.',
    'Verbinden', 'Die Tandril installiert nichts auf Ihrem Computer.', 'Niemand verbindet sich ohne Ihre ausdrückliche Zustimmung.'] },
  { name: 'unbekannt', v: ansicht('irgendwas'), hat: ['Willkommen', 'Verbinden'], bild: false },
  { name: 'pruefe', v: ansicht('pruefe', { host: 'hilfe.velkor.example:8443' }), hat: ['Einladung wird geprüft', 'hilfe.velkor.example:8443'] },
  { name: 'einladung', v: ansicht('einladung', { werkstatt: 'Autohaus Müller', techniker: 'Jonas Weber', host: 'hilfe.velkor.example' }),
    hat: ['AM', 'Autohaus Müller', 'Jonas Weber möchte sich mit Ihrem Computer verbinden.', 'hilfe.velkor.example',
      'Was darf die Werkstatt?', 'Sehen und bedienen', 'Bildschirm sehen, Maus und Tastatur benutzen', 'Nur sehen',
      'Die Werkstatt zeigt Ihnen, was zu tun ist', 'Solange die Werkstatt verbunden ist, sehen Sie das hier im Fenster.',
      'Sie können die Bedienung jederzeit entziehen oder beenden.', 'Danach hat die Werkstatt keinen Zugriff mehr.',
      'Soll die Werkstatt auch Einstellungen ändern, die Administratorrechte brauchen?', 'Als Administrator starten',
      'Ablehnen', 'Verbindung erlauben'] },
  { name: 'einladung-neustart-fehlgeschlagen', v: ansicht('einladung', { werkstatt: 'Autohaus Müller', techniker: 'Jonas Weber', host: 'hilfe.velkor.example',
    fehler: 'Die Tandril ließ sich nicht mit Administratorrechten starten. Sie läuft ohne diese Rechte weiter.' }),
    hat: ['Autohaus Müller', 'Als Administrator starten',
      'Die Tandril ließ sich nicht mit Administratorrechten starten. Sie läuft ohne diese Rechte weiter.', 'Verbindung erlauben'] },
  { name: 'einladung-leer', v: ansicht('einladung', { istAdmin: true }), bild: false,
    hat: ['W', 'Ihre Werkstatt', 'möchte sich mit Ihrem Computer verbinden.'], nicht: ['Als Administrator starten'] },
  { name: 'rechte', v: ansicht('rechte', { rechte: { bildschirm: true, steuern: false } }),
    hat: ['Noch eine Freigabe in macOS',
      'macOS fragt einmal, ob die Tandril Ihren Bildschirm zeigen und bedienen darf. Schalten Sie dazu in den Systemeinstellungen „Velkor Tandril“ ein.',
      'Bildschirmaufnahme', 'Damit die Werkstatt Ihren Bildschirm sieht.', '2', 'Bedienungshilfen',
      'Damit die Werkstatt Maus und Tastatur benutzen kann.', 'Erlauben',
      'Fragt macOS danach, ob die Tandril neu gestartet werden soll, wählen Sie „Beenden und erneut öffnen“. Es geht danach automatisch hier weiter.',
      'Nur sehen erlauben', 'Weiter'], nicht: ['Abbrechen'] },
  { name: 'rechte-nur-sehen', v: ansicht('rechte', { steuern: false, rechte: { bildschirm: false, steuern: false } }), bild: false,
    hat: ['ob die Tandril Ihren Bildschirm zeigen darf.', 'Bildschirmaufnahme', 'Erlauben', 'Abbrechen', 'Weiter'],
    nicht: ['Bedienungshilfen', 'Nur sehen erlauben'] },
  { name: 'warte', v: ansicht('warte', { werkstatt: 'Autohaus Müller', techniker: 'Jonas Weber' }),
    hat: ['Warten auf Jonas Weber', 'Sie haben die Verbindung erlaubt. Autohaus Müller verbindet sich gleich.', 'Abbrechen'] },
  { name: 'warte-leer', v: ansicht('warte'), bild: false,
    hat: ['Warten auf die Werkstatt', 'Sie haben die Verbindung erlaubt. Die Werkstatt verbindet sich gleich.'] },
  { name: 'aktiv', v: sitzung('aktiv', { weg: 'relais', chat: CHAT, uebertragung: EMPFANG }), groesse: KOMPAKT,
    hat: ['Autohaus Müller ist verbunden', 'Jonas Weber · über Relais', '12 Min.', 'Bedienung erlaubt', '482 913',
      'Bildschirmschoner und Ruhezustand sind während der Fernwartung pausiert.', 'treiber-setup.exe',
      'Wird empfangen · 1,5 MB von 5 MB', 'Abbrechen', 'Guten Tag! Ich sehe Ihren Bildschirm.', 'Danke, der Drucker druckt nicht mehr.',
      '10:49', 'Im Explorer zeigen', 'Ablage senden', 'Datei senden', 'Beenden'],
    nicht: ['10:48', 'Hier können Sie der Werkstatt schreiben.', 'Die Verbindung ist unterbrochen'] },
  { name: 'aktiv-leer', v: sitzung('aktiv', { werkstatt: '', techniker: '', code: '', wach: false, steuern: false }), groesse: KOMPAKT,
    hat: ['Werkstatt ist verbunden', 'Nur sehen', 'Hier können Sie der Werkstatt schreiben.'],
    nicht: ['über Relais', 'Bildschirmschoner', '482 913'] },
  { name: 'getrennt', v: sitzung('getrennt', { chat: CHAT.slice(0, 3), uebertragung: { ...EMPFANG, richtung: 'zum-techniker', wartet: true, fertig: 0 } }),
    groesse: KOMPAKT, hat: ['Autohaus Müller getrennt', 'Die Verbindung ist unterbrochen und wird wiederhergestellt.',
      'Wird gesendet · Wartet auf die Werkstatt …'] },
  { name: 'hardware-frage', v: sitzung('aktiv', { hardwareFrage: true, chat: CHAT.slice(0, 2) }), groesse: KOMPAKT,
    hat: ['Hardware prüfen?', 'Die Werkstatt möchte Modell, Seriennummer, Prozessor, Arbeitsspeicher, Datenträger und Akku auslesen. Ihre Dateien und Programme bleiben unberührt.',
      'Ablehnen', 'Erlauben'] },
  { name: 'hardware-laeuft', v: sitzung('aktiv', { hardwareLaeuft: true, chat: CHAT.slice(0, 2) }), groesse: KOMPAKT,
    hat: ['Hardware wird gelesen …'] },
  { name: 'datei-frage', v: sitzung('aktiv', { uebertragung: { ...EMPFANG, name: 'bericht.pdf', groesse: 1536, fertig: 0, frage: true } }),
    groesse: KOMPAKT, hat: ['Datei empfangen?', 'Die Werkstatt möchte Ihnen bericht.pdf (1,5 KB) senden. Sie wird im Ordner Downloads gespeichert.',
      'Ablehnen', 'Annehmen'], nicht: ['Wird empfangen'] },
  { name: 'beendet', v: ansicht('beendet', { ende: 'Die Werkstatt hat die Sitzung beendet.' }),
    hat: ['Sitzung beendet', 'Die Werkstatt hat die Sitzung beendet.', 'Tandril schließen'] },
  { name: 'beendet-leer', v: ansicht('beendet'), bild: false, hat: ['Die Werkstatt hat keinen Zugriff mehr.'] },
  { name: 'fehler', v: ansicht('fehler', { fehler: 'Das ist kein gültiger Link einer Velkor-Werkstatt.' }),
    hat: ['Velkor Tandril', 'Das ist kein gültiger Link einer Velkor-Werkstatt.',
      'Prüfen Sie den Link oder bitten Sie Ihre Werkstatt um einen neuen.', 'Anderen Link verwenden'] },
  { name: 'fehler-leer', v: ansicht('fehler'), bild: false, hat: ['Etwas ist schiefgegangen.'] },
];

test('every state shows its screen with its texts, passes axe-core and fits its window (screenshots kept as artefacts)', async () => {
  const s = await oeffne({ fest: JETZT });
  const { seite } = s;
  for (const z of ZUSTAENDE) {
    await seite.setViewportSize(z.groesse || NORMAL);
    await zeige(seite, z.v);
    const t = await text(seite);
    for (const soll of z.hat) assert.ok(t.includes(soll), `${z.name}: "${soll}" missing in "${t}"`);
    for (const nicht of z.nicht || []) assert.ok(!t.includes(nicht), `${z.name}: "${nicht}" must not show`);
    const kompakt = await seite.evaluate(() => document.body.classList.contains('aktiv'));
    assert.equal(kompakt, z.v.zustand === 'aktiv' || z.v.zustand === 'getrennt', `${z.name}: compact layout`);
    assert.deepEqual(await pruefeZugang(seite), [], `${z.name}: accessibility`);
    assert.deepEqual(await pruefeLage(seite), [], `${z.name}: layout`);
    if (z.bild !== false) {
      await seite.screenshot({ path: path.join(ARTEFAKTE, z.name + '.png'), animations: 'disabled' });
    }
  }
  // Linux and other systems word the file link of a saved file for their own file manager.
  for (const [system, wort] of [['linux', 'Im Ordner zeigen'], ['windows', 'Im Explorer zeigen'], ['darwin', 'Im Finder zeigen'], ['', 'Im Finder zeigen']]) {
    await zeige(seite, sitzung('aktiv', { system, chat: CHAT }));
    assert.equal(await seite.locator('#chat .linkknopf').innerText(), wort, system);
  }
  await schliesse(s);
});

// At 200 % zoom the window keeps its size on the screen, so the page gets half the CSS pixels each way:
// 230 × 340 for the normal window, 190 × 260 for the compact one.
test('at 200 % zoom nothing is cut off or on top of another; the page scrolls (screenshots kept)', async () => {
  const s = await oeffne({ fest: JETZT, zoom: 2 });
  const { seite } = s;
  for (const z of ZUSTAENDE.filter((z) => z.bild !== false)) {
    const g = z.groesse || NORMAL;
    await seite.setViewportSize({ width: g.width / 2, height: g.height / 2 });
    await zeige(seite, z.v);
    assert.deepEqual(await pruefeLage(seite), [], `${z.name} at 200 %`);
    await seite.screenshot({ path: path.join(ARTEFAKTE, z.name + '-200.png'), animations: 'disabled' });
    // where the page (or the open question) is taller than the window, its end as well
    const rollt = await seite.evaluate(() => {
      const r = [...document.querySelectorAll('.ueberlage')].pop() || document.scrollingElement;
      if (r.scrollHeight <= r.clientHeight + 1) return false;
      r.scrollTop = r.scrollHeight;
      return true;
    });
    if (rollt) {
      await seite.screenshot({ path: path.join(ARTEFAKTE, z.name + '-200-ende.png'), animations: 'disabled' });
      await seite.evaluate(() => { window.scrollTo(0, 0); });
    }
  }
  await schliesse(s);
});

// [name, view, what the customer does, the actions expected (raw JSON, key order included)]
const klick = (sel) => async (seite) => seite.locator(sel).click();
const BEDIENUNG = [
  ['Verbinden', ansicht('start'), async (seite) => { await seite.fill('#link', '  https://velkor.example/tandril/abc  '); await seite.click('#verbinden'); },
    ['{"a":"link","text":"https://velkor.example/tandril/abc"}']],
  ['Enter im Linkfeld', ansicht('start'), async (seite) => { await seite.fill('#link', 'vl-tandril://verbinden?ziel=x'); await seite.press('#link', 'Enter'); },
    ['{"a":"link","text":"vl-tandril://verbinden?ziel=x"}']],
  ['leerer Link', ansicht('start'), async (seite) => { await seite.fill('#link', ' \t  '); await seite.press('#link', 'Enter'); await seite.click('#verbinden'); }, []],
  ['Verbindung erlauben', ansicht('einladung'), klick('#erlauben'), ['{"a":"erlauben","steuern":true,"nr":3}']],
  ['Nur sehen, dann erlauben', ansicht('einladung'), async (seite) => { await seite.click('#wahl-sehen'); await seite.click('#erlauben'); },
    ['{"a":"erlauben","steuern":false,"nr":3}']],
  ['Wahl per Tastatur', ansicht('einladung'), async (seite) => {
    await seite.focus('#wahl-sehen'); await seite.keyboard.press('Space');
    await seite.focus('#wahl-bedienen'); await seite.keyboard.press('Enter');
    await seite.focus('#wahl-sehen'); await seite.keyboard.press('Enter');
    await seite.click('#erlauben');
  }, ['{"a":"erlauben","steuern":false,"nr":3}']],
  ['Ablehnen', ansicht('einladung'), klick('#ablehnen'), ['{"a":"ablehnen","nr":3}']],
  ['Als Administrator starten', ansicht('einladung'), klick('#admin'), ['{"a":"admin"}']],
  ['Recht Bildschirm', ansicht('rechte', { rechte: { bildschirm: false, steuern: false } }), klick('#recht-bildschirm'),
    ['{"a":"recht-fragen","was":"bildschirm"}', '{"a":"einstellungen","was":"bildschirm"}']],
  ['Recht Steuern', ansicht('rechte', { rechte: { bildschirm: true, steuern: false } }), klick('#recht-steuern'),
    ['{"a":"recht-fragen","was":"steuern"}', '{"a":"einstellungen","was":"steuern"}']],
  ['Weiter', ansicht('rechte'), klick('#weiter'), ['{"a":"rechte-pruefen"}']],
  ['Nur sehen erlauben', ansicht('rechte', { rechte: { bildschirm: true, steuern: false } }), klick('#nur-ansehen'), ['{"a":"nur-ansehen"}']],
  ['Abbrechen bei Rechten', ansicht('rechte', { rechte: { bildschirm: false, steuern: false } }), klick('#abbrechen'), ['{"a":"ablehnen","nr":3}']],
  ['Abbrechen beim Warten', ansicht('warte'), klick('#abbrechen'), ['{"a":"beenden"}']],
  ['Schalter aus', sitzung('aktiv', { steuern: true }), klick('#schalter'), ['{"a":"steuerung","erlaubt":false}']],
  ['Schalter an', sitzung('aktiv', { steuern: false }), klick('#schalter'), ['{"a":"steuerung","erlaubt":true}']],
  ['Schalter per Tastatur', sitzung('aktiv', { steuern: true }), async (seite) => {
    await seite.focus('#schalter'); await seite.keyboard.press('Space'); await seite.keyboard.press('Enter');
  }, ['{"a":"steuerung","erlaubt":false}', '{"a":"steuerung","erlaubt":false}']],
  ['Ablage senden', sitzung(), klick('#ablage'), ['{"a":"zwischenablage"}']],
  ['Datei senden', sitzung(), klick('#datei-senden'), ['{"a":"datei-senden"}']],
  ['Übertragung abbrechen', sitzung('aktiv', { uebertragung: EMPFANG }), klick('#datei-abbrechen'), ['{"a":"datei-abbrechen"}']],
  ['Datei zeigen', sitzung('aktiv', { chat: CHAT }), klick('#chat .linkknopf'), ['{"a":"zeige-datei","nr":3}']],
  ['Chat', sitzung(), async (seite) => { await seite.fill('#nachricht', '  Hallo <b>Werkstatt</b> & "Co"  '); await seite.press('#nachricht', 'Enter'); },
    ['{"a":"chat","text":"Hallo <b>Werkstatt</b> & \\"Co\\""}']],
  ['Chat-Knopf', sitzung(), async (seite) => { await seite.fill('#nachricht', 'Grüße'); await seite.click('#senden'); },
    ['{"a":"chat","text":"Grüße"}']],
  ['leerer Chat', sitzung(), async (seite) => { await seite.fill('#nachricht', '   \n '); await seite.press('#nachricht', 'Enter'); await seite.click('#senden'); }, []],
  ['Beenden', sitzung(), klick('#beenden'), ['{"a":"beenden"}']],
  ['Hardware erlauben', sitzung('aktiv', { hardwareFrage: true }), klick('#hw-ja'), ['{"a":"hardware","erlaubt":true}']],
  ['Hardware ablehnen', sitzung('aktiv', { hardwareFrage: true }), klick('#hw-nein'), ['{"a":"hardware","erlaubt":false}']],
  ['Datei annehmen', sitzung('aktiv', { uebertragung: { ...EMPFANG, frage: true } }), klick('#df-ja'), ['{"a":"datei-antwort","erlaubt":true}']],
  ['Datei ablehnen', sitzung('aktiv', { uebertragung: { ...EMPFANG, frage: true } }), klick('#df-nein'), ['{"a":"datei-antwort","erlaubt":false}']],
  ['Tandril schließen', ansicht('beendet'), klick('#schliessen'), ['{"a":"schliessen"}']],
  ['Anderen Link verwenden', ansicht('fehler'), klick('#neu'), ['{"a":"neu"}']],
  // a disabled button sends nothing, even when clicked
  ['Datei senden während Übertragung', sitzung('aktiv', { uebertragung: EMPFANG }), async (seite) => seite.click('#datei-senden', { force: true }), []],
  ['Datei senden während Dateifrage', sitzung('aktiv', { uebertragung: { ...EMPFANG, frage: true } }),
    async (seite) => seite.locator('#datei-senden').dispatchEvent('click'), []],
  ['Datei senden wenn getrennt', sitzung('getrennt'), async (seite) => seite.click('#datei-senden', { force: true }), []],
];

test('each control sends exactly its action; blank entries and disabled buttons send nothing', async () => {
  const s = await oeffne();
  const { seite } = s;
  assert.deepEqual(await nimm(seite), ['{"a":"bereit"}'], 'first action after loading');
  const gesehen = new Set(['bereit']);
  for (const [name, v, tu, soll] of BEDIENUNG) {
    await seite.setViewportSize(v.zustand === 'aktiv' || v.zustand === 'getrennt' ? KOMPAKT : NORMAL);
    await zeige(seite, v);
    await tu(seite);
    const ist = await nimm(seite);
    assert.deepEqual(ist, soll, name);
    for (const a of ist) gesehen.add(JSON.parse(a).a);
  }
  for (const sel of ['#datei-senden']) {
    await zeige(seite, sitzung('getrennt'));
    assert.equal(await seite.locator(sel).isDisabled(), true);
  }
  assert.deepEqual([...gesehen].sort(), ['ablehnen', 'admin', 'beenden', 'bereit', 'chat', 'datei-abbrechen', 'datei-antwort',
    'datei-senden', 'einstellungen', 'erlauben', 'hardware', 'link', 'neu', 'nur-ansehen', 'recht-fragen', 'rechte-pruefen',
    'schliessen', 'steuerung', 'zeige-datei', 'zwischenablage']);

  // the chat draft is emptied after sending; the link draft stays
  await zeige(seite, sitzung());
  await seite.fill('#nachricht', 'weg damit');
  await seite.press('#nachricht', 'Enter');
  await zeige(seite, sitzung('aktiv', { chat: CHAT }));
  assert.equal(await seite.inputValue('#nachricht'), '');
  await zeige(seite, ansicht('start'));
  await seite.fill('#link', 'https://velkor.example/tandril/xyz');
  await seite.press('#link', 'Enter');
  await zeige(seite, ansicht('start'));
  assert.equal(await seite.inputValue('#link'), 'https://velkor.example/tandril/xyz');
  await nimm(seite);
  await schliesse(s);
});

test('outbound goes to the WebKit handler "zk" when there is one', async () => {
  const s = await oeffne({ webkit: true });
  const { seite } = s;
  await zeige(seite, ansicht('fehler'));
  await seite.click('#neu');
  assert.deepEqual(await nimm(seite, '__webkit'), ['{"a":"bereit"}', '{"a":"neu"}']);
  assert.deepEqual(await nimm(seite, '__aktionen'), []);
  // with no host at all an action is dropped without an error
  await seite.evaluate(() => { delete window.webkit; delete window.zkSende; });
  await seite.click('#neu');
  await schliesse(s);
});

test('typing while views arrive loses no character, focus or caret; the clock ticks alone', async () => {
  const s = await oeffne({ groesse: KOMPAKT });
  const { seite } = s;
  const basis = sitzung('aktiv', { seit: new Date(Date.now() - 65 * 1000).toISOString(), uebertragung: { ...EMPFANG, fertig: 0 } });
  await zeige(seite, basis);
  await seite.click('#nachricht');
  await seite.evaluate(() => { document.getElementById('nachricht').__alt = true; });
  // the host side: a new chat line or transfer progress every 150 ms
  await seite.evaluate((b) => {
    let n = 0;
    window.__gezeigt = 0;
    window.__schieber = setInterval(() => {
      n++;
      const v = JSON.parse(JSON.stringify(b));
      v.uebertragung.fertig = Math.min(v.uebertragung.groesse, n * 65536);
      v.chat = Array.from({ length: Math.floor(n / 3) }, (_, i) => ({ von: i % 2 ? 'kunde' : 'werkstatt', text: 'Zeile ' + i, zeit: '10:00' }));
      window.zk.empfange(v);
      window.__gezeigt++;
    }, 150);
  }, basis);
  const getippt = 'Hallo Werkstatt, der Drucker zeigt „Fehler 0x1F“ – was tun? Grüße';
  await seite.keyboard.type(getippt, { delay: 25 });
  // move the caret into the middle and keep typing there
  for (let i = 0; i < 6; i++) await seite.keyboard.press('ArrowLeft');
  await seite.waitForTimeout(400);
  await seite.keyboard.type('XY', { delay: 120 });
  await seite.waitForTimeout(400);
  const stand = await seite.evaluate(() => {
    const e = document.activeElement;
    return { id: e.id, wert: e.value, start: e.selectionStart, ende: e.selectionEnd, neu: !e.__alt, gezeigt: window.__gezeigt, alt: e.__alt };
  });
  const soll = getippt.slice(0, getippt.length - 6) + 'XY' + getippt.slice(-6);
  assert.equal(stand.id, 'nachricht');
  assert.equal(stand.wert, soll);
  assert.equal(stand.start, soll.length - 6);
  assert.equal(stand.ende, soll.length - 6);
  assert.ok(!stand.neu, 'the views change the screen around the input, not the input itself');
  assert.ok(stand.gezeigt > 10, `views pushed while typing: ${stand.gezeigt}`);
  // a selection made with the keyboard survives the next views too
  await seite.keyboard.press('Shift+Home');
  await seite.waitForTimeout(350);
  const auswahl = await seite.evaluate(() => [document.activeElement.id, document.activeElement.selectionStart, document.activeElement.selectionEnd]);
  assert.deepEqual(auswahl, ['nachricht', 0, soll.length - 6]);
  await seite.evaluate(() => clearInterval(window.__schieber));
  // the Enter key sends what was typed, once
  await seite.keyboard.press('End');
  await seite.keyboard.press('Enter');
  const gesendet = (await nimm(seite)).filter((a) => a.includes('"chat"'));
  assert.deepEqual(gesendet, [JSON.stringify({ a: 'chat', text: soll })]);
  await schliesse(s);
});

test('a click during which a view rebuilds the screen still counts, once', async () => {
  const s = await oeffne({ groesse: KOMPAKT });
  const { seite } = s;
  await nimm(seite);
  let fertig = 0;
  const fortschritt = () => sitzung('aktiv', { uebertragung: { ...EMPFANG, fertig: (fertig += 4096) } });
  const ueberRedraw = async (sel) => {
    await zeige(seite, fortschritt());
    const box = await seite.locator(sel).boundingBox();
    await seite.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await seite.mouse.down();
    await zeige(seite, fortschritt());
    await seite.mouse.up();
    await seite.waitForTimeout(50);
    return nimm(seite);
  };
  assert.deepEqual(await ueberRedraw('#datei-abbrechen'), ['{"a":"datei-abbrechen"}']);
  assert.deepEqual(await ueberRedraw('#beenden'), ['{"a":"beenden"}']);
  assert.deepEqual(await ueberRedraw('#schalter'), ['{"a":"steuerung","erlaubt":false}']);
  await seite.fill('#nachricht', 'Stopp bitte');
  assert.deepEqual(await ueberRedraw('#senden'), ['{"a":"chat","text":"Stopp bitte"}']);
  // still nothing from a disabled button, and nothing when the button is released elsewhere
  assert.deepEqual(await ueberRedraw('#datei-senden'), []);
  await zeige(seite, fortschritt());
  const box = await seite.locator('#ablage').boundingBox();
  await seite.mouse.move(box.x + 5, box.y + 5);
  await seite.mouse.down();
  await zeige(seite, fortschritt());
  await seite.mouse.move(box.x + 5, box.y - 60);
  await seite.mouse.up();
  assert.deepEqual(await nimm(seite), []);
  // the keyboard: Space pressed on a button, released after the next view
  await seite.focus('#ablage');
  await seite.keyboard.down(' ');
  await zeige(seite, fortschritt());
  await seite.keyboard.up(' ');
  assert.deepEqual(await nimm(seite), ['{"a":"zwischenablage"}']);
  // endless animations (the spinner while the link is checked) go on across redraws instead of starting over
  await zeige(seite, ansicht('pruefe', { host: 'a.example' }));
  const lauf = await seite.locator('.dreher').evaluate((e) => { window.__lauf = e.getAnimations()[0]; return window.__lauf.currentTime; });
  await seite.waitForTimeout(100);
  await zeige(seite, ansicht('pruefe', { host: 'b.example' }));
  assert.ok(await seite.locator('.dreher').evaluate((e, t) => e.getAnimations()[0] === window.__lauf && window.__lauf.currentTime > t, lauf));
  await schliesse(s);
});

test('the session clock counts from seit and rewrites only itself', async () => {
  const s = await oeffne({ uhr: JETZT, groesse: KOMPAKT });
  const { seite } = s;
  const seit = (sek) => new Date(JETZT - sek * 1000).toISOString();
  for (const [sek, soll] of [[65, '1 Min.'], [3725, '1:02 Std.'], [0, '0 Min.'], [-300, '0 Min.']]) {
    await zeige(seite, sitzung('aktiv', { seit: seit(sek) }));
    assert.equal(await seite.locator('#uhr').innerText(), soll, `${sek} s`);
  }
  // with a zone offset, as the session writes it
  await zeige(seite, sitzung('aktiv', { seit: '2026-03-14T10:58:55+01:00' }));
  assert.equal(await seite.locator('#uhr').innerText(), '1 Min.');
  await zeige(seite, sitzung('aktiv', { seit: seit(65), chat: CHAT }));
  await seite.evaluate(() => {
    window.__knoten = document.querySelector('main');
    window.__veraendert = 0;
    const uhr = document.getElementById('uhr');
    new MutationObserver((liste) => { for (const m of liste) if (!uhr.contains(m.target)) window.__veraendert++; })
      .observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  });
  // no view arrives for a while: the clock goes on
  await seite.clock.runFor(54000);
  assert.equal(await seite.locator('#uhr').innerText(), '1 Min.');
  await seite.clock.runFor(1100);
  assert.equal(await seite.locator('#uhr').innerText(), '2 Min.');
  await seite.clock.runFor(3600 * 1000);
  assert.equal(await seite.locator('#uhr').innerText(), '1:02 Std.');
  assert.deepEqual(await seite.evaluate(() => [window.__knoten === document.querySelector('main'), window.__veraendert]), [true, 0]);
  // no clock outside the session screen
  await zeige(seite, ansicht('beendet'));
  await seite.clock.runFor(5000);
  assert.equal(await seite.locator('#uhr').count(), 0);
  await schliesse(s);
});

// Everything the session screen shows at once, with long names. The window is on the shared screen: every
// change in it is a picture for the workshop.
const LANG = 'Autohaus Müller & Söhne GmbH';
const ALLES = {
  werkstatt: LANG, techniker: 'Maximilian Mustermann-Schulze', weg: 'relais', chat: CHAT, hardwareLaeuft: true,
  steuern: true, rechte: { bildschirm: true, steuern: false },
  uebertragung: { ...EMPFANG, name: 'treiber-setup-fuer-den-drucker-im-buero-version-2026.exe' },
};
const VOLLE_SITZUNGEN = [
  ['alles', sitzung('aktiv', ALLES)],
  ['alles, wartet auf die Werkstatt', sitzung('aktiv', { ...ALLES, uebertragung: { ...ALLES.uebertragung, wartet: true } })],
  ['alles, Bildschirm nicht freigegeben', sitzung('aktiv', { ...ALLES, rechte: { bildschirm: false, steuern: false } })],
  ['alles, getrennt', sitzung('getrennt', ALLES)],
  ['langer Name', sitzung('aktiv', { werkstatt: LANG })],
];

test('nothing on the session screen moves on its own; it changes at most once a minute', async () => {
  const s = await oeffne({ uhr: JETZT, groesse: KOMPAKT });
  const { seite } = s;
  for (const [name, v] of VOLLE_SITZUNGEN) {
    await zeige(seite, v);
    assert.deepEqual(await seite.evaluate(() => document.getAnimations().filter((a) => a.animationName).map((a) => a.animationName)), [], name);
    await seite.evaluate(() => {
      window.__aenderungen = 0;
      window.__beobachter?.disconnect();
      window.__beobachter = new MutationObserver((liste) => { window.__aenderungen += liste.length; });
      window.__beobachter.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    });
    await seite.clock.runFor(59000);
    assert.ok(await seite.evaluate(() => window.__aenderungen) <= 1, `${name}: changes within a minute`);
    assert.deepEqual(await seite.evaluate(() => document.getAnimations().filter((a) => a.animationName).length), 0, name);
  }
  await schliesse(s);
});

test('"Beenden" stays whole in the window in every state and size, also at 200 %; long names are not cut', async () => {
  for (const zoom of [1, 2]) {
    const s = await oeffne({ fest: JETZT, zoom, groesse: { width: KOMPAKT.width / zoom, height: KOMPAKT.height / zoom } });
    const { seite } = s;
    const faelle = [...VOLLE_SITZUNGEN, ['eine Frage', sitzung('aktiv', { ...ALLES, hardwareFrage: true })],
      ['warten', ansicht('warte', { werkstatt: LANG, techniker: 'Maximilian Mustermann-Schulze' })]];
    for (const [name, v] of faelle) {
      await zeige(seite, v);
      const wo = `${name} at ${zoom * 100} %`;
      assert.deepEqual(await pruefeLage(seite), [], wo);
      // wherever the customer has scrolled to
      for (const ende of [false, true]) {
        const lage = await seite.evaluate((zumEnde) => {
          for (const r of [document.scrollingElement, ...document.querySelectorAll('.rolle, #chat')]) r.scrollTop = zumEnde ? r.scrollHeight : 0;
          const k = document.querySelector('[data-a="beenden"]').getBoundingClientRect();
          return { oben: k.top, unten: k.bottom, links: k.left, rechts: k.right, hoehe: innerHeight, breite: innerWidth };
        }, ende);
        assert.ok(lage.oben >= 0 && lage.unten <= lage.hoehe + 0.5 && lage.links >= 0 && lage.rechts <= lage.breite + 0.5,
          `${wo}${ende ? ', scrolled to the end' : ''}: ${JSON.stringify(lage)}`);
      }
      if (v.zustand === 'aktiv' && v.werkstatt === LANG) assert.ok((await text(seite, '#titel')).includes(LANG + ' ist verbunden'), wo);
      await seite.screenshot({ path: path.join(ARTEFAKTE, `ende-sichtbar-${name.replace(/\W+/g, '-')}-${zoom * 100}.png`) });
    }
    await schliesse(s);
  }
});

test('the rights screen checks every 1.5 s while it is shown', async () => {
  const s = await oeffne({ uhr: JETZT });
  const { seite } = s;
  await nimm(seite);
  await zeige(seite, ansicht('rechte', { rechte: { bildschirm: false, steuern: false } }));
  await seite.clock.runFor(1499);
  assert.deepEqual(await nimm(seite), []);
  await seite.clock.runFor(1);
  assert.deepEqual(await nimm(seite), ['{"a":"rechte-pruefen"}']);
  await seite.clock.runFor(3000);
  assert.deepEqual(await nimm(seite), ['{"a":"rechte-pruefen"}', '{"a":"rechte-pruefen"}']);
  await zeige(seite, ansicht('warte'));
  await seite.clock.runFor(6000);
  assert.deepEqual(await nimm(seite), []);
  await schliesse(s);
});

test('markup from the view is shown literally; the consent choice is preset once per invitation', async () => {
  const s = await oeffne();
  const { seite } = s;
  const boese = '<img src=x onerror="window.__boese=1"><b>Bauer</b> & \'Söhne\'';
  await zeige(seite, ansicht('einladung', { werkstatt: boese, techniker: '<i>Max</i>', host: 'a"b<c>' }));
  assert.equal(await seite.locator('.wname').innerText(), boese);
  assert.equal(await seite.locator('.wtext').innerText(), '<i>Max</i> möchte sich mit Ihrem Computer verbinden.');
  assert.equal(await seite.locator('.hostzeile').innerText(), 'a"b<c>');
  assert.equal(await seite.locator('.avatar').innerText(), '<S');
  await seite.setViewportSize(KOMPAKT);
  await zeige(seite, sitzung('aktiv', { werkstatt: boese, chat: [{ von: 'werkstatt', text: '<script>window.__boese=2</script>\n</div><b>x</b>', zeit: '10:00' }] }));
  assert.equal(await seite.locator('.zeile.werkstatt').evaluate((e) => [...e.childNodes].find((k) => k.nodeType === 3).textContent), '<script>window.__boese=2</script>\n</div><b>x</b>');
  assert.equal(await seite.locator('main img, main b, main i, main script').count(), 0);
  assert.equal(await seite.evaluate(() => window.__boese), undefined);
  await seite.setViewportSize(NORMAL);

  const gewaehlt = async () => seite.locator('[role=radio][aria-checked=true]').getAttribute('id');
  await zeige(seite, ansicht('einladung', { steuern: false }));
  assert.equal(await gewaehlt(), 'wahl-sehen');
  await seite.click('#wahl-bedienen');
  await zeige(seite, ansicht('einladung', { steuern: false }));
  assert.equal(await gewaehlt(), 'wahl-bedienen', 'a later view in the same state keeps the choice');
  await zeige(seite, ansicht('pruefe'));
  await zeige(seite, ansicht('einladung', { steuern: false }));
  assert.equal(await gewaehlt(), 'wahl-sehen');
  await zeige(seite, ansicht('start'));
  const ohne = ansicht('einladung');
  delete ohne.steuern;
  await zeige(seite, ohne);
  assert.equal(await gewaehlt(), 'wahl-bedienen', 'only an explicit false presets "Nur sehen"');
  assert.deepEqual((await nimm(seite)).filter((a) => a !== '{"a":"bereit"}'), [], 'choosing sends nothing');
  await schliesse(s);
});

test('sizes, durations and progress use German formatting', async () => {
  const s = await oeffne({ uhr: JETZT });
  const { seite } = s;
  const groessen = [[0, '0 Byte'], [1023, '1.023 Byte'], [1024, '1 KB'], [1536, '1,5 KB'], [10 * 1024 - 1, '10 KB'],
    [15 * 1024 + 700, '16 KB'], [1048576 * 2.25, '2,3 MB'], [1024 ** 3 * 1.04, '1 GB'], [5 * 1024 ** 4, '5.120 GB']];
  for (const [n, soll] of groessen) assert.equal(await seite.evaluate((x) => groesse(x), n), soll, String(n));
  const dauern = [[65, '1 Min.'], [3725, '1:02 Std.'], [59, '0 Min.'], [3600, '1:00 Std.'], [-10, '0 Min.']];
  for (const [sek, soll] of dauern) {
    assert.equal(await seite.evaluate((t) => dauer(new Date(Date.now() - t * 1000).toISOString()), sek), soll, `${sek} s`);
  }
  assert.equal(await seite.evaluate(() => dauer('')), '');
  const anteile = [[{ groesse: 0, fertig: 0 }, 100], [{ groesse: 3, fertig: 1 }, 33], [{ groesse: 3, fertig: 2 }, 67], [{ groesse: 10, fertig: 20 }, 100]];
  for (const [u, soll] of anteile) assert.equal(await seite.evaluate((x) => anteil(x), u), soll);
  await seite.setViewportSize(KOMPAKT);
  await zeige(seite, sitzung('aktiv', { uebertragung: { ...EMPFANG, groesse: 3, fertig: 2 } }));
  assert.equal(await seite.locator('.balken').getAttribute('aria-valuenow'), '67');
  await schliesse(s);
});

test('context menu and text selection only where text is edited or read', async () => {
  const s = await oeffne({ groesse: KOMPAKT });
  const { seite } = s;
  await zeige(seite, sitzung('aktiv', { chat: CHAT }));
  const unterdrueckt = async (sel) => seite.locator(sel).first().evaluate((e) => {
    const ev = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    return !e.dispatchEvent(ev);
  });
  assert.equal(await unterdrueckt('.kopf'), true);
  assert.equal(await unterdrueckt('#beenden'), true);
  assert.equal(await unterdrueckt('.zeile.werkstatt'), true);
  assert.equal(await unterdrueckt('#nachricht'), false);
  const waehlbar = async (sel) => seite.locator(sel).first().evaluate((e) => getComputedStyle(e).userSelect);
  assert.equal(await waehlbar('.kopf'), 'none');
  assert.equal(await waehlbar('#beenden'), 'none');
  assert.equal(await waehlbar('.zeile.werkstatt'), 'text');
  assert.equal(await waehlbar('#nachricht'), 'text');
  await schliesse(s);
});

test('with less motion asked for, the adornments stand still and the signs of work go on', async () => {
  const s = await oeffne({ groesse: KOMPAKT });
  const { seite } = s;
  // CSS animations only: a transition that happens to run is no adornment
  const laufend = async () => seite.evaluate(() => document.getAnimations().filter((a) => a.animationName).map((a) => a.animationName).sort());
  await zeige(seite, ansicht('warte'));
  assert.deepEqual(await laufend(), ['pulse', 'pulse']);
  await seite.emulateMedia({ reducedMotion: 'reduce' });
  await zeige(seite, ansicht('warte', { werkstatt: 'Autohaus Müller' }));
  assert.deepEqual(await laufend(), []);
  await zeige(seite, ansicht('pruefe'));
  assert.deepEqual(await laufend(), ['drehe']);
  await schliesse(s);
});

test('the page loads nothing from outside', async () => {
  const s = await oeffne({ webkit: false });
  const { seite, protokoll } = s;
  for (const z of ZUSTAENDE) await zeige(seite, z.v);
  await seite.waitForTimeout(300);
  assert.deepEqual(protokoll.anfragen, [ADRESSE]);
  assert.deepEqual(await seite.evaluate(() => window.__verstoesse), []);
  const csp = await seite.locator('meta[http-equiv="Content-Security-Policy"]').getAttribute('content');
  assert.equal(csp, "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; img-src data:");
  assert.equal(await seite.title(), 'Velkor Tandril');
  assert.equal(await seite.evaluate(() => document.documentElement.lang), 'de');
  // the policy holds: anything from outside is refused before a request is made
  await seite.evaluate(() => { const i = document.createElement('img'); i.src = 'http://bild.tandril.test/x.png'; document.body.append(i); });
  await seite.waitForTimeout(200);
  assert.equal((await seite.evaluate(() => window.__verstoesse)).length, 1);
  await schliesse(s);
});

// ---------------------------------------------------------------------------------------------
// Keyboard and screen reader

// Presses Tab n times; each stop is the focused element's id, with a note when its focus does not show
// (neither a ring nor, on a text input, the glow).
async function tabbe(seite, n, taste = 'Tab') {
  const stopps = [];
  for (let i = 0; i < n; i++) {
    await seite.keyboard.press(taste);
    stopps.push(await seite.evaluate(() => {
      const e = document.activeElement;
      const s = getComputedStyle(e);
      const ring = e.matches(':focus-visible') && ((s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) >= 2) || s.boxShadow !== 'none');
      return e === document.body ? '(body)' : e.id + (ring ? '' : ' (ohne sichtbaren Fokus)');
    }));
  }
  return stopps;
}
const fokus = async (seite) => seite.evaluate(() => document.activeElement.id);

// [view, window, where the new screen puts the focus, the Tab stops from there]
const TABFOLGEN = [
  [ansicht('start'), NORMAL, 'link', ['verbinden']],
  [ansicht('einladung'), NORMAL, 'titel', ['wahl-bedienen', 'admin', 'ablehnen', 'erlauben']],
  [ansicht('rechte', { rechte: { bildschirm: true, steuern: false } }), NORMAL, 'titel', ['recht-steuern', 'nur-ansehen', 'weiter']],
  [ansicht('warte'), NORMAL, 'titel', ['abbrechen']],
  [sitzung('aktiv', { chat: CHAT, uebertragung: EMPFANG }), KOMPAKT, 'titel',
    ['schalter', 'datei-abbrechen', 'chat', 'datei-3', 'nachricht', 'senden', 'ablage', 'beenden']],
  [sitzung('getrennt'), KOMPAKT, 'titel', ['schalter', 'chat', 'nachricht', 'senden', 'ablage', 'beenden']],
  [sitzung('aktiv', { hardwareFrage: true, chat: CHAT }), KOMPAKT, 'hw-dialog', ['hw-nein', 'hw-ja']],
  [sitzung('aktiv', { uebertragung: { ...EMPFANG, frage: true } }), KOMPAKT, 'df-dialog', ['df-nein', 'df-ja']],
  [ansicht('beendet'), NORMAL, 'titel', ['schliessen']],
  [ansicht('fehler'), NORMAL, 'titel', ['neu']],
];

test('Tab reaches every control of every screen in reading order, with a visible focus; a question keeps Tab inside', async () => {
  const s = await oeffne();
  const { seite } = s;
  for (const [v, groesse, start, stopps] of TABFOLGEN) {
    const name = `${v.zustand}${v.hardwareFrage ? ' hardware' : ''}${v.uebertragung?.frage ? ' datei' : ''}`;
    await seite.setViewportSize(groesse);
    await zeige(seite, ansicht('pruefe'));
    await zeige(seite, v);
    assert.equal(await fokus(seite), start, `${name}: focus of the new screen`);
    assert.deepEqual(await tabbe(seite, stopps.length), stopps, `${name}: Tab order`);
    // nothing that can be used is left out
    const bedienbar = await seite.evaluate(() => [...document.querySelectorAll('#app button, #app input, #app [tabindex="0"]')]
      .filter((e) => !e.disabled && !e.closest('[inert]')).map((e) => e.id));
    assert.deepEqual(bedienbar.filter((id) => id !== start && !stopps.includes(id)), [], `${name}: not reached by Tab`);
    if (start.endsWith('-dialog')) {
      // round and round inside the question, forwards and backwards, never behind it
      const ringsum = [...await tabbe(seite, 6), ...await tabbe(seite, 6, 'Shift+Tab')];
      assert.deepEqual(ringsum.filter((id) => !stopps.includes(id) && id !== '(body)'), [], `${name}: Tab left the question`);
    }
  }
  await schliesse(s);
});

test('by keyboard alone: link, invitation, choice with the arrow keys, consent; then the end of the session', async () => {
  const s = await oeffne();
  const { seite } = s;
  assert.deepEqual(await nimm(seite), ['{"a":"bereit"}']);
  // the link input has the focus from the start
  await seite.keyboard.type('https://velkor.example/tandril/abc');
  await seite.keyboard.press('Enter');
  assert.deepEqual(await nimm(seite), ['{"a":"link","text":"https://velkor.example/tandril/abc"}']);
  await zeige(seite, ansicht('pruefe', { host: 'velkor.example' }));
  await zeige(seite, ansicht('einladung', { werkstatt: 'Autohaus Müller', techniker: 'Jonas Weber', host: 'velkor.example' }));

  // the group is one Tab stop, on the chosen option; the arrow keys move the choice round
  const wahl = async () => seite.evaluate(() => [document.activeElement.id,
    ...[...document.querySelectorAll('[role=radio]')].map((e) => `${e.id}:${e.getAttribute('aria-checked')}:${e.tabIndex}`)]);
  await seite.keyboard.press('Tab');
  assert.deepEqual(await wahl(), ['wahl-bedienen', 'wahl-bedienen:true:0', 'wahl-sehen:false:-1']);
  for (const [taste, soll] of [['ArrowDown', 'wahl-sehen'], ['ArrowDown', 'wahl-bedienen'], ['ArrowUp', 'wahl-sehen'],
    ['ArrowRight', 'wahl-bedienen'], ['ArrowLeft', 'wahl-sehen']]) {
    await seite.keyboard.press(taste);
    const [hier, ...optionen] = await wahl();
    assert.equal(hier, soll, taste);
    assert.deepEqual(optionen.filter((o) => o.endsWith(':true:0')), [soll + ':true:0'], taste);
  }
  // out of the group and back in: again on the chosen option
  await seite.keyboard.press('Tab');
  await seite.keyboard.press('Shift+Tab');
  assert.equal(await fokus(seite), 'wahl-sehen');
  assert.deepEqual(await tabbe(seite, 3), ['admin', 'ablehnen', 'erlauben']);
  await seite.keyboard.press('Enter');
  assert.deepEqual(await nimm(seite), ['{"a":"erlauben","steuern":false,"nr":3}'], 'choosing sends nothing, consent once');

  await zeige(seite, ansicht('warte', { werkstatt: 'Autohaus Müller', techniker: 'Jonas Weber' }));
  await seite.setViewportSize(KOMPAKT);
  await zeige(seite, sitzung('aktiv', { steuern: false, chat: CHAT.slice(0, 1) }));
  // to "Beenden", whatever lies before it
  for (let i = 0; i < 12 && (await fokus(seite)) !== 'beenden'; i++) await seite.keyboard.press('Tab');
  assert.equal(await fokus(seite), 'beenden');
  await seite.keyboard.press('Space');
  assert.deepEqual(await nimm(seite), ['{"a":"beenden"}']);
  await seite.setViewportSize(NORMAL);
  await zeige(seite, ansicht('beendet'));
  await seite.keyboard.press('Tab');
  await seite.keyboard.press('Enter');
  assert.deepEqual(await nimm(seite), ['{"a":"schliessen"}']);
  await schliesse(s);
});

test('Escape changes nothing and sends nothing, on any screen and in a question', async () => {
  // the date stands still: the session clock must not tick between the two looks
  const s = await oeffne({ groesse: KOMPAKT, fest: JETZT });
  const { seite } = s;
  await nimm(seite);
  const stand = async () => seite.evaluate(() => ({
    markup: document.getElementById('app').innerHTML, fokus: document.activeElement.id,
    eingaben: [...document.querySelectorAll('input')].map((e) => [e.value, e.selectionStart]),
  }));
  const FAELLE = [
    ['halber Link', ansicht('start'), async () => seite.keyboard.type('https://velkor.exa')],
    ['Wahl getroffen', ansicht('einladung'), async () => { await seite.keyboard.press('Tab'); await seite.keyboard.press('ArrowDown'); }],
    ['warten', ansicht('warte'), async () => seite.keyboard.press('Tab')],
    ['halbe Nachricht', sitzung('aktiv', { chat: CHAT, uebertragung: EMPFANG }), async () => { await seite.click('#nachricht'); await seite.keyboard.type('Moment'); }],
    ['Hardwarefrage', sitzung('aktiv', { hardwareFrage: true }), async () => seite.keyboard.press('Tab')],
    ['Dateifrage', sitzung('aktiv', { uebertragung: { ...EMPFANG, frage: true } }), async () => {}],
  ];
  for (const [name, v, vorher] of FAELLE) {
    await zeige(seite, ansicht('pruefe'));
    await zeige(seite, v);
    await vorher();
    const davor = await stand();
    await seite.keyboard.press('Escape');
    await seite.keyboard.press('Escape');
    assert.deepEqual(await stand(), davor, name);
    assert.deepEqual(await nimm(seite), [], name);
  }
  await schliesse(s);
});

test('a question takes the focus and, once answered, gives it back to where the customer was typing', async () => {
  const s = await oeffne({ groesse: KOMPAKT });
  const { seite } = s;
  await zeige(seite, sitzung('aktiv', { chat: CHAT }));
  await seite.click('#nachricht');
  await seite.keyboard.type('Ich bin gleich');
  await seite.keyboard.press('ArrowLeft');
  await zeige(seite, sitzung('aktiv', { chat: CHAT, hardwareFrage: true }));
  assert.equal(await fokus(seite), 'hw-dialog');
  // the file question comes on top of the hardware question: it is the one that can be answered
  await zeige(seite, sitzung('aktiv', { chat: CHAT, hardwareFrage: true, uebertragung: { ...EMPFANG, frage: true } }));
  assert.equal(await fokus(seite), 'df-dialog');
  assert.deepEqual(await tabbe(seite, 2), ['df-nein', 'df-ja']);
  await seite.keyboard.press('Enter');
  assert.deepEqual((await nimm(seite)).slice(-1), ['{"a":"datei-antwort","erlaubt":true}']);
  await zeige(seite, sitzung('aktiv', { chat: CHAT, hardwareFrage: true, uebertragung: { ...EMPFANG, fertig: 0 } }));
  assert.equal(await fokus(seite), 'hw-dialog');
  await zeige(seite, sitzung('aktiv', { chat: CHAT, uebertragung: { ...EMPFANG, fertig: 0 } }));
  const zurueck = await seite.evaluate(() => [document.activeElement.id, document.activeElement.value, document.activeElement.selectionStart]);
  assert.deepEqual(zurueck, ['nachricht', 'Ich bin gleich', 13]);
  await schliesse(s);
});

// What Chromium hands a screen reader: the accessibility tree without the nodes it ignores.
async function vorgelesen(seite) {
  const cdp = await seite.context().newCDPSession(seite);
  const { nodes } = await cdp.send('Accessibility.getFullAXTree');
  await cdp.detach();
  return nodes.filter((n) => !n.ignored).map((n) => ({
    rolle: n.role?.value, name: n.name?.value ?? '', beschreibung: n.description?.value ?? '',
    wert: n.value?.value, stufe: (n.properties || []).find((p) => p.name === 'level')?.value.value,
  }));
}
const hat = (baum, soll) => baum.some((n) => Object.entries(soll).every(([k, w]) => n[k] === w));

test('screen readers: each screen is named by its one heading; questions, transfer, progress, switch, clock and code have roles and names', async () => {
  const s = await oeffne({ fest: JETZT });
  const { seite } = s;
  for (const [v, titel] of [[ansicht('start'), 'Willkommen'], [ansicht('pruefe'), 'Einladung wird geprüft'],
    [ansicht('einladung', { werkstatt: 'Autohaus Müller' }), 'Autohaus Müller'], [ansicht('rechte'), 'Noch eine Freigabe in macOS'],
    [ansicht('warte', { techniker: 'Jonas Weber' }), 'Warten auf Jonas Weber'], [sitzung('aktiv'), 'Autohaus Müller ist verbunden'],
    [sitzung('getrennt'), 'Autohaus Müller getrennt'], [ansicht('beendet'), 'Sitzung beendet'], [ansicht('fehler'), 'Fehler']]) {
    await zeige(seite, v);
    const baum = await vorgelesen(seite);
    assert.deepEqual(baum.filter((n) => n.rolle === 'heading' && n.stufe === 1).map((n) => n.name), [titel], v.zustand);
    assert.ok(hat(baum, { rolle: 'main', name: titel }), `${v.zustand}: main region named "${titel}"`);
  }

  await zeige(seite, ansicht('einladung'));
  let baum = await vorgelesen(seite);
  assert.ok(hat(baum, { rolle: 'radiogroup', name: 'Was darf die Werkstatt?' }));
  assert.ok(hat(baum, { rolle: 'radio', name: 'Sehen und bedienen Bildschirm sehen, Maus und Tastatur benutzen' }));
  assert.ok(hat(baum, { rolle: 'radio', name: 'Nur sehen Die Werkstatt zeigt Ihnen, was zu tun ist' }));

  await zeige(seite, sitzung('aktiv', { chat: CHAT, uebertragung: EMPFANG }));
  baum = await vorgelesen(seite);
  for (const soll of [
    { rolle: 'switch', name: 'Bedienung erlaubt', beschreibung: 'Darf die Werkstatt Maus und Tastatur benutzen?' },
    { rolle: 'timer', name: 'Dauer der Sitzung' },
    { rolle: 'group', name: 'Dateiübertragung' },
    { rolle: 'progressbar', name: 'Fortschritt der Übertragung', wert: 30 },
    { rolle: 'region', name: 'Nachrichten' },
    // digit by digit, not as two numbers of three digits
    { rolle: 'StaticText', name: 'Sicherheitscode 4 8 2 9 1 3' },
    // who wrote a line, which the page shows only by place and colour
    { rolle: 'StaticText', name: 'Werkstatt:' }, { rolle: 'StaticText', name: 'Sie:' },
  ]) assert.ok(hat(baum, soll), JSON.stringify(soll));
  assert.deepEqual(baum.filter((n) => n.name.includes('482 913')), [], 'the code as shown is not read');
  // while it waits for the workshop the bar has no value: a screen reader says it is busy
  await zeige(seite, sitzung('aktiv', { uebertragung: { ...EMPFANG, wartet: true } }));
  assert.deepEqual((await vorgelesen(seite)).filter((n) => n.rolle === 'progressbar').map((n) => [n.name, n.wert]),
    [['Fortschritt der Übertragung', undefined]]);

  for (const [v, name, beschreibung] of [
    [sitzung('aktiv', { hardwareFrage: true }), 'Hardware prüfen?',
      'Die Werkstatt möchte Modell, Seriennummer, Prozessor, Arbeitsspeicher, Datenträger und Akku auslesen. Ihre Dateien und Programme bleiben unberührt.'],
    [sitzung('aktiv', { uebertragung: { ...EMPFANG, name: 'bericht.pdf', groesse: 1536, frage: true } }), 'Datei empfangen?',
      'Die Werkstatt möchte Ihnen bericht.pdf (1,5 KB) senden. Sie wird im Ordner Downloads gespeichert.'],
  ]) {
    await zeige(seite, v);
    baum = await vorgelesen(seite);
    assert.ok(hat(baum, { rolle: 'dialog', name, beschreibung }), name);
    // what lies behind the question is out of reach
    assert.deepEqual(baum.filter((n) => n.rolle === 'button').map((n) => n.name), ['Ablehnen', name === 'Hardware prüfen?' ? 'Erlauben' : 'Annehmen'], name);
  }
  await schliesse(s);
});

test('new lines and notices are announced once; views that only move the progress say nothing and keep the chat where the customer reads', async () => {
  const s = await oeffne({ groesse: KOMPAKT });
  const { seite } = s;
  await seite.evaluate(() => {
    window.__gesagt = [];
    window.__region = document.getElementById('ansage');
    new MutationObserver((l) => l.forEach((m) => m.addedNodes.forEach((n) => window.__gesagt.push(n.textContent))))
      .observe(window.__region, { childList: true });
  });
  const gesagt = async () => seite.evaluate(() => window.__gesagt.splice(0));
  const zeile = (von, text) => ({ von, text, zeit: '11:00' });
  let chat = [zeile('hinweis', 'Die Werkstatt ist verbunden.')];
  let fertig = 0;
  const zeigeSitzung = async (mehr = {}) => zeige(seite, sitzung('aktiv', { chat, uebertragung: { ...EMPFANG, fertig: (fertig += 4096) }, ...mehr }));

  await zeige(seite, ansicht('warte'));
  await zeigeSitzung();
  assert.deepEqual(await gesagt(), ['Die Werkstatt ist verbunden.']);
  for (let i = 0; i < 5; i++) await zeigeSitzung();
  assert.deepEqual(await gesagt(), [], 'progress alone');
  chat = [...chat, zeile('werkstatt', 'Guten Tag!'), zeile('kunde', 'Hallo')];
  await zeigeSitzung();
  assert.deepEqual(await gesagt(), ['Werkstatt: Guten Tag!'], "the customer's own line is not read back");
  // the same text twice is two lines
  chat = [...chat, zeile('werkstatt', 'ok')];
  await zeigeSitzung();
  chat = [...chat, zeile('werkstatt', 'ok')];
  await zeigeSitzung();
  assert.deepEqual(await gesagt(), ['Werkstatt: ok', 'Werkstatt: ok']);
  // the session keeps 200 lines: with the oldest dropped, only the new one is news
  chat = Array.from({ length: 200 }, (_, i) => zeile(i % 2 ? 'kunde' : 'werkstatt', 'Zeile ' + i));
  await zeigeSitzung();
  await gesagt();
  chat = [...chat.slice(1), zeile('hinweis', 'Gespeichert: treiber.zip')];
  await zeigeSitzung();
  assert.deepEqual(await gesagt(), ['Gespeichert: treiber.zip']);
  // banners: once when they appear
  await zeigeSitzung({ zustand: 'getrennt' });
  await zeigeSitzung({ zustand: 'getrennt' });
  await zeigeSitzung({ hardwareLaeuft: true });
  await zeigeSitzung({ hardwareLaeuft: true });
  assert.deepEqual(await gesagt(), ['Die Verbindung ist unterbrochen und wird wiederhergestellt.', 'Hardware wird gelesen …']);
  assert.deepEqual(await seite.evaluate(() => [window.__region === document.getElementById('ansage'),
    window.__region.getAttribute('aria-live'), !!window.__region.closest('#app'), window.__region.childNodes.length <= 5]), [true, 'polite', false, true]);

  // reading back in the chat: progress views leave the list where it is, a new line brings it to the end
  const liste = async () => seite.locator('#chat').evaluate((c) => [Math.round(c.scrollTop), c.scrollHeight - c.clientHeight]);
  await seite.locator('#chat').evaluate((c) => { c.scrollTop = 100; });
  await zeigeSitzung();
  await zeigeSitzung();
  assert.deepEqual((await liste())[0], 100);
  chat = [...chat.slice(1), zeile('werkstatt', 'Noch da?')];
  await zeigeSitzung();
  const [oben, ende] = await liste();
  assert.equal(oben, ende);
  await schliesse(s);
});
