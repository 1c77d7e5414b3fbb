// The comparison page's stylesheet: eight colours of the report page's palette with the same
// light and dark values, and the three of the row tags. Font stacks end in system fonts, so the
// page reads well offline; Latin names keep their reading order inside the right-to-left page.
#include "reportgen/internal/compare_page.h"

namespace korvo::reportgen::internal {

// Colours are custom properties set in :root and overridden under html.dark, so the theme button
// swaps the palette by toggling one class; CompareHTML's delta uses --add, --rem and --muted
// directly. Language spans are hidden by the en class, matching the inline handlers. code and
// score numbers are forced left-to-right and isolated so paths and arrows read correctly inside
// the right-to-left page. Below 600px padding and sizes shrink; print forces the light values in
// both themes, hides the sticky top bar and keeps tag colours printed.
const std::string_view kCompareStyle = R"css(
:root{--page:#f9f9f7;--surf:#fcfcfb;--ink:#0b0b0b;--ink2:#52514e;--muted:#898781;--hair:#e1e0d9;--ring:rgba(11,11,11,.10);--acc:#2a78d6;--add:#1e7f5c;--rem:#d03b3b;--warn:#b97e10;color-scheme:light}
html.dark{--page:#0d0d0d;--surf:#1a1a19;--ink:#ffffff;--ink2:#c3c2b7;--muted:#898781;--hair:#2c2c2a;--ring:rgba(255,255,255,.10);--acc:#3987e5;--add:#3fbf8f;--rem:#e0645c;--warn:#e0a83f;color-scheme:dark}
html:not(.en) [data-en]{display:none!important}
html.en [data-ar]{display:none!important}
*,*::before,*::after{box-sizing:border-box}
html{-webkit-text-size-adjust:100%;text-size-adjust:100%}
body{margin:0;background:var(--page);color:var(--ink);font:15px/1.6 "Inter","Segoe UI",system-ui,-apple-system,Roboto,"Noto Sans","DejaVu Sans",sans-serif;-webkit-font-smoothing:antialiased;overflow-wrap:break-word}
html[dir=rtl] body{font-family:"IBM Plex Sans Arabic","Segoe UI",system-ui,-apple-system,"Noto Sans Arabic","Noto Sans","DejaVu Sans",sans-serif}
code{font-family:ui-monospace,"Cascadia Mono","Cascadia Code",Consolas,"SF Mono",Menlo,"DejaVu Sans Mono",monospace;font-size:.84em;direction:ltr;unicode-bidi:isolate;overflow-wrap:anywhere;word-break:break-word;background:var(--page);border:1px solid var(--ring);color:var(--ink);padding:.05em .45em;border-radius:5px}
.wrap{max-width:980px;margin:0 auto;padding:0 28px 40px}
.top{position:sticky;top:0;z-index:20;display:flex;align-items:center;gap:10px;padding:14px 0;background:var(--page);border-bottom:1px solid var(--hair)}
.wm{display:inline-flex;align-items:center;gap:8px;min-width:0;font-family:"Inter Tight","Segoe UI",system-ui,-apple-system,Roboto,"Noto Sans","DejaVu Sans",sans-serif;font-weight:850;font-size:17px;letter-spacing:-.01em;white-space:nowrap}
.wm::before{content:"";width:11px;height:11px;border-radius:50%;background:var(--acc);flex:none}
.wm span{font-weight:600;color:var(--muted)}
.ctl{margin-inline-start:auto;display:flex;gap:8px;flex:none}
.btn{cursor:pointer;width:36px;height:36px;padding:0;border-radius:50%;border:1px solid var(--ring);background:var(--surf);color:var(--ink);font-size:16px;line-height:1;display:inline-flex;align-items:center;justify-content:center;transition:border-color .15s}
.btn:hover{border-color:var(--acc)}
h1{font-family:"Inter Tight","Segoe UI",system-ui,-apple-system,Roboto,"Noto Sans","DejaVu Sans",sans-serif;font-size:clamp(28px,5vw,46px);line-height:1.12;font-weight:850;letter-spacing:-.02em;margin:34px 0 6px;unicode-bidi:plaintext;overflow-wrap:anywhere}
html[dir=rtl] h1{text-align:right}
html.en h1{text-align:left}
.sub{color:var(--ink2);font-size:14.5px;margin-bottom:22px}
.hd{display:flex;flex-wrap:wrap;align-items:center;gap:12px 34px;background:var(--surf);border:1px solid var(--ring);border-radius:16px;padding:20px 24px}
.big,.delta{font-family:"Inter Tight","Segoe UI",system-ui,-apple-system,Roboto,"Noto Sans","DejaVu Sans",sans-serif;font-weight:850;line-height:1.1;direction:ltr;unicode-bidi:isolate;font-variant-numeric:tabular-nums;letter-spacing:-.02em}
.big{font-size:38px;color:var(--ink)}
.delta{font-size:26px}
.sec{margin-top:34px}
.sec h2{font-size:19px;line-height:1.3;font-weight:700;margin:0 0 12px;padding-bottom:8px;border-bottom:1px solid var(--hair)}
.row{display:flex;align-items:baseline;flex-wrap:wrap;gap:6px 10px;min-width:0;padding:9px 14px;margin-bottom:6px;background:var(--surf);border:1px solid var(--ring);border-radius:10px}
.row>span:not(.tag){min-width:0;overflow-wrap:anywhere;unicode-bidi:plaintext}
.tag{flex:none;align-self:center;font:700 11px/1.6 "Inter","Segoe UI",system-ui,-apple-system,Roboto,"Noto Sans","DejaVu Sans",sans-serif;letter-spacing:.06em;color:#fff;padding:1px 8px;border-radius:6px;direction:ltr}
.tag.add{background:var(--add)}
.tag.rem{background:var(--rem)}
.tag.chg{background:var(--warn)}
.empty{padding:12px 14px;color:var(--muted);background:var(--surf);border:1px dashed var(--hair);border-radius:10px}
@media (max-width:600px){.wrap{padding:0 16px 32px}.hd{padding:16px 18px;gap:8px 22px}.big{font-size:30px}.delta{font-size:22px}.row{padding:8px 11px}}
@media print{
:root,html.dark{--page:#fff;--surf:#fff;--ink:#0b0b0b;--ink2:#52514e;--muted:#6d6b66;--hair:#e1e0d9;--ring:#d0d0d0;--acc:#2a78d6;--add:#1e7f5c;--rem:#d03b3b;--warn:#b97e10;color-scheme:light}
.top{display:none!important}
.wrap{max-width:none;padding:0}
.row,.hd{break-inside:avoid}
.tag{-webkit-print-color-adjust:exact;print-color-adjust:exact}
}
)css";

}  // namespace korvo::reportgen::internal
