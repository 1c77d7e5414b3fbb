// The portfolio page's stylesheet: the report page's palette and type, its own layout. Latin
// names keep their reading order inside the right-to-left page; every font stack ends in
// system fonts, so the page reads well offline. The health colours are fixed in the markup and
// made for the light page, so the dark page lifts the rings and sparklines.
#include "reportgen/internal/portfolio_page.h"

namespace korvo::reportgen::internal {

// Colours live in custom properties: html.dark, switched by the page's toggle button, redefines
// them, and the print rules reset both palettes to light with no shadows, hide the toggle and keep
// each card whole on one page. .ring svg is turned by -90 degrees so the ring's dash starts at the
// top. .cardtop gives the name block the spare width while the ring and trend keep their size, and
// min-width:0 lets long names wrap instead of widening the card. Below 720px wide the grid drops
// to one column.
const std::string_view kPortfolioStyle = R"css(
:root{--page:#f9f9f7;--surf:#fcfcfb;--ink:#0b0b0b;--ink2:#52514e;--muted:#898781;--hair:#e1e0d9;--acc:#2a78d6;--good:#1e7f5c;--warn:#b97e10;--bad:#d03b3b;
--ring:rgba(11,11,11,.10);--accsoft:#e8f0fb;--mutedbg:#efeeea;--badsoft:rgba(208,59,59,.09);
--f-en:"Inter","Segoe UI",system-ui,-apple-system,Roboto,"Noto Sans","DejaVu Sans",sans-serif;
--f-ar:"IBM Plex Sans Arabic","Segoe UI",system-ui,-apple-system,"Noto Sans Arabic","Noto Sans","DejaVu Sans",sans-serif;
--f-disp:"Inter Tight","Segoe UI",system-ui,-apple-system,Roboto,"Noto Sans","DejaVu Sans",sans-serif;
--f-mono:ui-monospace,"Cascadia Mono","Cascadia Code",Consolas,"SF Mono",Menlo,"DejaVu Sans Mono",monospace;
--shadow:0 1px 2px rgba(11,11,11,.04),0 4px 16px rgba(11,11,11,.035);color-scheme:light}
html.dark{--page:#0d0d0d;--surf:#1a1a19;--ink:#fff;--ink2:#c3c2b7;--muted:#898781;--hair:#2c2c2a;--acc:#3987e5;--good:#3fbf8f;--warn:#e0a83f;--bad:#e0645c;
--ring:rgba(255,255,255,.10);--accsoft:#14233a;--mutedbg:#262624;--badsoft:rgba(224,100,92,.14);--shadow:0 1px 2px rgba(0,0,0,.4);color-scheme:dark}
*,*::before,*::after{box-sizing:border-box}
html{-webkit-text-size-adjust:100%;text-size-adjust:100%}
body{margin:0;background:var(--page);color:var(--ink);font:15px/1.6 var(--f-ar);-webkit-font-smoothing:antialiased;overflow-wrap:break-word}
code{font-family:var(--f-mono);font-size:.84em;direction:ltr;unicode-bidi:isolate;overflow-wrap:anywhere;background:var(--mutedbg);color:var(--ink);padding:.1em .45em;border-radius:5px}
.wrap{max-width:1080px;margin:0 auto;padding:0 28px 40px}
.top{display:flex;align-items:center;gap:10px;padding:14px 0;border-bottom:1px solid var(--hair)}
.wm{display:inline-flex;align-items:center;gap:10px;font-family:var(--f-disp);font-weight:850;font-size:17px;letter-spacing:-.01em;white-space:nowrap}
.wm::before{content:"";width:11px;height:11px;border-radius:50%;background:var(--acc);box-shadow:0 0 0 4px var(--accsoft);flex:none}
.wm i{font-style:normal;font-weight:500;color:var(--muted);font-family:var(--f-ar)}
.tog{margin-inline-start:auto;cursor:pointer;width:34px;height:34px;border-radius:50%;border:1px solid var(--ring);background:var(--surf);color:var(--ink);font-size:16px;line-height:1;display:inline-flex;align-items:center;justify-content:center;transition:background .15s,border-color .15s}
.tog:hover{border-color:var(--acc);background:var(--accsoft)}
h1{font-size:clamp(28px,4.6vw,44px);line-height:1.15;font-weight:800;letter-spacing:-.01em;margin:36px 0 6px}
.sub{color:var(--ink2);font-size:14.5px}
.grid{display:grid;grid-template-columns:repeat(auto-fill,minmax(300px,1fr));gap:14px;margin-top:26px}
.card{display:flex;flex-direction:column;gap:14px;min-width:0;background:var(--surf);border:1px solid var(--ring);border-radius:16px;padding:18px 20px;box-shadow:var(--shadow)}
.cardtop{display:flex;align-items:center;gap:14px;min-width:0}
.cardtop>div:not(.ring):not(.trend){flex:1;min-width:0}
.ring{position:relative;width:60px;height:60px;flex:none}
.ring svg{display:block;transform:rotate(-90deg)}
.ring b{position:absolute;inset:0;display:flex;align-items:center;justify-content:center;font-family:var(--f-disp);font-size:19px;font-weight:850;letter-spacing:-.02em;font-variant-numeric:tabular-nums}
.nm{font-family:var(--f-disp);font-size:17px;font-weight:700;line-height:1.3;unicode-bidi:plaintext;text-align:right;overflow-wrap:anywhere}
.gr{margin-top:2px;font-size:12.5px;color:var(--muted)}
.trend{flex:none;align-self:flex-start;direction:ltr;unicode-bidi:isolate;white-space:nowrap;font-family:var(--f-disp);font-size:14px;font-weight:850;font-variant-numeric:tabular-nums}
.spark svg{display:block;width:100%;height:44px;overflow:visible}
.sparkcap{display:flex;justify-content:space-between;gap:10px;margin-top:4px;direction:ltr;font-size:11.5px;color:var(--muted);font-variant-numeric:tabular-nums}
.stats{display:flex;flex-wrap:wrap;gap:6px}
.pill{display:inline-flex;align-items:baseline;gap:4px;background:var(--page);border:1px solid var(--ring);border-radius:999px;padding:2px 10px;font-size:12px;line-height:1.6;color:var(--ink2);white-space:nowrap}
.pill b{color:var(--ink);font-weight:700;font-variant-numeric:tabular-nums}
.pill.vuln{background:var(--badsoft);border-color:var(--bad);color:var(--bad)}
.pill.vuln b{color:var(--bad)}
html.dark .ring,html.dark .spark svg{filter:brightness(1.45)}
.empty{margin-top:28px;padding:40px 24px;border:1px dashed var(--hair);border-radius:16px;background:var(--surf);color:var(--ink2);text-align:center;font-size:15px;line-height:2}
.empty code,.foot code{white-space:nowrap}
.foot{margin-top:48px;padding:20px 0 6px;border-top:1px solid var(--hair);font-size:12.5px;line-height:1.9;color:var(--muted)}
@media (max-width:720px){
.wrap{padding:0 16px 32px}
h1{margin-top:26px}
.grid{grid-template-columns:minmax(0,1fr);gap:12px}
.card{padding:16px;border-radius:14px}
}
@media print{
:root,html.dark{--page:#fff;--surf:#fff;--ink:#0b0b0b;--ink2:#52514e;--muted:#6d6b66;--hair:#e1e0d9;--ring:#d0d0d0;--good:#1e7f5c;--bad:#d03b3b;--shadow:none;color-scheme:light}
.tog{display:none}
.card{break-inside:avoid;box-shadow:none}
}
)css";

}  // namespace korvo::reportgen::internal
