// The technician console: invitation, offer with the four channels through the development service's
// technician API, the customer's screen from the "bild" frames, input while the customer allows control,
// chat, clipboard, files both ways, the hardware report and the end of the session.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);
  const API = '/api/techniker';
  const ENDZUSTAENDE = ['BEENDET', 'ABGELEHNT', 'ABGELAUFEN'];
  const RAHMEN_DATEN = 65536;          // data bytes per file frame
  const PUFFER_HOCH = 1 << 20;         // stop sending file frames above this many buffered bytes
  const PUFFER_TIEF = 256 * 1024;      // … and go on below this

  const s = {
    schluessel: '',
    pc: null,
    kanaele: {},
    nach: 0,
    poll: null,            // AbortController of the mailbox poll
    kandidaten: [],        // remote candidates that came before the answer
    steuern: false,
    beendet: false,
    bildGroesse: [0, 0],
    frames: 0,
    kette: Promise.resolve(),   // tiles are decoded in parallel and drawn in arrival order
    naechsteId: 1,         // own transfer ids are odd; the customer's are even
    aus: null,             // the outgoing transfer
    ein: null,             // the incoming transfer
  };

  // ---------- small helpers ----------

  function zeit() {
    const d = new Date();
    return String(d.getHours()).padStart(2, '0') + ':' + String(d.getMinutes()).padStart(2, '0');
  }

  function zeile(von, text, klasse) {
    const li = document.createElement('li');
    if (klasse) li.className = klasse;
    const v = document.createElement('span');
    v.className = 'von';
    v.textContent = zeit() + ' ' + von + ':';
    li.append(v, document.createTextNode(text));
    $('chatverlauf').append(li);
    li.scrollIntoView({ block: 'nearest' });
    return li;
  }
  const hinweis = (text) => zeile('Hinweis', text, 'hinweis');

  async function api(methode, pfad, koerper, signal) {
    const r = await fetch(API + pfad, {
      method: methode,
      headers: koerper === undefined ? {} : { 'Content-Type': 'application/json' },
      body: koerper === undefined ? undefined : JSON.stringify(koerper),
      signal,
    });
    let j = null;
    try { j = await r.json(); } catch { j = null; }
    if (!r.ok) throw new Error((j && j.error) || ('Status ' + r.status));
    return j;
  }

  function groesseText(n) {
    if (n >= 1 << 30) return (n / (1 << 30)).toFixed(1) + ' GiB';
    if (n >= 1 << 20) return (n / (1 << 20)).toFixed(1) + ' MiB';
    if (n >= 1024) return (n / 1024).toFixed(1) + ' KiB';
    return n + ' B';
  }

  const hex = (buf) => Array.from(new Uint8Array(buf), (b) => b.toString(16).padStart(2, '0')).join('');
  const sha256 = async (daten) => hex(await crypto.subtle.digest('SHA-256', daten));

  // ---------- security code: both SHA-256 fingerprints, sorted, joined, hashed ----------

  function ausSdp(sdp) {
    const m = /^a=fingerprint:sha-256 ([0-9A-F:]+)\s*$/mi.exec(sdp || '');
    return m ? m[1].toUpperCase() : '';
  }

  async function sicherheitscode(a, b) {
    if (!a || !b) return '';
    const [x, y] = [a.toUpperCase(), b.toUpperCase()].sort((p, q) => (p < q ? -1 : p > q ? 1 : 0));
    const d = new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(x + '\n' + y)));
    const n = ((d[0] << 16) | (d[1] << 8) | d[2]) % 1000000;
    const t = String(n).padStart(6, '0');
    return t.slice(0, 3) + ' ' + t.slice(3);
  }

  // ---------- invitation ----------

  function zeigeLinks(links) {
    $('link-lang').value = links.lang || '';
    $('link-kurz').value = links.kurz || '';
    $('link-programm').value = links.programm || '';
    $('link-programm-kurz').value = links.programmKurz || '';
    $('links').hidden = false;
  }

  async function uebernimm(schluessel) {
    const e = await api('GET', '/einladungen/' + encodeURIComponent(schluessel));
    s.schluessel = schluessel;
    $('schluessel').value = schluessel;
    zeigeLinks(e.links || {});
    $('dienst-zustand').textContent = 'Einladung von ' + e.werkstatt + ' (' + e.techniker + '): ' + e.zustand;
    $('verbinden').disabled = false;
  }

  $('einladung-form').addEventListener('submit', async (ev) => {
    ev.preventDefault();
    try {
      const e = await api('POST', '/einladungen', { werkstatt: $('werkstatt').value, techniker: $('techniker').value });
      s.schluessel = e.schluessel;
      $('schluessel').value = e.schluessel;
      zeigeLinks(e.links);
      $('dienst-zustand').textContent = 'Einladung erstellt, gültig bis ' + e.bis + '.';
      $('verbinden').disabled = false;
    } catch (f) {
      $('dienst-zustand').textContent = 'Die Einladung ließ sich nicht erstellen: ' + f.message;
    }
  });

  $('schluessel-form').addEventListener('submit', async (ev) => {
    ev.preventDefault();
    try { await uebernimm($('schluessel').value.trim()); } catch (f) {
      $('dienst-zustand').textContent = 'Diese Einladung gibt es nicht: ' + f.message;
    }
  });

  for (const b of document.querySelectorAll('.kopieren')) {
    b.addEventListener('click', async () => {
      const feld = $(b.dataset.ziel);
      feld.select();
      try { await navigator.clipboard.writeText(feld.value); } catch { document.execCommand('copy'); }
    });
  }

  // ---------- connection ----------

  function setzeZustand(text) { $('zustand').textContent = text; }

  function bedienbar(an) {
    for (const id of ['chat-form', 'ablage-senden', 'datei-wahl', 'datei-senden', 'hardware-anfordern', 'beenden',
      'bildschirm', 'qualitaet', 'vollbild']) {
      const e = $(id);
      if (e.tagName === 'FORM') e.querySelector('button').disabled = !an; else e.disabled = !an;
    }
    steuerAnzeige();
  }

  function steuerAnzeige() {
    const darf = s.steuern && !s.beendet && offen('eingabe');
    $('steuerung').textContent = s.steuern ? 'erlaubt' : 'nicht erlaubt';
    for (const b of document.querySelectorAll('.kombi, #loslassen')) b.disabled = !darf;
    $('bild-rahmen').classList.toggle('steuert', darf);
  }

  const offen = (label) => s.kanaele[label] && s.kanaele[label].readyState === 'open';

  function sendeSteuer(n) { if (offen('steuer')) s.kanaele.steuer.send(JSON.stringify(n)); }
  function sendeEingabe(n) {
    if (s.steuern && !s.beendet && offen('eingabe')) s.kanaele.eingabe.send(JSON.stringify(n));
  }

  async function verbinde() {
    if (!s.schluessel) return;
    schliesse();
    s.beendet = false;
    $('verbinden').disabled = true;
    setzeZustand('baut auf');
    let ice = [];
    try { ice = (await api('GET', '/ice')).iceServers || []; } catch { ice = []; }
    const pc = new RTCPeerConnection({ iceServers: ice });
    s.pc = pc;
    s.kandidaten = [];
    for (const label of ['steuer', 'bild', 'eingabe', 'datei']) {
      const k = pc.createDataChannel(label);
      k.binaryType = 'arraybuffer';
      s.kanaele[label] = k;
    }
    s.kanaele.steuer.onopen = () => { bedienbar(true); };
    s.kanaele.steuer.onmessage = (e) => steuerNachricht(e.data);
    s.kanaele.bild.onmessage = (e) => bildNachricht(e.data);
    s.kanaele.eingabe.onopen = steuerAnzeige;
    s.kanaele.datei.onmessage = (e) => dateiRahmen(e.data);
    s.kanaele.datei.bufferedAmountLowThreshold = PUFFER_TIEF;
    for (const k of Object.values(s.kanaele)) k.onclose = () => { if (pc === s.pc) steuerAnzeige(); };

    pc.onicecandidate = (e) => {
      if (pc !== s.pc) return;
      if (e.candidate) signal('ice', e.candidate.toJSON()).catch(() => {});
    };
    pc.onconnectionstatechange = async () => {
      if (pc !== s.pc) return;
      const z = pc.connectionState;
      const namen = { new: 'neu', connecting: 'baut auf', connected: 'verbunden', disconnected: 'unterbrochen',
        failed: 'gescheitert', closed: 'geschlossen' };
      setzeZustand(namen[z] || z);
      // a failed connection can be offered again
      if (z === 'failed' && !s.beendet) $('verbinden').disabled = false;
      if (z === 'connected') {
        const code = await sicherheitscode(ausSdp(pc.localDescription && pc.localDescription.sdp),
          ausSdp(pc.remoteDescription && pc.remoteDescription.sdp));
        $('code').textContent = code || '–';
      }
    };

    const angebot = await pc.createOffer();
    await pc.setLocalDescription(angebot);
    horche();
    await signal('offer', { type: pc.localDescription.type, sdp: pc.localDescription.sdp });
  }

  const signal = (art, daten) => api('POST', '/einladungen/' + encodeURIComponent(s.schluessel) + '/signal', { art, daten });

  // The customer's mailbox messages: answer and candidates; an end state of the invitation ends here too.
  async function horche() {
    if (s.poll) s.poll.abort();
    const ab = new AbortController();
    s.poll = ab;
    let warte = 500;
    while (!ab.signal.aborted) {
      let r;
      try {
        r = await api('GET', '/einladungen/' + encodeURIComponent(s.schluessel) + '/signal?nach=' + s.nach, undefined, ab.signal);
      } catch {
        if (ab.signal.aborted) return;
        await new Promise((f) => setTimeout(f, warte));
        warte = Math.min(warte * 2, 8000);
        continue;
      }
      // a poll cut short by the end of the connection brings no reply
      if (ab.signal.aborted) return;
      if (!r) continue;
      warte = 500;
      for (const n of r.nachrichten || []) {
        s.nach = Math.max(s.nach, n.seq);
        await kundenSignal(n.art, n.daten);
      }
      if (ENDZUSTAENDE.includes(r.zustand)) {
        $('dienst-zustand').textContent = 'Die Sitzung ist beim Dienst beendet (' + r.zustand + ').';
        vonDortBeendet('Die Sitzung ist beendet.');
        return;
      }
    }
  }

  async function kundenSignal(art, daten) {
    const pc = s.pc;
    if (!pc) return;
    try {
      if (art === 'answer') {
        await pc.setRemoteDescription(daten);
        for (const c of s.kandidaten.splice(0)) await pc.addIceCandidate(c).catch(() => {});
      } else if (art === 'ice' && daten && daten.candidate) {
        if (pc.remoteDescription) await pc.addIceCandidate(daten).catch(() => {});
        else s.kandidaten.push(daten);
      }
    } catch (f) {
      hinweis('Die Antwort des Kunden ließ sich nicht verwenden: ' + f.message);
    }
  }

  function schliesse() {
    if (s.poll) { s.poll.abort(); s.poll = null; }
    if (s.pc) { try { s.pc.close(); } catch { /* already closed */ } }
    s.pc = null;
    s.kanaele = {};
    s.steuern = false;
    dateiVerbindungWeg();
    bedienbar(false);
  }

  function vonDortBeendet(text) {
    if (s.beendet) return;
    s.beendet = true;
    schliesse();
    setzeZustand('beendet');
    hinweis(text);
    $('verbinden').disabled = true;
  }

  $('verbinden').addEventListener('click', () => {
    verbinde().catch((f) => { setzeZustand('Fehler'); hinweis('Verbinden ging nicht: ' + f.message); $('verbinden').disabled = false; });
  });

  $('beenden').addEventListener('click', async () => {
    if (s.beendet) return;
    const grund = 'vom Techniker beendet';
    s.beendet = true;
    $('beenden').disabled = true;
    const k = s.kanaele.steuer;
    // The customer closes the connection on the end message; closing it here first could lose the message.
    const zu = new Promise((f) => {
      if (!k || k.readyState !== 'open') { f(); return; }
      k.addEventListener('close', f, { once: true });
      setTimeout(f, 3000);
    });
    sendeSteuer({ t: 'ende', grund });
    try { await api('POST', '/einladungen/' + encodeURIComponent(s.schluessel) + '/beenden', { grund }); } catch (f) {
      hinweis('Der Dienst hat das Ende nicht bestätigt: ' + f.message);
    }
    await zu;
    schliesse();
    setzeZustand('beendet');
    hinweis('Sie haben die Sitzung beendet.');
  });

  // ---------- control channel ----------

  function steuerNachricht(text) {
    let n;
    try { n = JSON.parse(text); } catch { return; }
    if (!n || typeof n !== 'object') return;
    const t = n.t;
    if (typeof t === 'string' && t.startsWith('datei-')) { dateiSteuer(n); return; }
    switch (t) {
      case 'hallo': {
        s.steuern = n.steuern === true;
        const sel = $('bildschirm');
        sel.textContent = '';
        for (const b of n.bildschirme || []) {
          const o = document.createElement('option');
          o.value = b.id ?? b.ID ?? '';
          o.textContent = (b.name ?? b.Name ?? o.value) + ' (' + (b.breite ?? b.Breite) + '×' + (b.hoehe ?? b.Hoehe) + ')';
          sel.append(o);
        }
        sel.value = n.bildschirm || '';
        $('bild-info').textContent = [n.rechner, n.system, n.version && 'Programm ' + n.version].filter(Boolean).join(' · ');
        hinweis('Verbunden mit ' + (n.rechner || 'dem Kunden') + (s.steuern ? '; Steuerung erlaubt.' : '; nur Zusehen.'));
        steuerAnzeige();
        break;
      }
      case 'steuerung':
        s.steuern = n.erlaubt === true;
        hinweis(s.steuern ? 'Der Kunde erlaubt die Steuerung.' : 'Der Kunde hat die Steuerung zurückgenommen.');
        steuerAnzeige();
        break;
      case 'chat': zeile('Kunde', String(n.text ?? '')); break;
      case 'hinweis': hinweis(String(n.text ?? '')); break;
      case 'zwischenablage':
        $('ablage-empfangen').value = String(n.text ?? '');
        hinweis('Der Kunde hat seine Zwischenablage geschickt.');
        break;
      case 'zeiger': zeigeZeiger(n.x, n.y); break;
      case 'hardware': zeigeHardware(n.bericht); hinweis('Der Hardwarebericht ist da.'); break;
      case 'hardware-fehler': hinweis(String(n.text ?? 'Kein Hardwarebericht.')); $('hardware').textContent = String(n.text ?? ''); break;
      case 'ende': vonDortBeendet('Der Kunde hat die Sitzung beendet (' + (n.grund || 'ohne Grund') + ').'); break;
      default: break;
    }
  }

  $('chat-form').addEventListener('submit', (ev) => {
    ev.preventDefault();
    const text = $('chat-text').value.trim();
    if (!text) return;
    sendeSteuer({ t: 'chat', text });
    zeile('Ich', text);
    $('chat-text').value = '';
  });

  $('ablage-senden').addEventListener('click', () => {
    const text = $('ablage-text').value;
    if (!text) return;
    if (!s.steuern) { hinweis('Text für die Zwischenablage nimmt der Kunde nur an, während er die Steuerung erlaubt.'); return; }
    sendeSteuer({ t: 'zwischenablage', text });
    hinweis('Text an die Zwischenablage des Kunden geschickt.');
  });

  $('ablage-kopieren').addEventListener('click', async () => {
    const feld = $('ablage-empfangen');
    feld.select();
    try { await navigator.clipboard.writeText(feld.value); } catch { document.execCommand('copy'); }
  });

  $('hardware-anfordern').addEventListener('click', () => {
    sendeSteuer({ t: 'hardware-start' });
    $('hardware').textContent = 'Angefragt; der Kunde muss zustimmen …';
  });

  $('bildschirm').addEventListener('change', () => sendeSteuer({ t: 'bildschirm', id: $('bildschirm').value }));
  $('qualitaet').addEventListener('change', () => sendeSteuer({ t: 'qualitaet', stufe: $('qualitaet').value }));
  $('vollbild').addEventListener('click', () => sendeSteuer({ t: 'vollbild' }));
  $('grossansicht').addEventListener('click', () => {
    if (document.fullscreenElement) document.exitFullscreen(); else $('bild-rahmen').requestFullscreen().catch(() => {});
  });

  // ---------- picture ----------

  const leinwand = $('bild');
  const zeichner = leinwand.getContext('2d');

  function bildNachricht(daten) {
    if (!(daten instanceof ArrayBuffer) || daten.byteLength < 5) return;
    const v = new DataView(daten);
    const art = v.getUint8(0);
    if (art === 1 && daten.byteLength >= 9) {
      const b = v.getUint16(5, true), h = v.getUint16(7, true);
      s.kette = s.kette.then(() => {
        if (leinwand.width !== b || leinwand.height !== h) { leinwand.width = b; leinwand.height = h; }
        s.bildGroesse = [b, h];
      });
    } else if (art === 2 && daten.byteLength > 9) {
      const x = v.getUint16(1, true), y = v.getUint16(3, true);
      const bild = createImageBitmap(new Blob([new Uint8Array(daten, 9)], { type: 'image/jpeg' }));
      s.kette = s.kette.then(async () => {
        try {
          const bmp = await bild;
          zeichner.drawImage(bmp, x, y);
          bmp.close();
        } catch { /* a tile that does not decode leaves the old one */ }
      });
    } else if (art === 3) {
      const nr = v.getUint32(1, true);
      s.kette = s.kette.then(() => {
        s.frames += 1;
        leinwand.dataset.frames = String(s.frames);
        leinwand.dataset.nr = String(nr);
      });
    }
  }

  function zeigeZeiger(x, y) {
    const z = $('zeiger');
    if (typeof x !== 'number' || typeof y !== 'number' || x < 0 || x > 1 || y < 0 || y > 1) { z.hidden = true; return; }
    z.style.left = (x * 100) + '%';
    z.style.top = (y * 100) + '%';
    z.hidden = false;
  }

  // ---------- input ----------

  function lage(ev) {
    const r = leinwand.getBoundingClientRect();
    const x = Math.min(1, Math.max(0, (ev.clientX - r.left) / r.width));
    const y = Math.min(1, Math.max(0, (ev.clientY - r.top) / r.height));
    return { x, y };
  }

  let letzteBewegung = 0;
  leinwand.addEventListener('mousemove', (ev) => {
    const jetzt = performance.now();
    if (jetzt - letzteBewegung < 15) return;
    letzteBewegung = jetzt;
    sendeEingabe({ t: 'bewegen', ...lage(ev) });
  });
  leinwand.addEventListener('mousedown', (ev) => {
    leinwand.focus();
    ev.preventDefault();
    if (ev.button > 2) return;
    sendeEingabe({ t: 'maus', knopf: ev.button, unten: true, ...lage(ev) });
  });
  leinwand.addEventListener('mouseup', (ev) => {
    ev.preventDefault();
    if (ev.button > 2) return;
    sendeEingabe({ t: 'maus', knopf: ev.button, unten: false, ...lage(ev) });
  });
  leinwand.addEventListener('contextmenu', (ev) => ev.preventDefault());
  leinwand.addEventListener('wheel', (ev) => {
    ev.preventDefault();
    // lines and pages into pixels, the unit the customer's side scales
    const f = ev.deltaMode === 1 ? 40 : ev.deltaMode === 2 ? 800 : 1;
    sendeEingabe({ t: 'rad', dx: ev.deltaX * f, dy: ev.deltaY * f });
  }, { passive: false });
  const gedrueckt = new Set();
  leinwand.addEventListener('keydown', (ev) => {
    if (!s.steuern) return;
    // Ctrl+V pastes as typed text (the paste event below); the keys themselves stay here
    if ((ev.ctrlKey || ev.metaKey) && ev.code === 'KeyV') return;
    ev.preventDefault();
    if (!ev.code) return;
    gedrueckt.add(ev.code);
    sendeEingabe({ t: 'taste', code: ev.code, unten: true });
  });
  leinwand.addEventListener('keyup', (ev) => {
    if (!s.steuern || !ev.code) return;
    ev.preventDefault();
    if (!gedrueckt.delete(ev.code) && (ev.code === 'KeyV')) return;
    sendeEingabe({ t: 'taste', code: ev.code, unten: false });
  });
  leinwand.addEventListener('blur', () => {
    if (gedrueckt.size) { gedrueckt.clear(); sendeEingabe({ t: 'loslassen' }); }
  });
  leinwand.addEventListener('paste', (ev) => {
    const text = ev.clipboardData && ev.clipboardData.getData('text/plain');
    ev.preventDefault();
    if (text) sendeEingabe({ t: 'text', text });
  });
  for (const b of document.querySelectorAll('.kombi')) {
    b.addEventListener('click', () => sendeEingabe({ t: 'kombination', name: b.dataset.name }));
  }
  $('loslassen').addEventListener('click', () => { gedrueckt.clear(); sendeEingabe({ t: 'loslassen' }); });

  // ---------- files ----------

  function dateiEintrag(titel) {
    const li = document.createElement('li');
    const kopf = document.createElement('div');
    kopf.textContent = titel;
    const balken = document.createElement('progress');
    balken.max = 1; balken.value = 0;
    const stand = document.createElement('div');
    stand.className = 'klein stand';
    const knoepfe = document.createElement('div');
    li.append(kopf, balken, stand, knoepfe);
    $('dateien').prepend(li);
    return { li, balken, stand, knoepfe };
  }

  function knopf(eintrag, text, wenn) {
    const b = document.createElement('button');
    b.textContent = text;
    b.addEventListener('click', wenn);
    eintrag.knoepfe.append(b);
    return b;
  }

  function rahmen(id, daten) {
    const m = new Uint8Array(5 + daten.byteLength);
    m[0] = 0x11;
    new DataView(m.buffer).setUint32(1, id, false);
    m.set(new Uint8Array(daten), 5);
    return m;
  }

  function endeAus(text, klasse) {
    const u = s.aus;
    if (!u) return;
    s.aus = null;
    u.e.stand.textContent = text;
    u.e.stand.className = 'klein stand ' + (klasse || '');
    u.e.knoepfe.textContent = '';
    if (u.weiter) u.weiter();
  }

  function endeEin(text, klasse) {
    const u = s.ein;
    if (!u) return;
    s.ein = null;
    clearTimeout(u.frist);
    u.e.stand.textContent = text;
    u.e.stand.className = 'klein stand ' + (klasse || '');
    u.e.knoepfe.textContent = '';
  }

  $('datei-senden').addEventListener('click', async () => {
    const f = $('datei-wahl').files[0];
    if (!f) { hinweis('Bitte zuerst eine Datei wählen.'); return; }
    if (s.aus || s.ein) { hinweis('Es läuft schon eine Übertragung.'); return; }
    const id = s.naechsteId;
    s.naechsteId += 2;
    const e = dateiEintrag('An den Kunden: ' + f.name + ' (' + groesseText(f.size) + ')');
    const u = { id, name: f.name, groesse: f.size, e, gesendet: 0, abgebrochen: false, weiter: null };
    s.aus = u;
    e.li.dataset.id = String(id);
    e.stand.textContent = 'Wartet auf den Kunden …';
    knopf(e, 'Abbrechen', () => { sendeSteuer({ t: 'datei-abbruch', id }); u.abgebrochen = true; endeAus('Abgebrochen.', 'fehler'); });
    sendeSteuer({ t: 'datei-angebot', id, name: f.name, groesse: f.size, richtung: 'zum-kunden' });
    u.datei = f;
  });

  $('datei-wahl').addEventListener('change', () => {
    const f = $('datei-wahl').files[0];
    $('datei-name').textContent = f ? f.name + ' (' + groesseText(f.size) + ')' : 'keine Datei gewählt';
  });

  // The customer accepted: frames with flow control, then the digest.
  async function sendeDaten(u) {
    const k = s.kanaele.datei;
    const daten = await u.datei.arrayBuffer();
    const sha = sha256(daten);
    u.e.stand.textContent = 'Wird gesendet …';
    for (let pos = 0; pos < daten.byteLength; pos += RAHMEN_DATEN) {
      if (s.aus !== u) return;
      if (!k || k.readyState !== 'open') { sendeSteuer({ t: 'datei-abbruch', id: u.id }); endeAus('Der Dateikanal ist zu.', 'fehler'); return; }
      while (k.bufferedAmount > PUFFER_HOCH && k.readyState === 'open' && s.aus === u) {
        await new Promise((f) => { k.addEventListener('bufferedamountlow', f, { once: true }); u.weiter = f; });
      }
      if (s.aus !== u) return;
      if (k.readyState !== 'open') continue;
      const stueck = daten.slice(pos, Math.min(pos + RAHMEN_DATEN, daten.byteLength));
      k.send(rahmen(u.id, stueck));
      u.gesendet = pos + stueck.byteLength;
      u.e.balken.value = u.gesendet / Math.max(1, u.groesse);
    }
    u.e.balken.value = 1;
    sendeSteuer({ t: 'datei-ende', id: u.id, sha256: await sha });
    u.sha = await sha;
    u.e.stand.textContent = 'Gesendet; wartet auf die Bestätigung …';
  }

  function dateiSteuer(n) {
    const id = n.id;
    switch (n.t) {
      case 'datei-antwort': {
        const u = s.aus;
        if (!u || u.id !== id) return;
        if (n.ok === true) sendeDaten(u).catch((f) => { sendeSteuer({ t: 'datei-abbruch', id }); endeAus('Senden ging nicht: ' + f.message, 'fehler'); });
        else endeAus('Abgelehnt: ' + (n.grund || 'ohne Grund'), 'fehler');
        break;
      }
      case 'datei-fertig': {
        const u = s.aus;
        if (!u || u.id !== id) return;
        if (n.ok === true) {
          u.e.li.dataset.sha256 = u.sha || '';
          endeAus('Beim Kunden gespeichert als „' + (n.name || u.name) + '“.', 'ok');
        } else endeAus('Nicht gespeichert: ' + (n.grund || 'ohne Grund'), 'fehler');
        break;
      }
      case 'datei-abbruch':
        if (s.aus && s.aus.id === id) endeAus('Der Kunde hat abgebrochen.', 'fehler');
        if (s.ein && s.ein.id === id) endeEin('Der Kunde hat abgebrochen.', 'fehler');
        break;
      case 'datei-angebot': {
        if (n.richtung !== 'zum-techniker') return;
        if (s.ein || s.aus) { sendeSteuer({ t: 'datei-antwort', id, ok: false, grund: 'Es läuft schon eine Übertragung.' }); return; }
        const groesse = Number(n.groesse) || 0;
        const name = String(n.name || 'datei');
        const e = dateiEintrag('Vom Kunden: ' + name + ' (' + groesseText(groesse) + ')');
        e.li.dataset.id = String(id);
        const u = { id, name, groesse, e, teile: [], empfangen: 0, angenommen: false, sha: null, frist: null };
        s.ein = u;
        e.stand.textContent = 'Der Kunde bietet eine Datei an.';
        knopf(e, 'Annehmen', () => {
          if (s.ein !== u) return;
          u.angenommen = true;
          e.knoepfe.textContent = '';
          knopf(e, 'Abbrechen', () => { sendeSteuer({ t: 'datei-abbruch', id }); endeEin('Abgebrochen.', 'fehler'); });
          e.stand.textContent = 'Wird empfangen …';
          sendeSteuer({ t: 'datei-antwort', id, ok: true });
          if (groesse === 0 && u.sha !== null) pruefeEin(u);
        });
        knopf(e, 'Ablehnen', () => {
          if (s.ein !== u) return;
          sendeSteuer({ t: 'datei-antwort', id, ok: false, grund: 'Der Techniker hat die Datei abgelehnt.' });
          endeEin('Abgelehnt.', 'fehler');
        });
        break;
      }
      case 'datei-ende': {
        const u = s.ein;
        if (!u || u.id !== id || !u.angenommen || u.sha !== null) return;
        u.sha = String(n.sha256 || '').toLowerCase();
        // frames travel on their own channel and may still be on the way
        if (u.empfangen >= u.groesse) pruefeEin(u);
        else u.frist = setTimeout(() => {
          if (s.ein !== u) return;
          sendeSteuer({ t: 'datei-fertig', id, ok: false, grund: 'Die Datei kam nicht vollständig an.' });
          endeEin('Die Datei kam nicht vollständig an.', 'fehler');
        }, 30000);
        break;
      }
      default: break;
    }
  }

  function dateiRahmen(daten) {
    if (!(daten instanceof ArrayBuffer) || daten.byteLength < 5) return;
    const v = new DataView(daten);
    if (v.getUint8(0) !== 0x11 || daten.byteLength - 5 > RAHMEN_DATEN) return;
    const u = s.ein;
    if (!u || !u.angenommen || v.getUint32(1, false) !== u.id) return;
    u.empfangen += daten.byteLength - 5;
    if (u.empfangen > u.groesse) {
      sendeSteuer({ t: 'datei-fertig', id: u.id, ok: false, grund: 'Es kamen mehr Daten als angesagt.' });
      endeEin('Es kamen mehr Daten als angesagt.', 'fehler');
      return;
    }
    u.teile.push(daten.slice(5));
    u.e.balken.value = u.empfangen / Math.max(1, u.groesse);
    if (u.sha !== null && u.empfangen >= u.groesse) { clearTimeout(u.frist); pruefeEin(u); }
  }

  async function pruefeEin(u) {
    const blob = new Blob(u.teile, { type: 'application/octet-stream' });
    const sha = await sha256(await blob.arrayBuffer());
    if (s.ein !== u) return;
    if (sha !== u.sha) {
      sendeSteuer({ t: 'datei-fertig', id: u.id, ok: false, grund: 'Die Prüfsumme stimmt nicht.' });
      endeEin('Die Prüfsumme stimmt nicht; die Datei wurde verworfen.', 'fehler');
      return;
    }
    sendeSteuer({ t: 'datei-fertig', id: u.id, ok: true });
    u.e.balken.value = 1;
    u.e.li.dataset.sha256 = sha;
    const a = document.createElement('a');
    a.href = URL.createObjectURL(blob);
    a.download = u.name;
    a.textContent = 'Speichern: ' + u.name;
    a.className = 'speichern';
    const e = u.e;
    endeEin('Empfangen, Prüfsumme stimmt (SHA-256 ' + sha.slice(0, 16) + '…).', 'ok');
    e.knoepfe.append(a);
  }

  function dateiVerbindungWeg() {
    if (s.aus) endeAus('Unterbrochen: die Verbindung ist weg.', 'fehler');
    if (s.ein) endeEin('Unterbrochen: die Verbindung ist weg.', 'fehler');
  }

  // ---------- hardware report ----------

  const HW_NAMEN = {
    erstellt: 'Erstellt', system: 'System', name: 'Name', hersteller: 'Hersteller', modell: 'Modell',
    modellname: 'Modellname', seriennummer: 'Seriennummer', prozessor: 'Prozessor', kerne: 'Kerne',
    aktivierungssperre: 'Aktivierungssperre', speicher: 'Arbeitsspeicher', gesamtBytes: 'Gesamt', module: 'Module',
    groesseBytes: 'Größe', typ: 'Typ', geschwindigkeit: 'Geschwindigkeit', datentraeger: 'Datenträger', art: 'Art',
    smart: 'SMART', betriebsstunden: 'Betriebsstunden', abnutzungProzent: 'Abnutzung (%)',
    neuZugewiesen: 'Neu zugewiesene Sektoren', temperaturC: 'Temperatur (°C)', reserveProzent: 'Reserve (%)',
    akku: 'Akku', temperaturen: 'Temperaturen', hinweise: 'Hinweise', einschaltungen: 'Einschaltungen',
    gelesenBytes: 'Gelesen', geschriebenBytes: 'Geschrieben', kritischeWarnung: 'Kritische Warnung',
    medienfehler: 'Medienfehler', reserveSchwelleProzent: 'Reserveschwelle (%)',
    unsichereAbschaltungen: 'Unsichere Abschaltungen', kapazitaetProzent: 'Kapazität (%)', zyklen: 'Ladezyklen',
  };
  const hwName = (k) => HW_NAMEN[k] || k;
  function hwWert(k, v) {
    if (v === null || v === undefined) return 'unbekannt';
    if (typeof v === 'boolean') return v ? 'ja' : 'nein';
    if (typeof v === 'number' && /Bytes$/.test(k)) return groesseText(v);
    return String(v);
  }

  function hwTabelle(obj) {
    const t = document.createElement('table');
    for (const [k, v] of Object.entries(obj)) {
      const tr = t.insertRow();
      const th = document.createElement('th');
      th.textContent = hwName(k);
      tr.append(th);
      const td = tr.insertCell();
      if (v && typeof v === 'object') td.append(hwKnoten(k, v)); else td.textContent = hwWert(k, v);
    }
    return t;
  }

  // A list of records: one small table per record, headed by its name, so that wide records stay readable.
  function hwListe(k, liste) {
    if (!liste.length) { const p = document.createElement('span'); p.textContent = 'keine'; return p; }
    const ul = document.createElement('ul');
    for (const x of liste) {
      const li = document.createElement('li');
      if (x && typeof x === 'object') {
        if (x.name) { const b = document.createElement('b'); b.textContent = String(x.name); li.append(b); }
        li.append(hwKnoten(k, x));
      } else li.textContent = hwWert(k, x);
      ul.append(li);
    }
    return ul;
  }

  const hwKnoten = (k, v) => (Array.isArray(v) ? hwListe(k, v) : hwTabelle(v));

  function zeigeHardware(bericht) {
    const z = $('hardware');
    z.textContent = '';
    if (!bericht || typeof bericht !== 'object') { z.textContent = 'Der Bericht ist leer.'; return; }
    // the computer first, the notes last; keys this console does not know follow in their own order
    const folge = ['system', 'speicher', 'datentraeger', 'akku', 'temperaturen', 'hinweise', 'erstellt'];
    const schluessel = [...folge.filter((k) => k in bericht), ...Object.keys(bericht).filter((k) => !folge.includes(k))];
    for (const k of schluessel) {
      const v = bericht[k];
      const h = document.createElement('h4');
      h.textContent = hwName(k);
      z.append(h);
      if (v && typeof v === 'object') z.append(hwKnoten(k, v));
      else {
        const p = document.createElement('div');
        // the report leaves the battery empty when the computer has none
        p.textContent = k === 'akku' && v === null ? 'kein Akku' : hwWert(k, v);
        z.append(p);
      }
    }
  }

  // ---------- start ----------

  bedienbar(false);
  const q = new URLSearchParams(location.search);
  if (q.get('schluessel')) {
    uebernimm(q.get('schluessel')).then(() => { if (q.get('verbinden') === '1') $('verbinden').click(); })
      .catch((f) => { $('dienst-zustand').textContent = 'Diese Einladung gibt es nicht: ' + f.message; });
  }
})();
