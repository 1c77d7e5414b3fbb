// The report page's inline stylesheet and script. The page must read well offline, so every
// font stack ends in system fonts; the palette lives in variables that the dark class swaps.
#include "reportgen/internal/html_page.h"

namespace korvo::reportgen::internal {

// Colours come from variables set in :root and overridden by html.dark, and the print block forces
// the light values for both. Language is switched only through classes: data-en elements are
// hidden unless html carries the en class, and data-ar elements are hidden when it does, so every
// bilingual pair needs both attributes. Text alignment follows html[dir=rtl] or html.en, which the
// script keeps in step. The hiddenrow class is what filt sets on unmatched rows. Below 720px,
// grids collapse to one or two columns, and printing hides the top bar and the search boxes.
const std::string_view kStyle = R"css(
:root{--page:#f9f9f7;--surf:#fcfcfb;--ink:#0b0b0b;--ink2:#52514e;--muted:#898781;--hair:#e1e0d9;--ring:rgba(11,11,11,.10);--acc:#2a78d6;--accsoft:#e8f0fb;--mutedbg:#efeeea;--good:#006300;
--f-en:"Inter","Segoe UI",system-ui,-apple-system,Roboto,"Noto Sans","DejaVu Sans",sans-serif;
--f-ar:"IBM Plex Sans Arabic","Segoe UI",system-ui,-apple-system,"Noto Sans Arabic","Noto Sans","DejaVu Sans",sans-serif;
--f-disp:"Inter Tight","Segoe UI",system-ui,-apple-system,Roboto,"Noto Sans","DejaVu Sans",sans-serif;
--f-mono:ui-monospace,"Cascadia Mono","Cascadia Code",Consolas,"SF Mono",Menlo,"DejaVu Sans Mono",monospace;
--shadow:0 1px 2px rgba(11,11,11,.04),0 4px 16px rgba(11,11,11,.035);color-scheme:light}
html.dark{--page:#0d0d0d;--surf:#1a1a19;--ink:#ffffff;--ink2:#c3c2b7;--muted:#898781;--hair:#2c2c2a;--ring:rgba(255,255,255,.10);--acc:#3987e5;--accsoft:#14233a;--mutedbg:#262624;--good:#0ca30c;
--shadow:0 1px 2px rgba(0,0,0,.4);color-scheme:dark}
html:not(.en) [data-en]{display:none!important}
html.en [data-ar]{display:none!important}
html.en{direction:ltr}
.hiddenrow,tr.hiddenrow{display:none!important}
*,*::before,*::after{box-sizing:border-box}
html{-webkit-text-size-adjust:100%;text-size-adjust:100%}
body{margin:0;background:var(--page);color:var(--ink);font:15px/1.6 var(--f-en);-webkit-font-smoothing:antialiased;overflow-wrap:break-word}
html[dir=rtl] body{font-family:var(--f-ar)}
.dEN{font-family:var(--f-disp)}
.heroline b.dEN,.foot .dEN{direction:ltr;unicode-bidi:isolate}
td,.lbl,.narr,.hero h1,.node{unicode-bidi:plaintext}
html[dir=rtl] :is(td,th,.lbl,.narr,.hero h1){text-align:right}
html.en :is(td,th,.lbl,.narr,.hero h1){text-align:left}
code{font-family:var(--f-mono);font-size:.84em;direction:ltr;unicode-bidi:isolate;overflow-wrap:anywhere;word-break:break-word;background:var(--mutedbg);color:var(--ink);padding:.1em .45em;border-radius:5px}
a{color:var(--acc);text-decoration:none}a:hover{text-decoration:underline}
b{font-weight:700}
.wrap{max-width:1160px;margin:0 auto;padding:0 28px 40px}
.top{position:sticky;top:0;z-index:20;display:flex;align-items:center;gap:10px;padding:14px 0;background:var(--page);border-bottom:1px solid var(--hair)}
.dot{width:11px;height:11px;border-radius:50%;background:var(--acc);box-shadow:0 0 0 4px var(--accsoft);flex:none}
.wm{font-weight:850;font-size:17px;letter-spacing:-.01em;white-space:nowrap}.wm i{font-style:normal;font-weight:500;color:var(--muted)}
.ctl{margin-inline-start:auto;display:flex;gap:8px;flex-wrap:wrap}
.btn{cursor:pointer;user-select:none;display:inline-flex;align-items:center;gap:6px;border:1px solid var(--ring);background:var(--surf);color:var(--ink);padding:6px 13px;border-radius:999px;font-size:13px;font-weight:600;line-height:1.3;white-space:nowrap;transition:background .15s,border-color .15s}
.btn:hover{border-color:var(--acc);background:var(--accsoft)}
.hero{padding:44px 0 8px}
.kick{font-size:12.5px;font-weight:700;color:var(--acc)}
html.en .kick{text-transform:uppercase;letter-spacing:.14em;font-size:11.5px}
.hero h1{font-size:clamp(30px,5.5vw,54px);line-height:1.08;font-weight:850;letter-spacing:-.025em;margin:10px 0 12px;overflow-wrap:anywhere}
.heroline{display:flex;flex-wrap:wrap;align-items:center;gap:4px 8px;color:var(--ink2);font-size:14px}
.heroline b{color:var(--ink);font-weight:700}.sep{color:var(--muted)}
.band{display:grid;grid-template-columns:repeat(auto-fit,minmax(136px,1fr));gap:12px;margin:28px 0 14px}
.kpi{background:var(--surf);border:1px solid var(--ring);border-radius:14px;padding:15px 18px 14px;box-shadow:var(--shadow);min-width:0}
.kpi .n{font-family:var(--f-disp);font-size:31px;line-height:1.1;font-weight:850;letter-spacing:-.02em;font-variant-numeric:tabular-nums}
.kpi .l{margin-top:4px;font-size:13px;color:var(--ink2);font-weight:500}
.health{display:flex;align-items:center;gap:30px;background:var(--surf);border:1px solid var(--ring);border-radius:18px;padding:22px 26px;box-shadow:var(--shadow)}
.gauge{position:relative;width:132px;height:132px;flex:none}
.gauge svg{display:block;transform:rotate(-90deg)}
.gnum{position:absolute;inset:0;display:flex;flex-direction:column;align-items:center;justify-content:center}
.gscore{font-family:var(--f-disp);font-size:40px;line-height:1;font-weight:850;letter-spacing:-.03em}
.ggrade{margin-top:4px;font-size:12px;font-weight:600;color:var(--muted);direction:ltr;unicode-bidi:isolate}
.hbody{flex:1;min-width:0;display:grid;grid-template-columns:repeat(auto-fit,minmax(210px,1fr));gap:14px 26px}
.hlabel{grid-column:1/-1;font-size:18px;font-weight:700;line-height:1.35}
.hdim{min-width:0}
.hdimtop{display:flex;justify-content:space-between;align-items:baseline;gap:8px;font-size:14px;font-weight:600}
.hs{font-family:var(--f-disp);font-weight:850;font-variant-numeric:tabular-nums}
.hna{font-size:12px;font-weight:500;color:var(--muted)}
.hbar{height:7px;margin:7px 0 6px;background:var(--mutedbg);border-radius:99px;overflow:hidden}
.hbar i{display:block;height:100%;border-radius:99px}
.hdet{font-size:12.5px;line-height:1.5;color:var(--ink2)}
.sec{margin-top:46px}
.sechead{display:flex;align-items:center;gap:12px;margin-bottom:16px}
.secnum{font-family:var(--f-disp);font-size:13px;font-weight:850;color:var(--acc);background:var(--accsoft);border-radius:8px;padding:3px 9px;direction:ltr;font-variant-numeric:tabular-nums}
.sechead h2{margin:0;font-size:21px;line-height:1.3;font-weight:700;letter-spacing:-.01em}
.secline{flex:1;height:1px;background:var(--hair);min-width:20px}
.panel{background:var(--surf);border:1px solid var(--ring);border-radius:16px;padding:20px 24px;margin-bottom:14px;box-shadow:var(--shadow);min-width:0}
.panel h3{margin:22px 0 10px;font-size:12.5px;font-weight:700;color:var(--muted)}
html.en .panel h3{text-transform:uppercase;letter-spacing:.08em;font-size:11.5px}
.panel>h3:first-child{margin-top:0}
.narr{margin:0 0 12px;font-size:16.5px;line-height:1.85;color:var(--ink)}
.byline{font-size:12.5px;color:var(--muted)}
.chipline{display:flex;flex-wrap:wrap;gap:8px;margin-bottom:6px}
.panel>.chipline:last-child{margin-bottom:0}
.chip{display:inline-flex;align-items:center;gap:6px;flex-wrap:wrap;background:var(--page);border:1px solid var(--ring);border-radius:999px;padding:5px 13px;font-size:13px;color:var(--ink2);max-width:100%}
.chip b{color:var(--ink);font-weight:700}
.brow{display:grid;grid-template-columns:minmax(96px,200px) minmax(0,1fr) 58px;align-items:center;gap:14px;padding:5px 0;font-size:13.5px}
.blbl{font-weight:500;overflow-wrap:anywhere}
.btrack{display:block;flex:1 1 60px;width:100%;height:8px;background:var(--mutedbg);border-radius:99px;overflow:hidden}
.bfill{display:block;height:100%;background:var(--acc);border-radius:99px}
.bval{text-align:end;font-weight:700;font-variant-numeric:tabular-nums}
.map{display:flex;flex-direction:column;gap:0;min-height:48px}
.map:empty{border:1px dashed var(--hair);border-radius:12px}
.layer{display:grid;grid-template-columns:170px minmax(0,1fr);align-items:center;gap:16px;background:var(--page);border:1px solid var(--hair);border-radius:12px;padding:12px 16px}
.lname{font-size:12.5px;font-weight:700;color:var(--ink2)}
.litems{display:flex;flex-wrap:wrap;gap:7px;min-width:0}
.node{display:inline-flex;align-items:center;gap:7px;max-width:100%;background:var(--surf);border:1px solid var(--ring);border-radius:8px;padding:4px 10px;font-size:13px;font-weight:600;overflow-wrap:anywhere;box-shadow:0 1px 0 rgba(11,11,11,.03)}
.node .c{flex:none;background:var(--accsoft);color:var(--acc);border-radius:99px;padding:0 7px;font-size:11px;font-weight:700;line-height:18px;font-variant-numeric:tabular-nums}
.arrow{text-align:center;color:var(--muted);font-size:10px;line-height:1;padding:5px 0}
.ev{display:flex;justify-content:space-between;align-items:baseline;gap:16px;padding:8px 0;border-bottom:1px solid var(--hair);font-size:14px}
.ev:last-child,.ev:has(+h3){border-bottom:0}
.lbl{font-weight:500;min-width:0}
.src{flex:0 1 auto;min-width:0;max-width:55%;text-align:end;color:var(--muted)}
.ctrl{direction:ltr;border:1px solid var(--hair);border-radius:12px;margin-top:10px;overflow:hidden}
.ctrlhead{display:flex;justify-content:space-between;align-items:center;gap:10px;padding:8px 14px;background:var(--page);border-bottom:1px solid var(--hair)}
.ctrlhead code{background:none;padding:0;font-weight:700;font-size:13px}
.cc{background:var(--accsoft);color:var(--acc);border-radius:99px;padding:0 8px;font-size:11.5px;font-weight:700;line-height:20px}
.rt{display:grid;grid-template-columns:64px minmax(0,1fr) auto;align-items:center;gap:12px;padding:6px 14px;border-bottom:1px solid var(--hair);font-size:13px}
.rt:last-child{border-bottom:0}
.rt:hover{background:var(--accsoft)}
.verb{display:block;color:#fff;border-radius:6px;padding:1px 0;min-height:20px;text-align:center;font-family:var(--f-mono);font-size:11px;font-weight:700;line-height:18px}
.rp{font-family:var(--f-mono);font-size:12.5px;overflow-wrap:anywhere;min-width:0}
.rs{color:var(--muted);min-width:0;text-align:end}.rs code{background:none;padding:0}
.more{margin-top:10px;font-size:12.5px;color:var(--muted)}
.search{display:block;width:100%;max-width:340px;margin:2px 0 10px;padding:8px 13px;border:1px solid var(--hair);border-radius:10px;background:var(--page);color:var(--ink);font:inherit;font-size:14px;outline:none}
.search:focus{border-color:var(--acc);box-shadow:0 0 0 3px var(--accsoft)}
.tw{overflow-x:auto;-webkit-overflow-scrolling:touch;border:1px solid var(--hair);border-radius:12px}
table{width:100%;border-collapse:collapse;font-size:13.5px}
th{text-align:start;vertical-align:bottom;padding:9px 12px;font-size:12px;font-weight:600;color:var(--muted);background:var(--page);border-bottom:1px solid var(--hair)}
td{text-align:start;vertical-align:top;padding:8px 12px;border-bottom:1px solid var(--hair)}
tbody tr:last-child td{border-bottom:0}
tbody tr:hover td{background:var(--accsoft)}
.pill{display:inline-block;padding:1px 9px;border-radius:99px;font-size:11px;font-weight:700;line-height:18px;white-space:nowrap;vertical-align:baseline}
.foot{display:flex;flex-wrap:wrap;align-items:baseline;gap:6px 16px;margin-top:52px;padding:22px 0 6px;border-top:1px solid var(--hair);font-size:12.5px;color:var(--muted)}
.fbrand{font-weight:850;color:var(--ink)}
.fnote{flex-basis:100%}
@media (max-width:720px){
.wrap{padding:0 16px 32px}
.hero{padding-top:28px}
.band{grid-template-columns:repeat(2,minmax(0,1fr));gap:10px}
.kpi{padding:12px 14px}.kpi .n{font-size:26px}
.health{flex-direction:column;align-items:stretch;gap:18px;padding:18px}
.gauge{align-self:center}
.hbody{grid-template-columns:minmax(0,1fr)}
.panel{padding:16px;border-radius:14px}
.layer{grid-template-columns:minmax(0,1fr);gap:8px;padding:10px 12px}
.brow{grid-template-columns:minmax(70px,120px) minmax(0,1fr) 44px;gap:10px}
.ev{flex-direction:column;gap:2px}.src{max-width:100%;text-align:start}
.rt{grid-template-columns:56px minmax(0,1fr);gap:4px 10px}.rs{grid-column:2;text-align:start}
th,td{padding:7px 9px}
.tw table:has(th:nth-child(4)){min-width:600px}
table{font-size:13px}
.search{max-width:none}
.wm i{display:none}
.btn{padding:6px 10px}
}
@media print{
:root,html.dark{--page:#fff;--surf:#fff;--ink:#0b0b0b;--ink2:#52514e;--muted:#6d6b66;--hair:#e1e0d9;--ring:#d0d0d0;--acc:#2a78d6;--accsoft:#e8f0fb;--mutedbg:#efeeea;--good:#006300;--shadow:none;color-scheme:light}
.top,.search{display:none!important}
html,body{background:#fff!important}
.panel,.kpi,.health{border:1px solid #d0d0d0!important;box-shadow:none!important}
.wrap{max-width:none;padding:0}
.sec{break-inside:auto}.sechead{break-after:avoid}
tr,.ev,.rt,.kpi,.layer{break-inside:avoid}
.tw{overflow:visible;border-color:#d0d0d0}
}
)css";

// tog flips the en class and sets dir and lang together, so the stylesheet's dir-based and
// .en-based rules never disagree. filt lowercases the query and each row's text in the first tbody
// of table t and replaces each row's whole className. An empty query matches every row, since
// indexOf of the empty string is 0, and a missing table returns without any change.
const std::string_view kScript = R"js(
function tog(){var h=document.documentElement;h.classList.toggle('en');var en=h.classList.contains('en');h.dir=en?'ltr':'rtl';h.lang=en?'en':'ar';}
function togTheme(){document.documentElement.classList.toggle('dark');}
function filt(q,t){var v=document.getElementById(q).value.toLowerCase();var tb=document.getElementById(t);if(!tb||!tb.tBodies.length)return;var rows=tb.tBodies[0].rows;for(var i=0;i<rows.length;i++){rows[i].className=rows[i].textContent.toLowerCase().indexOf(v)>=0?'':'hiddenrow';}}
)js";

}  // namespace korvo::reportgen::internal
