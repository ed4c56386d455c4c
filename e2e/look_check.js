// The look check, run in the page as the body of an async function: it measures the
// screen on show and returns what is wrong with it as a list of texts, each naming the
// rule, the element (tag, classes and text) and the measure.
//
// Rules, for every element a user can see:
//   native       a button, select, input or text area keeps the platform's own look
//                (its computed appearance is not "none"), so the theme cannot colour it;
//   overflow     content is wider or taller than its box where the box is not meant to
//                scroll or to cut its text with an ellipsis;
//   window edge  the element reaches past the window's right (or left) edge;
//   contrast     text is below 4.5:1 against its background (3:1 from 24px, or from
//                18.66px bold), from the resolved colours, opacity included; the text of
//                disabled controls is exempt, as it is in the contrast guidelines;
//   run together two sibling texts touch with no space between them;
//   overlap      two sibling controls overlap;
//   font         text of the program's own screens set in another font than the page;
//   error hint   an error hint (class hint-error) is drawn in another colour than the
//                theme's red;
//   drawer       the open job drawer takes more than half the window's height, or covers
//                a control of the step at the bottom of the page (where the page has
//                scrolled every control of the step above it).
const problems = [];
const W = document.documentElement.clientWidth;
const CONTROLS = 'button, select, input, textarea, a.btn';
// The kit's chrome brings its own font (the system's), by design.
const KIT_CHROME = '.kit-header, .kit-banners, .kit-dialog-backdrop';

function shown(el) {
  const r = el.getBoundingClientRect();
  if (r.width < 1 || r.height < 1) return false;
  return el.checkVisibility({ visibilityProperty: true, contentVisibilityAuto: true });
}
function describe(el) {
  let name = el.tagName.toLowerCase();
  const classes = typeof el.className === 'string' ? el.className.trim() : '';
  if (classes) name += '.' + classes.split(/\s+/).join('.');
  const text = (el.value || el.innerText || el.getAttribute('aria-label') || el.title || '')
    .trim()
    .replace(/\s+/g, ' ');
  return text ? `${name} "${text.length > 60 ? text.slice(0, 57) + '…' : text}"` : name;
}
function report(rule, el, detail) {
  problems.push(`${rule}: ${describe(el)}: ${detail}`);
}
const px = (v) => Math.round(v * 10) / 10;

// While a modal dialog is open the page behind it is dimmed on purpose: only the
// dialog is measured.
const modal = Array.from(document.querySelectorAll('[aria-modal="true"]')).find((d) => shown(d));
const all = (modal ? [modal, ...modal.querySelectorAll('*')] : Array.from(document.body.querySelectorAll('*'))).filter(
  (el) => !(el instanceof SVGElement) && el.tagName !== 'STYLE' && el.tagName !== 'SCRIPT' && shown(el),
);
const style = new Map(all.map((el) => [el, getComputedStyle(el)]));
const css = (el) => style.get(el) || getComputedStyle(el);
const ownText = (el) =>
  Array.from(el.childNodes).some((n) => n.nodeType === Node.TEXT_NODE && n.data.trim() !== '');
const isControl = (el) => el.matches(CONTROLS) && el.type !== 'hidden';

// native
for (const el of all) {
  if (!el.matches('button, select, input, textarea') || el.type === 'hidden') continue;
  const look = css(el).appearance || css(el).webkitAppearance;
  if (look && look !== 'none') report('native', el, `drawn with the platform's look (appearance: ${look})`);
}

// overflow: only the innermost box that overflows is named, not every box around it.
const overflowing = [];
for (const el of all) {
  if (el.matches('input, select, textarea, img, html, body')) continue;
  const s = css(el);
  if (s.display === 'inline' || s.display === 'contents') continue;
  const wide = el.scrollWidth - el.clientWidth;
  const tall = el.scrollHeight - el.clientHeight;
  const scrolls = (o) => o === 'auto' || o === 'scroll';
  const cuts = (o) => (o === 'hidden' || o === 'clip') && s.textOverflow === 'ellipsis';
  if (wide > 1 && !scrolls(s.overflowX) && !cuts(s.overflowX))
    overflowing.push([el, `content ${el.scrollWidth}px wide in a box ${el.clientWidth}px wide`]);
  else if (tall > 1 && s.overflowY === 'visible' && el.clientHeight > 0)
    overflowing.push([el, `content ${el.scrollHeight}px high in a box ${el.clientHeight}px high`]);
  else if (tall > 1 && (s.overflowY === 'hidden' || s.overflowY === 'clip') && ownText(el))
    overflowing.push([el, `text ${el.scrollHeight}px high cut to ${el.clientHeight}px`]);
}
for (const [el, detail] of overflowing)
  if (!overflowing.some(([other]) => other !== el && el.contains(other))) report('overflow', el, detail);

// window edge: the first element of a branch that crosses it, unless a box that clips
// or scrolls (inside the window) holds it.
const crosses = (el) => {
  const r = el.getBoundingClientRect();
  return r.right > W + 0.5 || r.left < -0.5;
};
for (const el of all) {
  if (!crosses(el) || (el.parentElement && el.parentElement !== document.body && crosses(el.parentElement))) continue;
  if (css(el).position === 'fixed' && el.matches('.settings-backdrop, .kit-dialog-backdrop')) continue;
  let held = false;
  for (let a = el.parentElement; a && a !== document.body; a = a.parentElement)
    if (getComputedStyle(a).overflowX !== 'visible') held = true;
  const r = el.getBoundingClientRect();
  if (!held) report('window edge', el, `spans ${px(r.left)}–${px(r.right)}px in a window ${W}px wide`);
}

// contrast
function rgba(text) {
  const m = /rgba?\(([^)]*)\)/.exec(text || '');
  if (!m) return null;
  const v = m[1].split(/[\s,/]+/).filter(Boolean).map(parseFloat);
  return [v[0], v[1], v[2], v.length > 3 ? v[3] : 1];
}
const blend = (top, under) => [0, 1, 2].map((i) => top[i] * top[3] + under[i] * (1 - top[3])).concat([1]);
function backgroundOf(el) {
  const layers = [];
  for (let n = el; n; n = n.parentElement) {
    const c = rgba(getComputedStyle(n).backgroundColor);
    if (c && c[3] > 0) {
      layers.push(c);
      if (c[3] >= 1) break;
    }
  }
  let bg = [255, 255, 255, 1];
  for (let i = layers.length - 1; i >= 0; --i) bg = blend(layers[i], bg);
  return bg;
}
function luminance(c) {
  const f = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4));
  return 0.2126 * f(c[0]) + 0.7152 * f(c[1]) + 0.0722 * f(c[2]);
}
function ratio(a, b) {
  const [x, y] = [luminance(a), luminance(b)];
  return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
}
const hex = (c) => '#' + c.slice(0, 3).map((v) => Math.round(v).toString(16).padStart(2, '0')).join('');
for (const el of all) {
  const field = el.matches('input:not([type=checkbox]):not([type=radio]):not([type=color]), textarea, select');
  if (!field && !ownText(el)) continue;
  if (field && !(el.value || '').trim()) continue;
  if (el.closest(':disabled')) continue;
  const s = css(el);
  let opacity = 1;
  for (let n = el; n; n = n.parentElement) opacity *= parseFloat(getComputedStyle(n).opacity);
  const bg = backgroundOf(el);
  const fg = rgba(s.color);
  const text = blend([fg[0], fg[1], fg[2], fg[3] * opacity], bg);
  const size = parseFloat(s.fontSize);
  const large = size >= 24 || (size >= 18.66 && parseInt(s.fontWeight, 10) >= 700);
  const need = large ? 3 : 4.5;
  const got = ratio(text, bg);
  if (got < need)
    report('contrast', el, `${got.toFixed(2)}:1, needs ${need}:1 (${hex(text)} on ${hex(bg)}, ${size}px)`);
}

// run together: the text of an element and the text of the element right after it on
// the same line, with less than 2px between them (measured on the glyphs, not on the
// boxes, which may touch by design: table cells, padded spans). Controls side by side
// (a segmented choice) are the overlap rule's.
function textRects(el) {
  const range = document.createRange();
  range.selectNodeContents(el);
  return Array.from(range.getClientRects()).filter((r) => r.width > 0 && r.height > 0);
}
for (const el of all) {
  if (!ownText(el) || isControl(el)) continue;
  const next = el.nextSibling;
  if (!next || next.nodeType !== Node.ELEMENT_NODE || !style.has(next) || !ownText(next) || isControl(next)) continue;
  const a = textRects(el).pop(), b = textRects(next)[0];
  if (!a || !b) continue;
  const sameLine = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > Math.min(a.height, b.height) / 2;
  if (sameLine && b.left >= a.left && b.left - a.right < 2)
    report('run together', el, `its text touches the next one, ${describe(next)}`);
}

// overlap
for (const el of all) {
  if (!isControl(el)) continue;
  const a = el.getBoundingClientRect();
  for (let sib = el.nextElementSibling; sib; sib = sib.nextElementSibling) {
    if (!style.has(sib) || !isControl(sib)) continue;
    const b = sib.getBoundingClientRect();
    const w = Math.min(a.right, b.right) - Math.max(a.left, b.left);
    const h = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
    if (w > 1 && h > 1) report('overlap', el, `overlaps ${describe(sib)} by ${px(w)}×${px(h)}px`);
  }
}

// font
const pageFont = getComputedStyle(document.body).fontFamily;
for (const el of all) {
  if (!ownText(el) || el.closest(KIT_CHROME)) continue;
  if (el.matches('code, pre, kbd') || el.closest('code, pre')) continue;
  if (css(el).fontFamily !== pageFont) report('font', el, `set in ${css(el).fontFamily}, the page in ${pageFont}`);
}

// error hint: the theme's red, as the page resolves it.
const probe = document.createElement('span');
probe.style.color = 'var(--red)';
document.body.append(probe);
const red = getComputedStyle(probe).color;
probe.remove();
for (const el of all)
  if (el.classList.contains('hint-error') && css(el).color !== red)
    report('error hint', el, `drawn in ${css(el).color}, not the theme's red ${red}`);

// drawer: at the bottom of the page every control of the step stands above the open
// drawer, and the drawer leaves room to scroll the step's controls into view.
const drawer = document.querySelector('.drawer-open');
if (drawer && shown(drawer)) {
  const kept = scrollY;
  scrollTo(0, document.documentElement.scrollHeight);
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const top = drawer.getBoundingClientRect().top;
  const height = drawer.getBoundingClientRect().height;
  if (height > innerHeight / 2)
    report('drawer', drawer, `${px(height)}px high, more than half of a window ${innerHeight}px high`);
  for (const el of document.querySelectorAll('.ws-content ' + CONTROLS.split(', ').join(', .ws-content '))) {
    if (!shown(el)) continue;
    const r = el.getBoundingClientRect();
    if (r.bottom > top + 0.5 && r.top < drawer.getBoundingClientRect().bottom)
      report('drawer', el, `hidden by the open job drawer at the bottom of the page`);
  }
  scrollTo(0, kept);
}

return problems;
