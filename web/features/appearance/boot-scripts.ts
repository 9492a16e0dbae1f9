// Inline scripts that run while the document is parsed, before the first
// paint and before the page's own scripts attach.
import { FONT_FAMILIES, COLOR_PALETTES } from "./appearance";

/**
 * In the head: the theme from the "kolvex-theme" cookie, else from local
 * storage; "system" or anything unknown follows the system's colour scheme.
 * The stored palette is applied too, so it does not flash in after hydration.
 */
export const THEME_BOOT_SCRIPT = `(function(){try{var t=null,c=document.cookie.split(";");for(var i=0;i<c.length;i++){var p=c[i].trim();if(p.indexOf("kolvex-theme=")===0){t=p.slice(13);break}}if(t===null)t=localStorage.getItem("kolvex-theme");var d=t==="dark"||(t!=="light"&&window.matchMedia("(prefers-color-scheme: dark)").matches);document.documentElement.classList.add(d?"dark":"light")}catch(e){}try{var v=localStorage.getItem("kolvex-palette");if(${JSON.stringify(
  COLOR_PALETTES.map((p) => p.id).filter((id) => id !== "default"),
)}.indexOf(v)>=0)document.documentElement.classList.add("palette-"+v)}catch(e){}})();`;

/** First in the body: the stored font family, when it is a known one. */
export const FONT_BOOT_SCRIPT = `(function(){try{var f=localStorage.getItem("kolvex-font");if(${JSON.stringify(
  FONT_FAMILIES.map((f) => f.id),
)}.indexOf(f)>=0){document.body.classList.remove("font-geist");document.body.classList.add("font-"+f)}}catch(e){}})();`;
