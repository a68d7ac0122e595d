/*
 * Builds complete HTML pages as strings: the confirmation of a new device, a short message, the
 * chat, the phone simulator and an index. Each page function composes its body and hands it to
 * pagina(), which adds the document frame and the shared style. Values that come from the caller
 * pass through html() on their way into the markup, and pagina() escapes the title but not the
 * body. Nothing is stored here; the chat and phone pages do their live work in their own scripts,
 * against the /control/ paths of the service.
 */
#include "Pagini.h"

namespace Pagini {
namespace {

// Put into a style element by pagina() as it stands, unescaped. The classes "mesaj" and "tu" are
// set by the scripts of the chat and phone pages, so renaming one here means renaming it there
// too.
const char* const stil = R"(
body { font: 15px/1.45 system-ui, sans-serif; margin: 0; background: #f5f4f0; color: #1d1d1b; }
main { max-width: 760px; margin: 32px auto; padding: 24px 28px; background: #fff; border-radius: 12px;
       box-shadow: 0 1px 4px rgba(0,0,0,.08); }
h1 { font-size: 21px; margin: 0 0 14px; }
h2 { font-size: 16px; margin: 22px 0 8px; }
button { font: inherit; padding: 8px 18px; border: 0; border-radius: 8px; background: #1f5c4a; color: #fff;
         cursor: pointer; }
input, textarea { font: inherit; padding: 6px 8px; border: 1px solid #c9c6bd; border-radius: 6px;
                  box-sizing: border-box; width: 100%; }
textarea { font-family: ui-monospace, monospace; font-size: 13px; }
pre { background: #f5f4f0; padding: 8px; border-radius: 6px; overflow: auto; font-size: 12px; }
.nota { color: #6b6a64; font-size: 13px; }
.mesaj { padding: 8px 12px; margin: 6px 0; border-radius: 8px; background: #eef3f1; white-space: pre-wrap; }
.mesaj.tu { background: #e7ecf7; }
img { max-width: 100%; border: 1px solid #ddd; border-radius: 6px; }
)";

// `titlu` is plain text and gets escaped here; `corp` is finished markup and goes in untouched, so
// whoever builds it must have escaped the values inside. Passing an already escaped title would
// show its entities to the reader.
QString pagina(const QString& titlu, const QString& corp) {
    // The three values go in through one arg() call, which does not look for markers inside the
    // inserted text. With chained calls, a "%3" in a title or a device name would be taken for a
    // place to fill.
    return QStringLiteral("<!doctype html>\n<html lang=\"ro\"><head><meta charset=\"utf-8\">"
                          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                          "<title>%1</title><style>%2</style></head>\n<body>\n%3\n</body></html>\n")
        .arg(html(titlu), QString::fromUtf8(stil), corp);
}

} // namespace

// Makes text fit for element content and for attributes in either kind of quote. Apply it once per
// value: a second pass would turn "&amp;" into "&amp;amp;".
QString html(const QString& text) {
    // toHtmlEscaped() handles <, >, & and the double quote but leaves the apostrophe. That one is
    // replaced afterwards, because escaping its entity would turn the "&" of "&#39;" into "&amp;".
    return text.toHtmlEscaped().replace(QLatin1Char('\''), QLatin1String("&#39;"));
}

// Asks the user to let a computer into the account. The four values travel in hidden fields, so
// the form's POST to /dispozitiv/confirma carries them all back and the page needs no memory on
// the server. Name and platform appear twice, once to be read and once to be sent. A name such as
// PC "A" is written as PC &quot;A&quot;, which the browser turns back into the original before
// sending.
QString dispozitiv(const QString& provocare, const QString& stare, const QString& nume,
                   const QString& platforma) {
    // A template for one hidden field: arg() returns a new string, so the same one serves four
    // times. The value sits between double quotes, hence the html() around each one below.
    const QString ascuns = QStringLiteral("<input type=\"hidden\" name=\"%1\" value=\"%2\">");
    return pagina(
        QStringLiteral("Conectează calculatorul · Kolvi-ai"),
        QStringLiteral("<main>\n<h1>Conectează calculatorul la contul tău</h1>\n"
                       "<p>Calculatorul <strong id=\"nume\">%1</strong> (<span id=\"platforma\">%2</span>) "
                       "cere acces la contul tău Kolvi-ai. Asistentul îi va putea trimite comenzi din "
                       "chat.</p>\n"
                       "<form method=\"post\" action=\"/dispozitiv/confirma\">%3%4%5%6\n"
                       "<button type=\"submit\" id=\"confirma\">Confirmă</button></form>\n"
                       "<p class=\"nota\">Dacă n-ai pornit tu conectarea, închide pagina.</p>\n</main>")
            .arg(html(nume), html(platforma), ascuns.arg(QStringLiteral("provocare"), html(provocare)),
                 ascuns.arg(QStringLiteral("stare"), html(stare)),
                 ascuns.arg(QStringLiteral("nume"), html(nume)),
                 ascuns.arg(QStringLiteral("platforma"), html(platforma))));
}

// Takes both strings as plain text. The title is used twice, and each use is escaped on its own:
// in the heading here, in the title element by pagina().
QString mesaj(const QString& titlu, const QString& text) {
    return pagina(
        titlu,
        QStringLiteral("<main>\n<h1>%1</h1>\n<p id=\"mesaj\">%2</p>\n</main>").arg(html(titlu), html(text)));
}

// A `conversatie` of zero or less stands for a new conversation. With 12 the heading reads
// "conversația 12" and data-conv is "12"; with 0 it reads "conversație nouă" and data-conv is "0".
QString asistent(const QString& mod, int conversatie) {
    const QString conv = conversatie > 0 ? QStringLiteral("conversația %1").arg(conversatie)
                                         : QStringLiteral("conversație nouă");
    // The script reads window.KOLVI once, so the desktop program must provide it before the script
    // runs; otherwise the page behaves as in a plain browser. Jeton() is expected to give a
    // promise of JSON text holding either "jeton" or "eroare", the latter with an optional
    // "mesaj". kolviPrimeste() records every value it gets, even one it then declines with false.
    // Messages are set through textContent, so markup in them shows as text. Replies wait for
    // setTimeout, which lets kolviPrimeste() return before the answer appears.
    QString corp = QStringLiteral(R"(<main>
<h1>Kolvi-ai · <span id="conv">{CONV}</span></h1>
<p class="nota">mod <span id="mod">{MOD}</span> · <span id="stare">Pagina se încarcă…</span></p>
<div id="mesaje"></div>
<form id="intrebare"><textarea id="text" rows="3" placeholder="Întreabă ceva…"></textarea>
<p><button type="submit">Trimite</button></p></form>
<p><a id="ajutor" href="https://kolvi-ai.example/ajutor">Ajutor Kolvi-ai</a> · <span id="deschis"></span></p>
</main>
<script>
(function () {
  'use strict';
  var $ = function (id) { return document.getElementById(id); };
  var punte = window.KOLVI;
  window.kolviPrimite = [];

  function adauga(cine, text, fisiere) {
    var d = document.createElement('div');
    d.className = 'mesaj ' + cine;
    d.textContent = text;
    (fisiere || []).forEach(function (f) {
      if (!f || typeof f !== 'object') return;
      var p = document.createElement('p');
      p.textContent = '📎 ' + (f.nume || 'fișier') + ' (' + (f.tip || '?') + ')';
      d.appendChild(p);
      if (f.tip === 'image/jpeg' && typeof f.base64 === 'string') {
        var img = document.createElement('img');
        img.alt = f.nume || '';
        img.src = 'data:image/jpeg;base64,' + f.base64;
        d.appendChild(img);
      }
    });
    $('mesaje').appendChild(d);
  }

  function raspunde(text) {
    setTimeout(function () { adauga('kolvi', 'Kolvi-ai (local): am primit „' + text + '”.'); }, 0);
  }

  // What the desktop program hands to the page (quick question): shown, and accepted.
  window.kolviPrimeste = function (o) {
    window.kolviPrimite.push(o);
    // A copy for tests that drive the real program.
    try {
      fetch('/control/primite', { method: 'POST', headers: { 'Content-Type': 'application/json' },
                                  body: JSON.stringify(o) });
    } catch (e) { /* nothing to do */ }
    if (!o || typeof o !== 'object') return false;
    var text = typeof o.text === 'string' ? o.text : '';
    adauga('tu', text, Array.isArray(o.fisiere) ? o.fisiere : []);
    if (o.trimite === true) raspunde(text);
    return true;
  };

  if (punte && typeof punte.Jeton === 'function') {
    $('stare').textContent = 'Cer jetonul asistentului…';
    punte.Jeton().then(function (t) {
      window.kolviJeton = t;
      var j = null;
      try { j = JSON.parse(t); } catch (e) { j = null; }
      if (j && j.eroare) {
        $('stare').dataset.eroare = String(j.eroare);
        $('stare').textContent = j.mesaj || String(j.eroare);
      } else if (j && j.jeton) {
        $('stare').dataset.eroare = '';
        $('stare').textContent = 'Asistentul e conectat.';
      } else {
        $('stare').textContent = 'Răspuns neașteptat de la aplicație.';
      }
    }, function (e) {
      $('stare').textContent = 'Puntea a refuzat: ' + (e && e.message ? e.message : String(e));
    });
  } else {
    $('stare').textContent = 'Fără puntea aplicației (pagină deschisă în browser).';
  }

  // Links leave the chat: through the desktop program when it offers to open them.
  document.addEventListener('click', function (ev) {
    var a = ev.target.closest ? ev.target.closest('a[href]') : null;
    if (!a || !punte || typeof punte.Deschide !== 'function') return;
    ev.preventDefault();
    punte.Deschide(a.href).then(function (ok) {
      $('deschis').textContent = (ok ? 'Deschis în browser: ' : 'Nu s-a deschis: ') + a.href;
    });
  });

  $('intrebare').addEventListener('submit', function (ev) {
    ev.preventDefault();
    var text = $('text').value.trim();
    if (!text) return;
    $('text').value = '';
    adauga('tu', text);
    raspunde(text);
  });
})();
</script>)");
    // The markers are plain words that occur once each in the template. {CONV} goes first, and its
    // text, a fixed phrase with at most a number, cannot contain {MOD}; `mod` goes in last, so a
    // "{CONV}" inside it stays as typed.
    corp.replace(QLatin1String("{CONV}"), html(conv)).replace(QLatin1String("{MOD}"), html(mod));
    // The body tag is written by pagina(), so its attributes are added to the finished page. Only
    // that tag can match "<body>": `mod` has been escaped by then, and neither the style nor the
    // script holds this text. The number fills %1 first and cannot bring in a marker of its own.
    return pagina(QStringLiteral("Kolvi-ai"), corp)
        .replace(QLatin1String("<body>"),
                 QStringLiteral("<body data-conv=\"%1\" data-mod=\"%2\">").arg(conversatie).arg(html(mod)));
}

// Stands in for the phone: sends commands to /control/comanda and shows what the computer
// answered. An empty id becomes "t" followed by the current time in milliseconds, and arguments
// that are not JSON stop the command before it is sent. Every 1.5 seconds, and right after a
// command, the page asks for the whole state again.
QString telefon() {
    // The reply of /control/raspunsuri must hold `comenzi_in_coada` and the arrays `raspunsuri`,
    // `incarcari` and `stari`. The page is redrawn only if the reply's text differs from the last
    // one, so unchanged pictures are not rebuilt at each poll. Answers and uploads are listed
    // newest first, on a copy of the array. Uploads from /mobil/agent/ecran become images, the
    // others download links named by the percent-decoded x-nume-fisier header, or "fisier" when it
    // is absent or malformed. An answer without `mesaj` is shown as raw JSON.
    return pagina(QStringLiteral("Telefon · Kolvi-ai local"), QStringLiteral(R"(<main>
<h1>Telefon</h1>
<p class="nota">Comenzile intră în coada calculatorului conectat; el le ia la următoarea interogare.
În coadă: <span id="coada">?</span>.</p>
<form id="comanda">
<p><label>id <input id="id" placeholder="automat"></label></p>
<p><label>fel <input id="fel" list="feluri" value="porneste"></label>
<datalist id="feluri"><option value="porneste"><option value="inchide"><option value="ecran">
<option value="instaleaza"><option value="fisiere"><option value="ia_fisier"><option value="anunta"></datalist></p>
<p><label>argumente (JSON)<textarea id="argumente" rows="4">{"fel": "archicad", "an": 27}</textarea></label></p>
<p><button type="submit">Trimite comanda</button> <span id="eroare" class="nota"></span></p>
</form>
<h2>Răspunsuri</h2><div id="raspunsuri" class="nota">niciunul</div>
<h2>Capturi și fișiere</h2><div id="incarcari" class="nota">niciuna</div>
<h2>Ultima stare a calculatorului</h2><pre id="stare">niciuna</pre>
</main>
<script>
(function () {
  'use strict';
  var $ = function (id) { return document.getElementById(id); };
  var vazut = '';

  $('comanda').addEventListener('submit', function (ev) {
    ev.preventDefault();
    var argumente;
    try { argumente = JSON.parse($('argumente').value || '{}'); }
    catch (e) { $('eroare').textContent = 'Argumentele nu sunt JSON: ' + e.message; return; }
    var id = $('id').value.trim() || ('t' + Date.now());
    fetch('/control/comanda', {method: 'POST', headers: {'Content-Type': 'application/json'},
                               body: JSON.stringify({id: id, fel: $('fel').value.trim(), argumente: argumente})})
      .then(function (r) {
        $('eroare').textContent = r.ok ? 'Comanda ' + id + ' e în coadă.' : 'Refuzată (' + r.status + ').';
        $('id').value = '';
        improspateaza();
      });
  });

  function element(tag, text) { var e = document.createElement(tag); if (text) e.textContent = text; return e; }

  function numeFisier(u) {
    try { return decodeURIComponent(u.antete['x-nume-fisier'] || 'fisier'); } catch (e) { return 'fisier'; }
  }

  function arata(d) {
    $('coada').textContent = d.comenzi_in_coada;
    var r = $('raspunsuri');
    r.replaceChildren();
    d.raspunsuri.slice().reverse().forEach(function (a) {
      var rez = a && a.rezultat ? a.rezultat : {};
      var p = element('div');
      p.className = 'mesaj';
      p.appendChild(element('strong', String(a && a.id !== undefined ? a.id : '?') + ': '));
      p.appendChild(element('span', rez.mesaj !== undefined
          ? (rez.ok ? '✓ ' : '✗ ') + rez.mesaj + (rez.asteapta_raspuns ? ' (așteaptă răspuns)' : '')
          : JSON.stringify(a)));
      if (rez.mesaj === undefined) p.appendChild(element('pre', JSON.stringify(rez, null, 2)));
      r.appendChild(p);
    });
    if (!d.raspunsuri.length) r.textContent = 'niciunul';
    var u = $('incarcari');
    u.replaceChildren();
    d.incarcari.slice().reverse().forEach(function (i) {
      var p = element('div');
      p.className = 'mesaj';
      p.appendChild(element('div', 'comanda ' + (i.antete['x-comanda'] || '?') + ' · ' + i.marime + ' octeți'));
      var adresa = '/control/incarcari/' + i.nr;
      if (i.cale === '/mobil/agent/ecran') {
        var img = element('img');
        img.src = adresa;
        img.alt = 'captura ' + (i.antete['x-comanda'] || '');
        p.appendChild(img);
      } else {
        var a = element('a', numeFisier(i));
        a.href = adresa;
        a.download = numeFisier(i);
        p.appendChild(a);
      }
      u.appendChild(p);
    });
    if (!d.incarcari.length) u.textContent = 'niciuna';
    $('stare').textContent = d.stari.length ? JSON.stringify(d.stari[d.stari.length - 1], null, 2) : 'niciuna';
  }

  function improspateaza() {
    fetch('/control/raspunsuri?octeti=0', {cache: 'no-store'})
      .then(function (r) { return r.text(); })
      .then(function (t) { if (t !== vazut) { vazut = t; arata(JSON.parse(t)); } })
      .catch(function () { $('coada').textContent = 'serviciul nu răspunde'; });
  }
  setInterval(improspateaza, 1500);
  improspateaza();
})();
</script>)"));
}

// A fixed page with no values from outside, so nothing in it needs html(). Its links are relative
// to the host, which keeps them valid on whatever port the service listens.
QString index() {
    return pagina(QStringLiteral("Kolvi-ai local"),
                  QStringLiteral("<main>\n<h1>Serviciul Kolvi-ai local</h1>\n<ul>\n"
                                 "<li><a href=\"/telefon\">Telefon</a>: comenzi pentru calculator</li>\n"
                                 "<li><a href=\"/asistent?mod=desktop\">Chat</a></li>\n"
                                 "<li><a href=\"/desktop/catalog.json\">Catalogul add-on-urilor</a></li>\n"
                                 "</ul>\n</main>"));
}

} // namespace Pagini
