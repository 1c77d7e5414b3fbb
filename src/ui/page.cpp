#include "ui/internal/server.h"

namespace korvo::ui {

// The path field's example is a path of the machine the console runs on.
#ifdef _WIN32
#define KORVO_PATH_EXAMPLE "C:\\projects\\my-system"
#else
#define KORVO_PATH_EXAMPLE "/home/me/projects/my-system"
#endif

// The console page: style and script inline, served at "/" with the token in its meta element
// (the first "__KORVO_TOKEN__" of the text, so no other may come before it). Everything the
// page shows that came from the server, a scanned tree or a model goes in as text
// (textContent), never as markup: the page holds the token. The web fonts load without holding
// up the first paint, so a machine with no network sees the page at once in its system fonts.
const char kPage[] = R"KP(<!doctype html>
<html lang="ar" dir="rtl" class="dark">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="korvo-token" content="__KORVO_TOKEN__">
<meta name="color-scheme" content="dark light">
<link rel="icon" href="data:,">
<title>كورفو · korvo</title>
<link rel="stylesheet" href="https://fonts.googleapis.com/css2?family=Inter:wght@400;600;700&family=Inter+Tight:wght@700;800&family=Tajawal:wght@400;500;700;800&display=swap" media="print" onload="this.media='all'">
<style>
:root{--page:#f9f9f7;--surf:#fcfcfb;--surf2:#f1f0ec;--ink:#0b0b0b;--ink2:#52514e;--muted:#76746e;--hair:#e1e0d9;--ring:rgba(11,11,11,.10);--acc:#2a78d6;--accsoft:#e8f0fb;--good:#1e7f5c;--warn:#b97e10;--bad:#d03b3b;--goodsoft:rgba(30,127,92,.10);--warnsoft:rgba(185,126,16,.12);--badsoft:rgba(208,59,59,.09);--shadow:0 1px 2px rgba(11,11,11,.04),0 4px 16px rgba(11,11,11,.035);
--f-ar:"Tajawal","IBM Plex Sans Arabic","Segoe UI",system-ui,-apple-system,"Noto Sans Arabic","Noto Sans","DejaVu Sans",sans-serif;
--f-en:"Inter","Segoe UI",system-ui,-apple-system,Roboto,"Noto Sans","DejaVu Sans",sans-serif;
--f-disp:"Inter Tight","Inter","Segoe UI",system-ui,-apple-system,Roboto,"Noto Sans","DejaVu Sans",sans-serif;
--f-mono:ui-monospace,"Cascadia Mono",Consolas,"SF Mono",Menlo,"DejaVu Sans Mono",monospace;color-scheme:light}
html.dark{--page:#0d0d0d;--surf:#1a1a19;--surf2:#232322;--ink:#fff;--ink2:#c3c2b7;--muted:#898781;--hair:#2c2c2a;--ring:rgba(255,255,255,.10);--acc:#3987e5;--accsoft:#14233a;--good:#3fbf8f;--warn:#e0a83f;--bad:#e0645c;--goodsoft:rgba(63,191,143,.12);--warnsoft:rgba(224,168,63,.13);--badsoft:rgba(224,100,92,.14);--shadow:0 1px 2px rgba(0,0,0,.4);color-scheme:dark}
*{box-sizing:border-box}
html,body{margin:0}
body{background:var(--page);color:var(--ink);font:15px/1.65 var(--f-ar);display:flex;min-height:100vh}
button,input,select{font:inherit;color:inherit}
[hidden]{display:none!important}
.ltr{direction:ltr;unicode-bidi:isolate}
.side{position:sticky;top:0;height:100vh;width:232px;flex:none;display:flex;flex-direction:column;gap:4px;padding:22px 14px 18px;background:var(--surf);border-inline-end:1px solid var(--hair)}
.brand{display:flex;align-items:center;gap:11px;padding:0 6px 20px}
.mark{width:38px;height:38px;flex:none;border-radius:10px;display:grid;place-items:center;background:var(--acc);color:#fff;font-weight:800;font-size:21px;line-height:1}
.bw{flex:1;min-width:0;display:flex;flex-direction:column;line-height:1.2}
.bw b{font-size:19px;font-weight:800}
.bw small{font:600 9.5px/1.4 var(--f-en);letter-spacing:.14em;white-space:nowrap;color:var(--muted);margin-top:3px}
.foot{display:flex;gap:6px;align-items:stretch}
.icon{width:34px;min-height:34px;flex:none;border-radius:8px;border:1px solid var(--hair);background:transparent;color:var(--ink2);cursor:pointer;font-size:15px;line-height:1}
.icon:hover{color:var(--ink);border-color:var(--muted)}
nav{display:flex;flex-direction:column;gap:3px}
.nav{display:flex;align-items:center;gap:11px;width:100%;padding:9px 12px;border:0;border-radius:9px;background:transparent;color:var(--ink2);cursor:pointer;text-align:start;font-weight:500}
.nav i{font-style:normal;width:20px;text-align:center;color:var(--muted);font-size:16px}
.nav:hover{background:var(--surf2);color:var(--ink)}
.nav.on{background:var(--accsoft);color:var(--ink);font-weight:700}
.nav.on i{color:var(--acc)}
.grow{flex:1}
#stop{flex:1;min-width:0;padding:9px 12px;border:1px solid var(--hair);border-radius:9px;background:transparent;color:var(--ink2);cursor:pointer;text-align:start}
#stop:hover{border-color:var(--bad);color:var(--bad)}
main{flex:1;min-width:0;padding:38px clamp(16px,4vw,52px) 90px}
.view{max-width:980px}
h1{font-size:clamp(25px,3.4vw,32px);font-weight:800;line-height:1.2;margin:0 0 8px;letter-spacing:-.01em}
.lead{color:var(--ink2);margin:0 0 22px;max-width:72ch}
.lead strong{color:var(--ink)}
.card{background:var(--surf);border:1px solid var(--hair);border-radius:14px;padding:20px;box-shadow:var(--shadow)}
.row{display:flex;gap:10px;flex-wrap:wrap}
.in{min-width:0;width:100%;padding:10px 13px;border:1px solid var(--hair);border-radius:10px;background:var(--page);outline:none}
.row .in{flex:1 1 220px;width:auto}
.ask .in,.ex .in{flex:1}
.in:focus{border-color:var(--acc);box-shadow:0 0 0 3px var(--accsoft)}
.in[dir=ltr]{font-family:var(--f-mono);font-size:14px}
.btn{padding:10px 18px;border-radius:10px;border:1px solid var(--hair);background:var(--surf2);cursor:pointer;font-weight:600;white-space:nowrap}
.btn:hover{border-color:var(--muted)}
.btn.pri{background:var(--acc);border-color:var(--acc);color:#fff}
.btn.pri:hover{filter:brightness(1.08)}
.btn:disabled{opacity:.6;cursor:default;filter:none}
.btn.sm{padding:6px 12px;font-size:13.5px}
.opts{display:flex;flex-wrap:wrap;gap:12px 26px;margin-top:16px;align-items:center}
.sw{display:inline-flex;align-items:center;gap:9px;cursor:pointer;color:var(--ink2)}
.sw input{appearance:none;-webkit-appearance:none;margin:0;width:36px;height:20px;flex:none;border-radius:20px;background:var(--hair);position:relative;cursor:pointer;transition:background .2s}
.sw input::after{content:"";position:absolute;top:3px;inset-inline-start:3px;width:14px;height:14px;border-radius:50%;background:#fff;transition:inset-inline-start .2s}
.sw input:checked{background:var(--acc)}
.sw input:checked::after{inset-inline-start:19px}
.ex{display:flex;align-items:center;gap:10px;margin-top:14px;color:var(--ink2);flex-wrap:wrap}
.ex .in{max-width:340px;min-width:180px}
.note{padding:10px 14px;border-radius:10px;margin:0 0 16px;font-size:14px}
.note.warn{background:var(--warnsoft);color:var(--warn);border:1px solid var(--warnsoft)}
.log{margin:18px 0 0;padding:14px 16px;max-height:300px;overflow:auto;border-radius:12px;background:#0a0a0a;border:1px solid var(--hair);color:#c9c8c0;font:12.5px/1.7 var(--f-mono);direction:ltr;text-align:left;white-space:pre-wrap;overflow-wrap:anywhere}
.log .step{color:#6aa9f0}.log .ok{color:#3ddc97}.log .err{color:#ff7a86}
.res{margin-top:22px;display:grid;grid-template-columns:auto 1fr;gap:22px;align-items:center}
.gauge{position:relative;width:150px;height:150px}
.gauge svg{transform:rotate(-90deg)}
.gauge circle{fill:none;stroke-width:11}
.gauge .trk{stroke:var(--hair)}
.gauge .arc{stroke-linecap:round;transition:stroke-dashoffset 1.1s cubic-bezier(.2,.7,.2,1)}
.gc{position:absolute;inset:0;display:flex;flex-direction:column;align-items:center;justify-content:center;line-height:1}
.gc b{font:800 40px/1 var(--f-disp);font-variant-numeric:tabular-nums}
.gc small{margin-top:8px;font:600 10.5px/1 var(--f-en);letter-spacing:.12em;color:var(--muted)}
.tiles{display:grid;grid-template-columns:repeat(auto-fit,minmax(120px,1fr));gap:10px}
.tile{background:var(--surf);border:1px solid var(--hair);border-radius:12px;padding:12px 14px}
.tile b{display:block;font:800 26px/1.1 var(--f-disp);font-variant-numeric:tabular-nums}
.tile span{font-size:13px;color:var(--muted)}
.alerts{display:flex;flex-direction:column;gap:8px;margin-top:14px}
.alert{padding:10px 14px;border-radius:10px;border-inline-start:4px solid;overflow-wrap:anywhere}
.alert.serious{background:var(--badsoft);border-color:var(--bad)}
.alert.warning{background:var(--warnsoft);border-color:var(--warn)}
.alert.info{background:var(--goodsoft);border-color:var(--good)}
.acts{display:flex;gap:10px;flex-wrap:wrap;margin-top:16px}
.bar{display:flex;align-items:center;justify-content:space-between;gap:12px;margin-bottom:6px;flex-wrap:wrap}
.count{color:var(--ink2);font-weight:600}
.grid{display:grid;grid-template-columns:repeat(auto-fill,minmax(310px,1fr));gap:14px;margin-top:16px}
.empty{grid-column:1/-1;text-align:center;color:var(--ink2);padding:40px 20px;border:1px dashed var(--hair);border-radius:14px;margin:0}
.pc{cursor:pointer;display:flex;flex-direction:column;gap:12px;min-width:0}
.pc:hover{border-color:var(--muted)}
.pt{display:flex;gap:14px;align-items:center;min-width:0}
.mini{position:relative;width:60px;height:60px;flex:none}
.mini svg{transform:rotate(-90deg)}
.mini circle{fill:none;stroke-width:6}
.mini b{position:absolute;inset:0;display:grid;place-items:center;font:800 17px/1 var(--f-disp)}
.who{min-width:0;flex:1}
.nm{margin:0;font-size:17px;font-weight:700;line-height:1.3;overflow-wrap:anywhere;unicode-bidi:plaintext;text-align:start}
.pth{font:12px/1.5 var(--f-mono);color:var(--muted);direction:ltr;text-align:right;overflow-wrap:anywhere}
.figs{display:grid;grid-template-columns:repeat(4,1fr);gap:6px}
.fig{background:var(--surf2);border-radius:9px;padding:7px 4px;text-align:center;line-height:1.25}
.fig b{display:block;font:700 17px/1.3 var(--f-disp)}
.fig span{font-size:12px;color:var(--muted)}
.spark{display:block;width:270px;max-width:100%;height:38px;direction:ltr}
.tw{overflow-x:auto}
table{width:100%;border-collapse:collapse;font-size:13.5px}
th{font-weight:600;color:var(--muted);text-align:start;padding:6px 8px;border-bottom:1px solid var(--hair)}
td{padding:6px 8px;border-bottom:1px solid var(--hair);font-variant-numeric:tabular-nums;white-space:nowrap}
.pc .btn{align-self:flex-start}
.form2{display:grid;grid-template-columns:1fr 1fr;gap:14px 18px}
.fl{display:flex;flex-direction:column;gap:5px;min-width:0}
.fl span{font:600 12.5px/1.3 var(--f-en);color:var(--ink2);direction:ltr;text-align:right}
.status{display:flex;align-items:center;gap:12px;flex-wrap:wrap;margin-bottom:14px;padding:10px 14px;border:1px solid var(--hair);border-radius:12px;background:var(--surf)}
.bl{flex:1;min-width:200px;color:var(--ink2);font-size:14px;overflow-wrap:anywhere}
.bl::before{content:"";display:inline-block;width:8px;height:8px;border-radius:50%;background:var(--muted);margin-inline-end:8px;vertical-align:middle}
.bl.local::before{background:#3ddc97}.bl.cloud::before{background:#ffb020}
.bl b,.bl bdi{color:var(--ink)}
.wt{color:var(--warn)}
.bp{margin-bottom:14px;display:flex;flex-direction:column;gap:12px}
.seg{display:flex;gap:8px;flex-wrap:wrap}
.seg label{flex:1;min-width:180px;display:flex;gap:8px;align-items:flex-start;padding:10px 12px;border:1px solid var(--hair);border-radius:10px;cursor:pointer}
.seg label:has(input:checked){border-color:var(--acc);background:var(--accsoft)}
.seg input{margin-top:5px}
.seg small{display:block;color:var(--muted)}
.small{font-size:13px;color:var(--muted);margin:0}
.msgs{display:flex;flex-direction:column;gap:12px;min-height:260px;padding:18px;border:1px solid var(--hair);border-radius:14px;background:var(--surf)}
.help{text-align:center;color:var(--ink2);padding:20px 6px;margin:auto 0}
.help .sg{font-size:30px;color:var(--acc);line-height:1}
.help p{margin:8px 0}
.help ul{list-style:none;padding:0;margin:6px 0 14px;color:var(--muted);font-size:14px}
.sugs{display:flex;gap:8px;flex-wrap:wrap;justify-content:center}
.sug{padding:7px 14px;border-radius:999px;border:1px solid var(--hair);background:var(--surf2);cursor:pointer}
.sug:hover{border-color:var(--acc)}
.msg{max-width:85%;padding:11px 15px;border-radius:14px;white-space:pre-wrap;overflow-wrap:anywhere;unicode-bidi:plaintext}
.msg.u{align-self:flex-start;background:var(--acc);color:#fff;border-end-start-radius:4px}
.msg.a{align-self:flex-end;background:var(--surf2);border-end-end-radius:4px;min-width:120px}
.msg.a.bad .tx{color:var(--bad)}
.cur{display:inline-block;width:8px;height:1.1em;vertical-align:text-bottom;background:var(--acc);margin-inline-start:2px;animation:bk 1s steps(2) infinite}
@keyframes bk{50%{opacity:0}}
.chips{display:flex;gap:6px;flex-wrap:wrap;margin-top:10px;white-space:normal}
.chip{font:12px/1.4 var(--f-mono);padding:3px 9px;border-radius:999px;border:1px solid var(--hair);background:var(--page);direction:ltr;unicode-bidi:isolate;overflow-wrap:anywhere;transition:opacity .2s}
.chip.cited{border-color:var(--good);color:var(--good)}
.chip.cited::before{content:"✓ "}
.chip.dim{opacity:.45}
.badge{margin-top:10px;padding:6px 10px;border-radius:8px;font-size:13px;white-space:normal}
.badge.ok{background:var(--goodsoft);color:var(--good)}
.badge.warn{background:var(--warnsoft);color:var(--warn)}
.ask{display:flex;gap:10px;margin-top:12px}
.toast{position:fixed;bottom:22px;inset-inline-end:22px;max-width:min(460px,calc(100vw - 44px));padding:12px 16px;border-radius:11px;background:var(--surf);border:1px solid var(--hair);border-inline-start:4px solid var(--good);box-shadow:0 8px 30px rgba(0,0,0,.35);opacity:0;transform:translateY(12px);transition:opacity .2s,transform .2s;pointer-events:none;z-index:9;overflow-wrap:anywhere}
.toast.show{opacity:1;transform:none}
.toast.err{border-inline-start-color:var(--bad)}
.bye{margin:auto;text-align:center;padding:40px 20px}
.bye .wv{font-size:56px}
.bye p{color:var(--ink2)}
@media (max-width:760px){
body{flex-direction:column}
.side{position:static;height:auto;width:auto;flex-direction:row;flex-wrap:wrap;align-items:center;padding:12px;border-inline-end:0;border-bottom:1px solid var(--hair);gap:8px}
.brand{flex:1;padding:0}
.foot{order:1}
#stop{padding:6px 10px;font-size:13px}
nav{order:2;flex-basis:100%;display:grid;grid-template-columns:repeat(4,1fr);gap:4px}
.nav{flex-direction:column;gap:2px;padding:7px 2px;font-size:12.5px;text-align:center}
.grow{display:none}
main{padding:24px 14px 80px}
.res{grid-template-columns:1fr;justify-items:center}
.res>.rt{width:100%}
.form2{grid-template-columns:1fr}
.grid{grid-template-columns:1fr}
.msg{max-width:94%}
}
html:not(.en) [data-en],html.en [data-ar]{display:none!important}
html.en body{font-family:var(--f-en)}
html.en .pth,html.en .fl span{text-align:left}
.lang{font:700 11px/1 var(--f-en)}
</style>
</head>
<body>
<aside class="side">
<div class="brand"><span class="mark">ك</span><div class="bw"><b><span data-ar>كورفو</span><span data-en>korvo</span></b><small>SYSTEM INTELLIGENCE</small></div></div>
<nav>
<button class="nav" data-v="scan" type="button"><i>◎</i><span data-ar>فحص جديد</span><span data-en>New scan</span></button>
<button class="nav" data-v="portfolio" type="button"><i>▦</i><span data-ar>المحفظة</span><span data-en>Portfolio</span></button>
<button class="nav" data-v="chat" type="button"><i>✧</i><span data-ar>اسأل نظامك</span><span data-en>Ask your system</span></button>
<button class="nav" data-v="notify" type="button"><i>◈</i><span data-ar>التنبيهات</span><span data-en>Notifications</span></button>
</nav>
<div class="grow"></div>
<div class="foot"><button id="stop" type="button"><span data-ar>⏻ إيقاف كورفو</span><span data-en>⏻ Stop korvo</span></button><button id="lang" class="icon lang" type="button" title="English / العربية" aria-label="English / العربية"><span data-ar>EN</span><span data-en>ع</span></button><button id="theme" class="icon" type="button" title="فاتح / داكن · light / dark" aria-label="فاتح / داكن · light / dark">◐</button></div>
</aside>
<main>
<section class="view" id="v-scan">
<h1><span data-ar>فحص نظام</span><span data-en>Scan a system</span></h1>
<p class="lead"><span data-ar>الصق مسار مجلد المشروع — التقرير يُكتب داخل المجلد نفسه ويُفتح هنا. <strong>الكود لا يغادر جهازك.</strong></span><span data-en>Paste the path of the project folder — the report is written inside that folder and opens here. <strong>Your code never leaves this machine.</strong></span></p>
<p class="note warn" id="cloudWarn" hidden><span data-ar>⚠ العقل السحابي مفعّل: الملخّص التنفيذي لهذا الفحص سيكتبه المزوّد السحابي.</span><span data-en>⚠ A cloud brain is on: the executive summary of this scan will be written by the cloud provider.</span></p>
<div class="card">
<div class="row"><input class="in" id="path" dir="ltr" autocomplete="off" spellcheck="false" placeholder=")KP" KORVO_PATH_EXAMPLE R"KP("><button class="btn pri" id="scanBtn" type="button"></button></div>
<div class="opts">
<label class="sw"><input type="checkbox" id="audit" checked><span data-ar>تدقيق الثغرات (OSV — أسماء المكتبات فقط)</span><span data-en>Vulnerability audit (OSV — library names only)</span></label>
<label class="sw"><input type="checkbox" id="watch"><span data-ar>أضِف إلى المراقبة</span><span data-en>Add to monitoring</span></label>
</div>
<label class="ex"><span data-ar>استبعاد مجلدات:</span><span data-en>Exclude folders:</span> <input class="in" id="excl" dir="ltr" autocomplete="off" spellcheck="false" placeholder="tools,legacy,tmp (اختياري)" data-ph-ar="tools,legacy,tmp (اختياري)" data-ph-en="tools,legacy,tmp (optional)"></label>
</div>
<div class="log" id="log" hidden></div>
<div id="result" hidden>
<div class="res">
<div class="gauge"><svg width="150" height="150" viewBox="0 0 150 150"><circle class="trk" cx="75" cy="75" r="64"/><circle class="arc" id="arc" cx="75" cy="75" r="64" stroke-dasharray="402" stroke-dashoffset="402"/></svg><div class="gc"><b id="gNum"></b><small id="gGrade"></small></div></div>
<div class="rt"><div class="tiles" id="tiles"></div></div>
</div>
<div class="alerts" id="alerts"></div>
<div class="acts"><button class="btn pri" id="openRep" type="button"><span data-ar>افتح التقرير الكامل</span><span data-en>Open the full report</span></button><button class="btn" id="toPort" type="button"><span data-ar>إلى المحفظة</span><span data-en>To the portfolio</span></button></div>
</div>
</section>
<section class="view" id="v-portfolio" hidden>
<h1><span data-ar>المحفظة</span><span data-en>Portfolio</span></h1>
<p class="lead"><span data-ar>كل الأنظمة التي يتذكرها كورفو، بصحتها وتاريخها. <strong>انقر بطاقة لعرض تاريخها.</strong></span><span data-en>Every system korvo remembers, with its health and history. <strong>Click a card to see its history.</strong></span></p>
<div class="bar"><span class="count" id="count"></span><button class="btn pri" id="runAll" type="button"></button></div>
<div class="log" id="runLog" hidden></div>
<div class="alerts" id="runAlerts" hidden></div>
<div class="grid" id="cards"></div>
</section>
<section class="view" id="v-chat" hidden>
<h1><span data-ar>اسأل نظامك</span><span data-en>Ask your system</span></h1>
<p class="lead"><span data-ar>الأجوبة من أدلة آخر فحص فقط — محليًا على جهازك افتراضيًا، أو عبر عقل سحابي تفعّله بمفتاحك الخاص.</span><span data-en>Answers come only from the last scan's evidence — on your machine by default, or through a cloud brain you enable with your own key.</span></p>
<div class="status"><span class="bl" id="brainLine">…</span><button class="btn sm" id="gear" type="button"><span data-ar>⚙ مصدر العقل</span><span data-en>⚙ Brain source</span></button></div>
<div class="card bp" id="brainPanel" hidden>
<div class="seg">
<label><input type="radio" name="mode" value="local"><span><span data-ar>محلي</span><span data-en>Local</span><small><span data-ar>Ollama على جهازك — خصوصية كاملة</span><span data-en>Ollama on your machine — full privacy</span></small></span></label>
<label><input type="radio" name="mode" value="cloud"><span><span data-ar>سحابي</span><span data-en>Cloud</span><small><span data-ar>بمفتاح API الخاص بك</span><span data-en>with your own API key</span></small></span></label>
</div>
<div id="cloudBox" class="bp">
<p class="note warn"><span data-ar>⚠ في الوضع السحابي تُرسل مقتطفات الأدلة والكود إلى المزوّد الذي تختاره.</span><span data-en>⚠ In cloud mode, evidence excerpts and code go to the provider you choose.</span></p>
<div class="form2">
<label class="fl"><span>Provider</span><select class="in" id="bProv"><option>kimi</option><option>claude</option><option>deepseek</option><option>openai</option><option>custom</option></select></label>
<label class="fl"><span>API Key</span><input class="in" id="bKey" type="password" dir="ltr" autocomplete="off"></label>
<label class="fl"><span>Model</span><input class="in" id="bModel" dir="ltr" autocomplete="off" spellcheck="false"></label>
<label class="fl" id="bBaseF"><span>Base URL</span><input class="in" id="bBase" dir="ltr" autocomplete="off" spellcheck="false" placeholder="https://api.example.com/v1"></label>
</div>
</div>
<p class="small"><span data-ar>🔒 المفتاح يبقى على هذا الجهاز في ملف لا يقرؤه غير مالكه.</span><span data-en>🔒 The key stays on this machine, in a file only its owner can read.</span></p>
<div class="acts"><button class="btn pri" id="bSave" type="button"><span data-ar>احفظ</span><span data-en>Save</span></button><button class="btn" id="bCancel" type="button"><span data-ar>إلغاء</span><span data-en>Cancel</span></button></div>
</div>
<div class="msgs" id="msgs">
<div class="help" id="help"><div class="sg">✧</div><p><span data-ar>اسأل بلغتك عن النظام الذي فحصته:</span><span data-en>Ask in your own language about the system you scanned:</span></p>
<ul data-ar><li>ما نقاط الـAPI التي يعرضها النظام، وأين تُعرَّف؟</li><li>من يستدعي الدالة processOrder؟</li><li>أين يتصل النظام بقاعدة البيانات؟</li></ul>
<ul data-en><li>Which API endpoints does the system expose, and where are they defined?</li><li>Who calls processOrder?</li><li>Where does the system talk to its database?</li></ul>
<div class="sugs"><button class="sug" type="button"><span data-ar>لخّص لي هذا النظام</span><span data-en>Summarise this system for me</span></button><button class="sug" type="button"><span data-ar>أين تُعالج المدفوعات؟</span><span data-en>Where are payments handled?</span></button><button class="sug" type="button"><span data-ar>ما أخطر ما يجب إصلاحه أولًا؟</span><span data-en>What is the most serious thing to fix first?</span></button></div></div>
</div>
<div class="ask"><input class="in" id="q" dir="auto" autocomplete="off" placeholder="اكتب سؤالك عن نظامك…" data-ph-ar="اكتب سؤالك عن نظامك…" data-ph-en="Type your question about your system…"><button class="btn pri" id="askBtn" type="button"><span data-ar>اسأل</span><span data-en>Ask</span></button></div>
</section>
<section class="view" id="v-notify" hidden>
<h1><span data-ar>التنبيهات</span><span data-en>Notifications</span></h1>
<p class="lead"><span data-ar>حين يرصد الوكيل تغيّرًا خطيرًا يراسلك فورًا. <strong>يُرسل نص التنبيه فقط — لا كود ولا مسارات.</strong></span><span data-en>When the agent spots a serious change, it messages you at once. <strong>Only the alert text is sent — no code, no paths.</strong></span></p>
<div class="card"><div class="form2" id="nform"></div>
<div class="acts"><button class="btn pri" id="nSave" type="button"><span data-ar>احفظ الإعدادات</span><span data-en>Save settings</span></button><button class="btn" id="nTest" type="button"><span data-ar>أرسل رسالة تجريبية</span><span data-en>Send a test message</span></button></div></div>
</section>
</main>
<div class="toast" id="toast" role="status" aria-live="polite"></div>
<script>
"use strict";
const $ = (id) => document.getElementById(id);
const tokenMeta = document.querySelector('meta[name="korvo-token"]');
const TOKEN = (tokenMeta && tokenMeta.content) || "";
const S = { systems: [], scanning: false, running: false, history: [], busy: false, model: false };
const SVG = "http://www.w3.org/2000/svg";
const ROOT = document.documentElement;

// Every request: the token in its header, and JSON for a POST unless told otherwise.
function api(url, opts) {
  const o = Object.assign({}, opts);
  const h = new Headers(o.headers || {});
  h.set("X-Korvo-Token", TOKEN);
  if ((o.method || "GET").toUpperCase() === "POST" && !h.has("Content-Type")) h.set("Content-Type", "application/json");
  o.headers = h;
  return fetch(url, o);
}
async function getJSON(url) {
  const r = await api(url);
  if (!r.ok) throw new Error("HTTP " + r.status);
  return r.json();
}
async function post(url, body) {
  try {
    const r = await api(url, { method: "POST", body: JSON.stringify(body || {}) });
    let d = null;
    try { d = await r.json(); } catch (e) {}
    return { ok: r.ok, data: d && typeof d === "object" ? d : {} };
  } catch (e) {
    return { ok: false, data: {} };
  }
}
// Elements are made with their text as text: nothing from outside is ever parsed as markup.
function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text != null) e.textContent = String(text);
  return e;
}
// pair gives the Arabic and the English text, of which the page shows one.
function pair(ar, en) {
  const f = document.createDocumentFragment();
  const a = el("span", "", ar);
  const e = el("span", "", en == null ? ar : en);
  a.setAttribute("data-ar", "");
  e.setAttribute("data-en", "");
  f.append(a, e);
  return f;
}
function elT(tag, cls, ar, en) {
  const e = el(tag, cls);
  e.append(pair(ar, en));
  return e;
}
function setT(e, ar, en) {
  e.textContent = "";
  e.append(pair(ar, en));
}
const english = () => ROOT.classList.contains("en");
function svg(tag, attrs) {
  const e = document.createElementNS(SVG, tag);
  for (const k in attrs) e.setAttribute(k, attrs[k]);
  return e;
}
const num = (v) => (typeof v === "number" && isFinite(v) ? v : 0);
const str = (v) => (v == null ? "" : String(v));
const hcol = (h) => (h >= 80 ? "#3ddc97" : h >= 60 ? "#ffb020" : "#ff5d6c");
const when = (s) => str(s).slice(0, 16).replace("T", " ");

let toastTimer = 0;
function toast(ar, en, err) {
  const t = $("toast");
  setT(t, ar, en);
  t.className = "toast show" + (err ? " err" : " ok");
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => (t.className = "toast"), 3800);
}

function placeholders() {
  for (const i of document.querySelectorAll("[data-ph-ar]")) i.placeholder = english() ? i.dataset.phEn : i.dataset.phAr;
}
function setPh(i, ar, en) {
  i.dataset.phAr = ar;
  i.dataset.phEn = en == null ? ar : en;
  i.placeholder = english() ? i.dataset.phEn : ar;
}
function setLang(en) {
  ROOT.classList.toggle("en", en);
  ROOT.lang = en ? "en" : "ar";
  ROOT.dir = en ? "ltr" : "rtl";
  placeholders();
}

const VIEWS = ["scan", "portfolio", "chat", "notify"];
function show(v) {
  if (!VIEWS.includes(v)) v = "scan";
  for (const n of VIEWS) $("v-" + n).hidden = n !== v;
  for (const b of document.querySelectorAll(".nav")) {
    b.classList.toggle("on", b.dataset.v === v);
    if (b.dataset.v === v) b.setAttribute("aria-current", "page");
    else b.removeAttribute("aria-current");
  }
  if (v === "portfolio") drawCards();
}

function logLine(box, text, err) {
  const t = str(text);
  box.append(el("div", err ? "err" : t.startsWith("→") ? "step" : t.includes("✓") ? "ok" : "", err ? "✗ " + t : t));
  box.scrollTop = box.scrollHeight;
}
function alertBox(a) {
  const lv = ["serious", "warning", "info"].includes(a && a.level) ? a.level : "info";
  return elT("div", "alert " + lv, str(a && a.ar), str(a && (a.en || a.ar)));
}

// follow reads a job's event stream; end(how) runs once: "done", "error" or "broken".
function follow(id, on, end) {
  const es = new EventSource("/api/events?id=" + encodeURIComponent(id));
  let over = false;
  const fin = (how) => {
    if (over) return;
    over = true;
    es.close();
    end(how);
  };
  es.onmessage = (m) => {
    let ev;
    try { ev = JSON.parse(m.data); } catch (e) { return; }
    if (!ev || typeof ev !== "object") return;
    on(ev);
    if (ev.type === "done" || ev.type === "error") fin(ev.type);
  };
  es.onerror = () => fin("broken");
}

// Scan view.
const scanIdle = () => setT($("scanBtn"), "ابدأ الفحص", "Start scan");
async function startScan() {
  if (S.scanning) return;
  const p = $("path").value.trim();
  if (!p) return toast("اكتب مسار المجلد أولًا", "Type the folder path first", true);
  S.scanning = true;
  const r = await post("/api/scan", { path: p, audit: $("audit").checked, excludes: $("excl").value.trim(), watch: $("watch").checked });
  if (!r.ok || r.data.id == null) {
    S.scanning = false;
    return r.data.error === "notdir" ? toast("المسار ليس مجلدًا صالحًا", "The path is not a valid folder", true)
      : toast("تعذّر بدء الفحص", "Could not start the scan", true);
  }
  const b = $("scanBtn");
  b.disabled = true;
  setT(b, "يفحص…", "Scanning…");
  $("result").hidden = true;
  const log = $("log");
  log.hidden = false;
  log.textContent = "";
  follow(r.data.id, (ev) => {
    if (ev.type === "log") logLine(log, ev.text);
    else if (ev.type === "error") {
      logLine(log, ev.text, true);
      toast("فشل الفحص", "Scan failed", true);
    } else if (ev.type === "done") showResult(ev.data || {});
  }, (how) => {
    S.scanning = false;
    b.disabled = false;
    scanIdle();
    if (how === "broken") toast("فشل الفحص", "Scan failed", true);
  });
}

function showResult(d) {
  const h = Math.max(0, Math.min(100, num(d.health)));
  const c = hcol(h);
  const grade = str(d.grade);
  $("gNum").textContent = num(d.health);
  $("gNum").style.color = c;
  $("gGrade").textContent = grade + " · HEALTH";
  const arc = $("arc");
  arc.style.stroke = c;
  arc.style.transition = "none";
  arc.style.strokeDashoffset = "402";
  const tiles = $("tiles");
  tiles.textContent = "";
  const list = [[d.files, "الملفات", "Files"], [d.endpoints, "نقاط API", "API endpoints"], [d.deps, "المكتبات", "Libraries"], [d.notes, "الملاحظات", "Notes"]];
  if (typeof d.vulns === "number" && d.vulns >= 0) list.push([d.vulns, "ثغرات معروفة", "Known vulnerabilities"]);
  for (const [v, ar, en] of list) {
    const t = el("div", "tile");
    t.append(el("b", "", num(v)), elT("span", "", ar, en));
    tiles.append(t);
  }
  const al = $("alerts");
  al.textContent = "";
  for (const a of Array.isArray(d.alerts) ? d.alerts : []) al.append(alertBox(a));
  const view = typeof d.view === "string" && /^\/view\/[0-9]+$/.test(d.view) ? d.view : "";
  $("openRep").onclick = () => { if (view) window.open(view, "_blank"); };
  $("result").hidden = false;
  arc.getBoundingClientRect();
  arc.style.transition = "";
  requestAnimationFrame(() => (arc.style.strokeDashoffset = (402 * (1 - h / 100)).toFixed(1)));
  if (d.watched === true) loadState();
  toast("اكتمل الفحص — الدرجة " + num(d.health) + "/100 (" + grade + ")", "Scan complete — score " + num(d.health) + "/100 (" + grade + ")");
}

// Portfolio view.
async function loadState() {
  try {
    const s = await getJSON("/api/state");
    S.systems = s && Array.isArray(s.systems) ? s.systems : [];
  } catch (e) {}
  drawCards();
}
function drawCards() {
  const g = $("cards");
  g.textContent = "";
  const n = S.systems.length;
  if (n) setT($("count"), n + " نظام مراقب", n + " watched " + (n === 1 ? "system" : "systems"));
  else $("count").textContent = "";
  if (!n) {
    g.append(elT("p", "empty", "لا أنظمة مراقبة بعد — افحص نظامًا وفعّل «أضِف إلى المراقبة».", "No watched systems yet — scan a system with “Add to monitoring” on."));
    return;
  }
  for (const s of S.systems) {
    const snaps = s && Array.isArray(s.snapshots) ? s.snapshots : [];
    if (snaps.length) g.append(card(s, snaps));
  }
}
function ring(h, c) {
  const w = el("div", "mini");
  const s = svg("svg", { width: 60, height: 60, viewBox: "0 0 60 60" });
  s.append(svg("circle", { cx: 30, cy: 30, r: 24, stroke: "var(--hair)" }),
    svg("circle", { cx: 30, cy: 30, r: 24, stroke: c, "stroke-linecap": "round", "stroke-dasharray": 151, "stroke-dashoffset": (151 * (1 - Math.max(0, Math.min(100, h)) / 100)).toFixed(1) }));
  const b = el("b", "", h);
  b.style.color = c;
  w.append(s, b);
  return w;
}
function spark(snaps, c) {
  const n = snaps.length;
  const pts = snaps.map((x, i) => (4 + (262 * i) / (n - 1)).toFixed(1) + "," + (35 - (30 * num(x.health)) / 100).toFixed(1)).join(" ");
  const s = svg("svg", { class: "spark", width: 270, height: 38, viewBox: "0 0 270 38" });
  s.append(svg("polyline", { points: pts, fill: "none", stroke: c, "stroke-width": 2, "stroke-linejoin": "round", "stroke-linecap": "round" }));
  return s;
}
const vulnText = (x) => (x.audited === true ? num(x.vulns) : "—");
function card(s, snaps) {
  const last = snaps[snaps.length - 1];
  const h = num(last.health);
  const c = hcol(h);
  const cd = el("article", "card pc");
  const top = el("div", "pt");
  const who = el("div", "who");
  who.append(el("h3", "nm", s.name), el("div", "pth", s.path));
  top.append(ring(h, c), who);
  const figs = el("div", "figs");
  for (const [v, ar, en] of [[num(last.endpoints), "API", "API"], [num(last.deps), "مكتبة", "libraries"], [vulnText(last), "ثغرة", "vulns"], [snaps.length, "فحص", "scans"]]) {
    const f = el("div", "fig");
    f.append(el("b", "", v), elT("span", "", ar, en));
    figs.append(f);
  }
  cd.append(top, figs);
  if (snaps.length >= 2) cd.append(spark(snaps, c));
  const hist = el("div", "tw hist");
  hist.hidden = true;
  const tb = el("table");
  const hr = el("tr");
  for (const [ar, en] of [["التاريخ", "Date"], ["الصحة", "Health"], ["API", "API"], ["مكتبات", "Libraries"], ["ثغرات", "Vulns"]]) hr.append(elT("th", "", ar, en));
  tb.append(el("thead"), el("tbody"));
  tb.tHead.append(hr);
  for (const x of snaps.slice().reverse()) {
    const tr = el("tr");
    const hx = num(x.health);
    const hc = el("td", "", hx + " (" + str(x.grade) + ")");
    hc.style.color = hcol(hx);
    tr.append(el("td", "ltr", when(x.at)), hc, el("td", "", num(x.endpoints)), el("td", "", num(x.deps)), el("td", "", vulnText(x)));
    tb.tBodies[0].append(tr);
  }
  hist.append(tb);
  const again = elT("button", "btn sm", "أعد الفحص", "Scan again");
  again.type = "button";
  again.onclick = () => {
    $("path").value = str(s.path);
    $("excl").value = Array.isArray(s.excludes) ? s.excludes.join(",") : str(s.excludes);
    $("watch").checked = true;
    $("audit").checked = true;
    show("scan");
    startScan();
  };
  cd.append(hist, again);
  cd.onclick = (e) => {
    if (e.target.closest("button")) return;
    hist.hidden = !hist.hidden;
  };
  return cd;
}
const runIdle = () => setT($("runAll"), "افحص الكل الآن", "Scan all now");
async function runAll() {
  const b = $("runAll");
  if (S.running) return;
  S.running = true;
  const r = await post("/api/run", { audit: true });
  if (!r.ok || r.data.id == null) {
    S.running = false;
    return toast("تعذّر البدء", "Could not start", true);
  }
  b.disabled = true;
  setT(b, "يفحص الكل…", "Scanning all…");
  const log = $("runLog");
  const al = $("runAlerts");
  log.hidden = al.hidden = false;
  log.textContent = al.textContent = "";
  follow(r.data.id, (ev) => {
    if (ev.type === "log") logLine(log, ev.text);
    else if (ev.type === "error") logLine(log, ev.text, true);
    else if (ev.type === "done") {
      const d = ev.data || {};
      const alerts = Array.isArray(d.alerts) ? d.alerts : [];
      if (alerts.length) alerts.forEach((a) => al.append(alertBox(a)));
      else al.append(alertBox({ level: "info", ar: "لا تغييرات منذ آخر فحص — كل شيء مستقر.", en: "No changes since the last scan — all stable." }));
      if (Array.isArray(d.notified) && d.notified.length) toast("أُرسلت التنبيهات عبر: " + d.notified.join(", "), "Alerts sent via: " + d.notified.join(", "));
      loadState();
    }
  }, () => {
    S.running = false;
    b.disabled = false;
    runIdle();
  });
}

// Notifications view.
const NF = [
  ["telegram_token", "Telegram Bot Token", "123456789:AAHk…", 1],
  ["telegram_chat", "Telegram Chat ID", "-1001234567890"],
  ["slack_webhook", "Slack Webhook", "https://hooks.slack.com/services/T000/B000/XXXX"],
  ["discord_webhook", "Discord Webhook", "https://discord.com/api/webhooks/123/abc"],
  ["smtp_host", "SMTP Host", "smtp.example.com"],
  ["smtp_port", "SMTP Port", "587"],
  ["smtp_user", "SMTP User", "alerts@example.com"],
  ["smtp_pass", "SMTP Password", "app password", 2],
  ["email_to", "Email To", "team@example.com"],
  ["email_from", "Email From", "korvo@example.com"],
];
function buildNotify() {
  const f = $("nform");
  for (const [k, label, ph, kind] of NF) {
    const l = el("label", "fl");
    const i = el("input", "in");
    i.id = "n-" + k;
    i.dir = "ltr";
    i.autocomplete = kind === 2 ? "new-password" : "off";
    i.spellcheck = false;
    if (kind === 2) i.type = "password";
    setPh(i, ph);
    if (kind) i.oninput = () => fitDir(i);
    l.append(el("span", "", label), i);
    f.append(l);
  }
}
// A secret field reads its "saved" placeholder in the page's direction, and what is typed left to right.
function fitDir(i) {
  i.dir = i.value || !i.dataset.saved || english() ? "ltr" : "rtl";
}
async function loadNotify() {
  let c;
  try { c = await getJSON("/api/notify"); } catch (e) { return; }
  if (!c || typeof c !== "object") return;
  NF.forEach(([k, , ph, kind]) => {
    const i = $("n-" + k);
    i.value = kind || c[k] == null ? "" : String(c[k]);
    if (!kind) return;
    const saved = c[k + "_set"] === true;
    i.dataset.saved = saved ? "1" : "";
    if (saved) setPh(i, "••••••••  (محفوظ — اتركه فارغًا للإبقاء عليه)", "••••••••  (saved — leave empty to keep it)");
    else setPh(i, ph);
    fitDir(i);
  });
}
async function saveNotify() {
  const body = {};
  for (const [k] of NF) body[k] = $("n-" + k).value.trim();
  const r = await post("/api/notify", body);
  if (r.ok && r.data.status === "ok") {
    toast("حُفظت الإعدادات", "Settings saved");
    loadNotify();
  } else toast("تعذّر الحفظ", "Could not save", true);
}
async function testNotify() {
  const b = $("nTest");
  b.disabled = true;
  const r = await post("/api/notify-test", {});
  b.disabled = false;
  if (!r.ok) return toast("تعذّر الإرسال", "Could not send", true);
  const d = r.data;
  if (!Array.isArray(d.channels) || !d.channels.length) return toast("لا قنوات مضبوطة — احفظ الإعدادات أولًا", "No channels set up — save the settings first", true);
  if (Array.isArray(d.sent) && d.sent.length) toast("وصلت التجربة عبر: " + d.sent.join(", "), "Test delivered via: " + d.sent.join(", "));
  const failed = d.failed && typeof d.failed === "object" ? Object.keys(d.failed) : [];
  const list = failed.map((n) => n + " — " + str(d.failed[n])).join(" · ");
  if (failed.length) toast("فشلت: " + list, "Failed: " + list, true);
}

// Chat view.
const DEF_MODEL = { kimi: "kimi-latest", claude: "claude-sonnet-4-5", deepseek: "deepseek-chat", openai: "gpt-4o-mini" };
const KEY_FORM = { claude: "sk-ant-…" };
let keySet = false;
// statusLine gives the model status line in one language, the outside names as isolated text.
function statusLine(b, en) {
  const f = document.createDocumentFragment();
  const add = (t) => f.append(document.createTextNode(t));
  const cloud = b.kind === "cloud";
  if (S.model) {
    add(cloud ? (en ? "Cloud brain: " : "عقل سحابي: ") : en ? "Local brain connected: " : "عقل محلي متصل: ");
    f.append(el("bdi", "", str(b.model)));
    if (b.scanned === true) {
      add(en ? " · answering from the evidence of " : " · يجيب من أدلة ");
      f.append(el("bdi", "", str(b.target)));
    } else add(en ? " · scan a system first so it can answer from its evidence" : " · افحص نظامًا أولًا ليجيب من أدلته");
    if (num(b.indexed) > 0) add(" · " + (en ? "semantic index: " + num(b.indexed) + " units" : "فهرس دلالي: " + num(b.indexed) + " وحدة"));
    if (cloud) {
      add(" · ");
      f.append(el("span", "wt", en ? "evidence is sent to the provider" : "الأدلة تُرسل للمزوّد"));
    }
  } else {
    add(en ? "No brain — install " : "لا يوجد عقل — ثبّت ");
    f.append(el("b", "", "Ollama"));
    add(en ? " (such as qwen2.5), or enable a cloud brain under “⚙ Brain source”" : " (مثل qwen2.5)، أو فعّل عقلًا سحابيًا من «⚙ مصدر العقل»");
  }
  const s = el("span");
  s.setAttribute(en ? "data-en" : "data-ar", "");
  s.append(f);
  return s;
}
async function brain() {
  let b;
  try { b = await getJSON("/api/brain"); } catch (e) { return; }
  if (!b || typeof b !== "object") return;
  S.model = b.present === true;
  const cloud = S.model && b.kind === "cloud";
  $("cloudWarn").hidden = !cloud;
  const line = $("brainLine");
  line.textContent = "";
  line.className = "bl" + (S.model ? (cloud ? " cloud" : " local") : "");
  line.append(statusLine(b, false), statusLine(b, true));
}
const mode = () => document.querySelector('input[name="mode"]:checked').value;
function brainForm() {
  const p = $("bProv").value;
  $("cloudBox").hidden = mode() !== "cloud";
  $("bBaseF").hidden = p !== "custom";
  if (DEF_MODEL[p]) setPh($("bModel"), DEF_MODEL[p]);
  else setPh($("bModel"), "اسم النموذج عند المزوّد", "the provider's model name");
  if (keySet) setPh($("bKey"), "مفتاح محفوظ — اتركه فارغًا للإبقاء عليه", "a key is saved — leave empty to keep it");
  else setPh($("bKey"), KEY_FORM[p] || "sk-…");
}
async function toggleBrain() {
  const panel = $("brainPanel");
  if (!panel.hidden) return (panel.hidden = true);
  let c;
  try { c = await getJSON("/api/brain-config"); } catch (e) { c = null; }
  if (!c || typeof c !== "object") return toast("تعذّر قراءة الإعدادات", "Could not read the settings", true);
  document.querySelector('input[name="mode"][value="' + (c.mode === "cloud" ? "cloud" : "local") + '"]').checked = true;
  $("bProv").value = DEF_MODEL[c.provider] ? c.provider : c.provider ? "custom" : "kimi";
  $("bModel").value = str(c.model);
  $("bBase").value = str(c.base);
  $("bKey").value = "";
  keySet = c.key_set === true;
  brainForm();
  panel.hidden = false;
}
async function saveBrain() {
  const m = mode();
  const provider = $("bProv").value;
  const r = await post("/api/brain-config", {
    mode: m, provider, api_key: $("bKey").value.trim(), model: $("bModel").value.trim(), base: provider === "custom" ? $("bBase").value.trim() : "",
  });
  if (r.ok && r.data.ok === true) {
    if (m === "cloud") toast("العقل السحابي مفعّل: " + str(r.data.model), "Cloud brain on: " + str(r.data.model));
    else toast("رجعت للعقل المحلي — خصوصية كاملة", "Back to the local brain — full privacy");
    $("brainPanel").hidden = true;
    $("bKey").value = "";
    brain();
  } else if (r.data.error === "nokey") toast("أدخل مفتاح API أولًا", "Enter an API key first", true);
  else toast("تعذّر الحفظ", "Could not save", true);
}
function scrollChat() {
  const m = $("msgs");
  m.scrollTop = m.scrollHeight;
  if (m.lastElementChild) m.lastElementChild.scrollIntoView({ block: "nearest" });
}
const BROKEN = "انقطع الاتصال أثناء الجواب — أعد المحاولة.";
async function ask(given) {
  const q = str(given == null ? $("q").value : given).trim();
  if (S.busy || !q) return;
  if (!S.model) return toast("ثبّت Ollama أولًا ليعمل «اسأل نظامك»", "Install Ollama first so that “Ask your system” works", true);
  S.busy = true;
  $("askBtn").disabled = true;
  const help = $("help");
  if (help) help.remove();
  $("q").value = "";
  const list = $("msgs");
  list.append(el("div", "msg u", q));
  const bub = el("div", "msg a");
  const tx = el("span", "tx");
  const cur = el("span", "cur");
  bub.append(tx, cur);
  list.append(bub);
  scrollChat();
  let answer = "";
  let ended = false;
  let broken = false;
  let badge = null;
  const chips = el("div", "chips");
  const byKey = new Map();
  const keyOf = (s) => str(s.file) + ":" + num(s.line);
  const handle = (piece) => {
    if (!piece.startsWith("data: ")) return;
    let ev;
    try { ev = JSON.parse(piece.slice(6)); } catch (e) { return; }
    if (!ev || typeof ev !== "object") return;
    const data = Array.isArray(ev.data) ? ev.data.filter((s) => s && typeof s === "object") : [];
    if (ev.type === "token") {
      const t = str(ev.text);
      answer += t;
      tx.append(document.createTextNode(t));
      scrollChat();
    } else if (ev.type === "sources") {
      for (const s of data) {
        const key = keyOf(s);
        if (byKey.has(key)) continue;
        const c = el("span", "chip", key);
        if (s.name) c.title = str(s.name);
        byKey.set(key, c);
        chips.append(c);
      }
    } else if (ev.type === "cited") {
      const cited = new Set(data.map(keyOf));
      for (const [key, c] of byKey) {
        c.classList.toggle("cited", cited.has(key));
        c.classList.toggle("dim", !cited.has(key));
      }
    } else if (ev.type === "verify") {
      const v = ev.data && typeof ev.data === "object" ? ev.data : {};
      const issues = Array.isArray(v.issues) ? v.issues.map(str).join(" · ") : "";
      badge = v.ok === true ? elT("div", "badge ok", "✓ تحقّق ذاتي: كل الاستشهادات مطابقة للأدلة", "✓ Self-check: every citation matches the evidence")
        : elT("div", "badge warn", "⚠ المدقّق: " + issues, "⚠ Checker: " + issues);
    } else if (ev.type === "error") {
      answer = str(ev.text);
      tx.textContent = answer;
      bub.classList.add("bad");
      ended = true;
    } else if (ev.type === "done") ended = true;
  };
  try {
    const r = await api("/api/chat", { method: "POST", body: JSON.stringify({ q, history: S.history }) });
    if (!r.ok || !r.body) throw new Error("HTTP " + r.status);
    const rd = r.body.getReader();
    const dec = new TextDecoder("utf-8");
    let buf = "";
    for (;;) {
      const { value, done } = await rd.read();
      if (done) break;
      buf += dec.decode(value, { stream: true });
      const parts = buf.split("\n\n");
      buf = parts.pop();
      parts.forEach(handle);
    }
    buf += dec.decode();
    if (buf.trim()) handle(buf.trim());
    // A stream that stops before its last event was cut.
    if (!ended) broken = true;
  } catch (e) {
    broken = true;
  }
  if (broken) {
    answer = BROKEN;
    setT(tx, BROKEN, "The connection broke during the answer — try again.");
    bub.classList.add("bad");
  }
  cur.remove();
  if (byKey.size) bub.append(chips);
  if (badge) bub.append(badge);
  S.history.push({ role: "user", content: q }, { role: "assistant", content: answer });
  S.busy = false;
  $("askBtn").disabled = false;
  scrollChat();
}

async function stop() {
  if (S.scanning || S.running) return toast("انتظر انتهاء الفحص الجاري أولًا", "Wait for the running scan to finish first", true);
  try { await api("/api/quit", { method: "POST", body: "{}" }); } catch (e) {}
  clearInterval(S.timer);
  document.body.textContent = "";
  const f = el("div", "bye");
  f.append(el("div", "wv", "👋"), elT("h1", "", "توقّف كورفو", "korvo has stopped"),
    elT("p", "", "أغلق هذا التبويب — وانقر أيقونة كورفو متى أردت العودة.", "Close this tab — and click the korvo icon whenever you want to come back."));
  document.body.append(f);
}

for (const b of document.querySelectorAll(".nav")) b.onclick = () => {
  show(b.dataset.v);
  history.replaceState(null, "", "#" + b.dataset.v);
};
window.addEventListener("hashchange", () => show(location.hash.slice(1)));
$("theme").onclick = () => ROOT.classList.toggle("dark");
$("lang").onclick = () => {
  setLang(!english());
  for (const k of ["telegram_token", "smtp_pass"]) fitDir($("n-" + k));
};
$("scanBtn").onclick = startScan;
$("path").onkeydown = (e) => { if (e.key === "Enter") startScan(); };
$("toPort").onclick = () => { show("portfolio"); history.replaceState(null, "", "#portfolio"); };
$("runAll").onclick = runAll;
$("nSave").onclick = saveNotify;
$("nTest").onclick = testNotify;
$("gear").onclick = toggleBrain;
$("bCancel").onclick = () => ($("brainPanel").hidden = true);
$("bSave").onclick = saveBrain;
$("bProv").onchange = brainForm;
for (const r of document.querySelectorAll('input[name="mode"]')) r.onchange = brainForm;
$("askBtn").onclick = () => ask();
$("q").onkeydown = (e) => { if (e.key === "Enter" && !e.isComposing) ask(); };
for (const s of document.querySelectorAll(".sug")) s.onclick = () => ask(s.querySelector(english() ? "[data-en]" : "[data-ar]").textContent);
$("stop").onclick = stop;
scanIdle();
runIdle();
buildNotify();
show(location.hash.slice(1));
loadState().then(loadNotify);
brain();
S.timer = setInterval(brain, 30000);
</script>
</body>
</html>
)KP";

}  // namespace korvo::ui
