// Draws the site's images (product mark, icons, social card, the hero's app
// pictures) with the system's Chromium. Run by hand when the artwork changes;
// the results are committed under public/.
import { writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const pub = join(dirname(fileURLToPath(import.meta.url)), "../public");

const MARK = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64">
  <defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1">
    <stop offset="0" stop-color="#27272a"/><stop offset="1" stop-color="#09090b"/></linearGradient></defs>
  <rect width="64" height="64" rx="14" fill="url(#g)"/>
  <circle cx="19" cy="45" r="5" fill="#fafafa"/>
  <path d="M14 28a22 22 0 0 1 22 22" stroke="#fafafa" stroke-width="6" fill="none" stroke-linecap="round"/>
  <path d="M14 14a36 36 0 0 1 36 36" stroke="#a1a1aa" stroke-width="6" fill="none" stroke-linecap="round"/>
</svg>`;

const card = (title, source, hue) => `
  <div class="card"><div class="thumb" style="background:linear-gradient(135deg,hsl(${hue} 60% 60%),hsl(${hue + 40} 60% 40%))"></div>
  <div><div class="src">${source} · 2h ago</div><div class="t">${title}</div>
  <div class="s">A short summary of the article, cut at a word boundary so the card stays tidy...</div></div></div>`;

const appMock = (dark) => `<html><head><style>
  body{margin:0;font:14px system-ui,sans-serif;display:flex;height:100vh;
    background:${dark ? "#18181b" : "#fafafa"};color:${dark ? "#fafafa" : "#09090b"}}
  .side{width:256px;border-right:1px solid ${dark ? "#ffffff1a" : "#e4e4e7"};padding:20px;box-sizing:border-box}
  .brand{display:flex;gap:10px;align-items:center;font-weight:700;margin-bottom:28px}
  .brand svg{width:28px;height:28px}
  .h{font-size:11px;text-transform:uppercase;letter-spacing:.08em;color:${dark ? "#9f9fa9" : "#71717b"};margin:18px 0 8px}
  .nav{padding:7px 10px;border-radius:8px;margin:2px 0}
  .on{background:${dark ? "#27272a" : "#f4f4f5"};font-weight:600}
  main{flex:1;padding:28px 40px;overflow:hidden}
  h1{margin:0 0 4px;font-size:26px}.up{color:${dark ? "#9f9fa9" : "#71717b"};margin-bottom:22px}
  .card{display:flex;gap:16px;padding:14px;border:1px solid ${dark ? "#ffffff1a" : "#e4e4e7"};border-radius:12px;margin-bottom:12px;max-width:760px}
  .thumb{width:120px;height:80px;border-radius:8px;flex:none}
  .src{font-size:12px;color:${dark ? "#9f9fa9" : "#71717b"}}.t{font-weight:600;margin:4px 0}
  .s{color:${dark ? "#9f9fa9" : "#71717b"};font-size:13px}
</style></head><body>
  <div class="side"><div class="brand">${MARK}KOLVEX</div>
    <div class="h">Categories</div><div class="nav on">Music</div><div class="nav">TV Shows</div>
    <div class="nav">Games</div><div class="nav">Books</div>
    <div class="h">Boards</div><div class="nav">Read Later</div><div class="nav">New Board</div>
    <div class="h">Custom Feeds</div><div class="nav">Add Feed</div></div>
  <main><h1>Music</h1><div class="up">Last updated just now</div>
    ${card("A quiet record that grows louder with every listen", "Sound Journal", 200)}
    ${card("The festival line-up nobody expected", "Stage Notes", 20)}
    ${card("Ten albums to hear before the year ends", "Weekly Spins", 280)}
    ${card("Inside the studio where the new sound was born", "Tape Room", 140)}
    ${card("How a small label found a big audience", "Indie Wire", 320)}
  </main></body></html>`;

const ogCard = `<html><body style="margin:0;width:1200px;height:630px;display:flex;align-items:center;justify-content:center;
  background:linear-gradient(135deg,#fafafa,#e4e4e7);font-family:system-ui,sans-serif;color:#09090b">
  <div style="text-align:center"><div style="width:140px;height:140px;margin:0 auto 32px">${MARK}</div>
  <div style="font-size:72px;font-weight:800">KOLVEX</div>
  <div style="font-size:34px;color:#52525b;margin-top:12px">Your feeds. Your rules. Your device.</div></div></body></html>`;

const markPage = (size) =>
  `<html><body style="margin:0;background:transparent"><div style="width:${size}px;height:${size}px">${MARK}</div></body></html>`;

/** An ICO file holding one PNG image (allowed since Windows Vista, read by every browser). */
function ico(png, size) {
  const header = Buffer.alloc(22);
  header.writeUInt16LE(0, 0);
  header.writeUInt16LE(1, 2);
  header.writeUInt16LE(1, 4);
  header.writeUInt8(size >= 256 ? 0 : size, 6);
  header.writeUInt8(size >= 256 ? 0 : size, 7);
  header.writeUInt16LE(1, 10);
  header.writeUInt16LE(32, 12);
  header.writeUInt32LE(png.length, 14);
  header.writeUInt32LE(22, 18);
  return Buffer.concat([header, png]);
}

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM_PATH ?? "/usr/bin/chromium",
  args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--no-first-run"],
});
async function shot(html, width, height, file, transparent = false) {
  const page = await browser.newPage({ viewport: { width, height } });
  await page.setContent(html);
  const png = await page.screenshot({ omitBackground: transparent });
  await page.close();
  if (file) writeFileSync(join(pub, file), png);
  return png;
}
try {
  await shot(markPage(256), 256, 256, "icon-w.png", true);
  await shot(markPage(180), 180, 180, "apple-touch-icon.png", true);
  writeFileSync(join(pub, "favicon.ico"), ico(await shot(markPage(256), 256, 256, null, true), 256));
  await shot(ogCard, 1200, 630, "og-image.png");
  await shot(appMock(false), 1440, 900, "screenshots/app-light.png");
  await shot(appMock(true), 1440, 900, "screenshots/app-dark.png");
} finally {
  await browser.close();
}
console.log("images written");
