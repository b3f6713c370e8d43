// Checks of what a page shows; the first two run inside the page (Playwright's page.evaluate):
// - untranslated texts: in the pseudo-locale every catalogue text is wrapped in [ ] with accented
//   letters, so a visible text or label with a plain ASCII letter outside the brackets did not come
//   from the catalogue. Data that is not language (product names, addresses, versions, paths, the
//   program's own words under "Details") sits in elements marked translate="no".
// - overflow: an element whose text is cut (scrolls inside a box that hides it) or that reaches past
//   the window's 800 x 600.
// - first sight: the page's language, heading and sidebar subtitles the moment the window becomes
//   viewable and the moment the screen first shows the page, with pictures of the screen.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';

import { waitFor } from './harness.mjs';

function findUntranslated() {
  const plain = (text) => /[A-Za-z]/.test(text.replace(/\[[^\]]*\]/g, ''));
  const exempt = (el) => !!el.closest('[translate="no"]');
  const visible = (el) => {
    const box = el.getBoundingClientRect();
    const style = getComputedStyle(el);
    return box.width > 0 && box.height > 0 && style.visibility !== 'hidden' && style.display !== 'none';
  };
  const found = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const el = node.parentElement;
    const text = node.textContent.trim();
    if (!text || !el || exempt(el) || !visible(el) || el.closest('svg[aria-hidden="true"]')) continue;
    if (plain(text)) found.push(`text "${text}" in <${el.tagName.toLowerCase()} class="${el.className}">`);
  }
  for (const el of document.body.querySelectorAll('[title], [aria-label], [alt], [placeholder]')) {
    if (exempt(el)) continue;
    for (const name of ['title', 'aria-label', 'alt', 'placeholder']) {
      const value = el.getAttribute(name);
      if (value && plain(value)) found.push(`${name} "${value}" of <${el.tagName.toLowerCase()} class="${el.className}">`);
    }
  }
  return found;
}

function findOverflow() {
  const found = [];
  const describe = (el) => {
    const text = (el.textContent || el.getAttribute('aria-label') || '').trim().replace(/\s+/g, ' ').slice(0, 60);
    return `<${el.tagName.toLowerCase()} class="${el.className}"> "${text}"`;
  };
  for (const el of document.body.querySelectorAll('*')) {
    if (el.closest('svg') || el.closest('[hidden]')) continue;
    const style = getComputedStyle(el);
    if (style.display === 'none' || style.visibility === 'hidden') continue;
    const box = el.getBoundingClientRect();
    if (box.width === 0 || box.height === 0) continue;
    const hasText = [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
    const hides = style.overflowX !== 'visible' || style.textOverflow === 'ellipsis';
    // Scroll containers (the content area, a details box) may scroll; text boxes may not cut.
    const scrolls = ['auto', 'scroll'].includes(style.overflowX) || ['auto', 'scroll'].includes(style.overflowY);
    if (hasText && hides && !scrolls && el.scrollWidth > el.clientWidth + 1) found.push(`cut: ${describe(el)}`);
    if (hasText && (box.right > window.innerWidth + 1 || box.left < -1)) found.push(`outside the window: ${describe(el)}`);
  }
  const content = document.querySelector('main.content');
  if (content && content.scrollWidth > content.clientWidth + 1) found.push(`the content area scrolls sideways (${content.scrollWidth} px in ${content.clientWidth})`);
  return found;
}

export const untranslatedTexts = (page) => page.evaluate(findUntranslated);
export const overflowingTexts = (page) => page.evaluate(findOverflow);

// The sidebar's sections in the order it lists them (ui/src/components/SidebarNav.vue).
const SECTIONS = ['start', 'account', 'data', 'apps', 'other', 'settings'];

// What the first screen says in a language, from its catalogue (texts: the parsed locale file).
export function firstScreenIn(code, texts) {
  return {
    lang: code,
    heading: texts['welcome.heading'],
    subtitles: SECTIONS.map((key) => texts[`nav.${key}.subtitle`]),
  };
}

// How many colours the window shows on the X screen: one or two while it is mapped but nothing is
// drawn in it yet, thousands once the page is on it.
function coloursShown(display, id) {
  return new Promise((resolve, reject) => {
    execFile('sh', ['-c', 'xwd -silent -id "$0" | xwdtopnm 2>/dev/null | ppmhist -noheader | wc -l', String(id)],
      { env: display.env, timeout: 10000 }, (err, stdout) => (err ? reject(err) : resolve(Number(stdout.trim()))));
  });
}

const readFirstScreen = (page) => page.evaluate(() => ({
  lang: document.documentElement.lang,
  heading: document.querySelector('main.content h1')?.textContent.trim() ?? null,
  subtitles: [...document.querySelectorAll('nav.sidebar .subtitle')].map((el) => el.textContent.trim()),
}));

// What the first screen shows, at two moments, each with a picture of the X screen kept
// (test-artifacts/display/<label>-*.png, named in the result for a failure message):
// - viewable: the moment the window becomes viewable; nothing is waited for in the page, so what
//   is not there then was not there for the first paint;
// - painted: the moment the screen first shows the page in the window, which under Xvfb can come
//   a second after the window was mapped blank.
export async function firstSight(app, label) {
  const window = await app.waitForWindowViewable({ timeout: 30000 });
  const [viewable, viewablePicture] = await Promise.all([readFirstScreen(app.page), app.display.snapshot(`${label}-viewable`)]);
  await waitFor(async () => (await coloursShown(app.display, window.id)) > 16,
    { timeout: 30000, interval: 50, what: 'the page to show in the window on the screen' });
  const [painted, paintedPicture] = await Promise.all([readFirstScreen(app.page), app.display.snapshot(`${label}-painted`)]);
  return { viewable, painted, pictures: `${viewablePicture}.png, ${paintedPicture}.png` };
}

// The first screen is in the language at both moments (texts: that language's parsed catalogue).
export async function assertFirstScreenIn(app, label, code, texts) {
  const first = await firstSight(app, label);
  const expected = firstScreenIn(code, texts);
  assert.deepEqual(first.viewable, expected, `when the window became viewable (${first.pictures})\n${app.diagnostics()}`);
  assert.deepEqual(first.painted, expected, `when the screen first showed the page (${first.pictures})`);
}
