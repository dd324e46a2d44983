// Checks of the page as the customer meets it, whatever the state: accessibility (axe-core, in the page
// through playwright, never in the product page) and layout (nothing cut off, nothing on top of another).
import fs from 'node:fs';
import { createRequire } from 'node:module';

const AXE = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
// WCAG 2.1 A and AA, and axe's best practice. No finding is accepted: each was fixed in the page.
const REGELN = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'];

// Relative luminance and contrast ratio after WCAG 2.1.
function leuchte([r, g, b]) {
  const lin = (c) => { c /= 255; return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}
function kontrast(a, b) {
  const [x, y] = [leuchte(a), leuchte(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
}
const farben = (css) => [...css.matchAll(/rgba?\(([^)]+)\)/g)].map((m) => m[1].split(/[ ,/]+/).slice(0, 3).map(Number));

// axe-core over the page as it stands: every finding, and every check that axe leaves open. The one open
// check that is answered here is the contrast of text on a colour gradient (the main buttons, the avatar),
// which axe cannot measure: it is measured here against each colour of the gradient.
export async function pruefeZugang(seite) {
  if (!(await seite.evaluate(() => 'axe' in window))) await seite.addScriptTag({ content: AXE });
  const r = await seite.evaluate((tags) => window.axe.run(document, {
    runOnly: { type: 'tag', values: tags }, resultTypes: ['violations', 'incomplete'],
  }), REGELN);
  const funde = [];
  for (const v of r.violations) {
    for (const n of v.nodes) funde.push(`${v.id} (${v.impact}) ${n.target.join(' ')}: ${n.failureSummary}`);
  }
  for (const v of r.incomplete) {
    for (const n of v.nodes) {
      const stil = await seite.locator(n.target[0]).evaluate((e) => {
        const s = getComputedStyle(e);
        return { text: s.color, grund: s.backgroundImage };
      });
      if (v.id !== 'color-contrast' || !stil.grund.includes('gradient')) {
        funde.push(`${v.id} offen ${n.target.join(' ')}: ${n.any.concat(n.all, n.none).map((c) => c.message).join('; ')}`);
        continue;
      }
      const [text] = farben(stil.text);
      const minimum = Math.min(...farben(stil.grund).map((g) => kontrast(text, g)));
      if (!(minimum >= 4.5)) funde.push(`color-contrast ${n.target.join(' ')}: ${minimum.toFixed(2)} auf dem Verlauf ${stil.grund}`);
    }
  }
  return funde;
}

// Text or a control that the customer cannot see whole: beyond the window's width, cut by a box that hides
// its overflow, below the window where nothing scrolls to it (a box or a page that scrolls is fine
// vertically), or lying over another one. With a question open only the question counts: it covers the
// rest on purpose.
export async function pruefeLage(seite) {
  return seite.evaluate(() => {
    const breite = document.documentElement.clientWidth;
    const versteckt = (o) => o === 'hidden' || o === 'clip';
    // the window scrolls by the root's overflow, or the body's when the root leaves it visible
    const wurzelStil = getComputedStyle(document.documentElement);
    const fensterRollt = !versteckt(wurzelStil.overflowY === 'visible' ? getComputedStyle(document.body).overflowY : wurzelStil.overflowY);
    const dialoge = document.querySelectorAll('[role=dialog]');
    const wurzel = dialoge.length ? dialoge[dialoge.length - 1] : document.getElementById('app');
    const name = (e) => e.id ? '#' + e.id : e.tagName.toLowerCase() + (e.className && typeof e.className === 'string' ? '.' + e.className.trim().split(/\s+/).join('.') : '');
    const teile = [];
    const gaenger = document.createTreeWalker(wurzel, NodeFilter.SHOW_TEXT);
    while (gaenger.nextNode()) {
      const t = gaenger.currentNode;
      if (!t.nodeValue.trim() || t.parentElement.closest('.unsichtbar')) continue;
      const r = document.createRange();
      r.selectNodeContents(t);
      for (const k of r.getClientRects()) if (k.width > 0 && k.height > 0) teile.push({ el: t.parentElement, k, was: '„' + t.nodeValue.trim().slice(0, 30) + '“' });
    }
    for (const el of wurzel.querySelectorAll('button, input, [role=switch], [role=radio], svg')) {
      const k = el.getBoundingClientRect();
      if (k.width > 0 && k.height > 0) teile.push({ el, k, was: name(el) });
    }
    const fehler = [];
    for (const t of teile) {
      let sicht = { l: t.k.left, r: t.k.right, o: t.k.top, u: t.k.bottom };
      if (t.k.left < -1 || t.k.right > breite + 1) fehler.push(`${t.was} ragt über den Fensterrand (${Math.round(t.k.left)}–${Math.round(t.k.right)} von ${breite})`);
      let rollt = fensterRollt;
      for (let p = t.el.tagName === 'svg' || t.el.tagName === 'BUTTON' || t.el.tagName === 'INPUT' ? t.el.parentElement : t.el;
        p && p !== document.body; p = p.parentElement) {
        const s = getComputedStyle(p);
        if (s.overflowX !== 'visible' || s.overflowY !== 'visible') {
          const b = p.getBoundingClientRect();
          const innen = { l: b.left + p.clientLeft, r: b.left + p.clientLeft + p.clientWidth, o: b.top + p.clientTop, u: b.top + p.clientTop + p.clientHeight };
          if (t.k.left < innen.l - 1 || t.k.right > innen.r + 1) fehler.push(`${t.was} wird in ${name(p)} seitlich abgeschnitten`);
          if (versteckt(s.overflowY) && (t.k.top < innen.o - 1 || t.k.bottom > innen.u + 1)) fehler.push(`${t.was} wird in ${name(p)} oben oder unten abgeschnitten`);
          sicht = { l: Math.max(sicht.l, innen.l), r: Math.min(sicht.r, innen.r), o: Math.max(sicht.o, innen.o), u: Math.min(sicht.u, innen.u) };
        }
        // a fixed box does not move with the page: only its own scrolling reaches what is below the window
        if (s.position === 'fixed') { rollt = s.overflowY === 'auto' || s.overflowY === 'scroll'; break; }
      }
      if (!rollt && t.k.bottom > innerHeight + 1) fehler.push(`${t.was} liegt unter dem Fensterrand, wohin nichts rollt`);
      t.sicht = sicht;
    }
    // line boxes of neighbouring texts may touch by a pixel or two
    const spiel = 3;
    const sichtbar = teile.filter((t) => t.sicht.r - t.sicht.l > spiel && t.sicht.u - t.sicht.o > spiel);
    for (let i = 0; i < sichtbar.length; i++) {
      for (let j = i + 1; j < sichtbar.length; j++) {
        const a = sichtbar[i], b = sichtbar[j];
        if (a.el === b.el || a.el.contains(b.el) || b.el.contains(a.el)) continue;
        const w = Math.min(a.sicht.r, b.sicht.r) - Math.max(a.sicht.l, b.sicht.l);
        const h = Math.min(a.sicht.u, b.sicht.u) - Math.max(a.sicht.o, b.sicht.o);
        if (w > spiel && h > spiel) fehler.push(`${a.was} liegt über ${b.was}`);
      }
    }
    return [...new Set(fehler)];
  });
}
